#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// The plug-in's HTTP exchanges over libcurl: a POST with a body and header lines, and a GET of a
// picture. Every request blocks its (worker) thread until it ends, at the latest by its deadline,
// and can be stopped by the caller. Only addresses that UrlPolicy allows are contacted. Redirects
// are followed only when the request asks for it (at most 5, only to https): a POST that carries
// credentials never follows one, so they can't be sent on to another host.
class HttpClient
{
public:
    // Why a request gave no usable reply.
    enum class Failure
    {
        none,
        refusedAddress,   // not https, and not plain http to a loopback host
        badHeader,        // a header line holds a line break
        noReply,          // no connection, a dropped connection or a broken reply
        timedOut,         // no reply within the connect time-out, the idle limit or the deadline
        replyTooSlow,     // a reply began (its status line came) but stalled or outlasted the deadline
        cancelled,        // the caller's cancel check said stop
        replyTooLarge     // the reply's body passed maxReplyBytes
    };

    struct Request
    {
        std::string url;
        std::vector<std::string> headers;          // "Name: value", one line each
        std::string body;                          // sent by post() only
        long connectTimeoutMs = 15000;
        long idleTimeoutSeconds = 60;              // give up when nothing arrives for this long
        long deadlineMs = 0;                       // the whole exchange ends by then; 0: no deadline
        bool followRedirects = false;              // follow up to 5 redirects to https addresses
        std::size_t maxReplyBytes = 16u << 20;     // stop reading a reply larger than this
        std::function<bool()> shouldCancel;        // polled during the transfer; true stops it
    };

    struct Response
    {
        int status = 0;                            // status of the final reply; 0 when none came
        std::string body;                          // the whole reply body (empty on failure)
        Failure failure = Failure::none;

        bool received() const { return failure == Failure::none; }
    };

    static Response post (const Request& request);
    static Response get (const Request& request);

private:
    enum class Method { post, get };
    static Response perform (const Request& request, Method method);
};
