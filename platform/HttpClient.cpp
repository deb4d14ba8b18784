#include "platform/HttpClient.h"
#include "platform/UrlPolicy.h"

#include <curl/curl.h>

#include <mutex>

namespace
{
void initialiseOnce()
{
    static std::once_flag once;
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
}

// What the callbacks of one transfer share with it.
struct Transfer
{
    const HttpClient::Request& request;
    std::string body;
    bool tooLarge = false;
    bool cancelled = false;
};

size_t receive (char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*> (user);
    auto bytes = size * count;

    if (transfer.body.size() + bytes > transfer.request.maxReplyBytes)
    {
        transfer.tooLarge = true;
        return 0; // makes libcurl stop with a write error
    }

    transfer.body.append (data, bytes);
    return bytes;
}

int progress (void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*> (user);

    if (transfer.request.shouldCancel && transfer.request.shouldCancel())
    {
        transfer.cancelled = true;
        return 1;
    }

    return 0;
}

bool hasLineBreak (const std::string& line)
{
    return line.find_first_of ("\r\n") != std::string::npos;
}

// `status` is the status line's code when one came before the transfer ended.
HttpClient::Failure failureOf (CURLcode code, const Transfer& transfer, long status)
{
    if (transfer.cancelled || code == CURLE_ABORTED_BY_CALLBACK)
        return HttpClient::Failure::cancelled;
    if (transfer.tooLarge)
        return HttpClient::Failure::replyTooLarge;
    // The server did answer, only too slowly to be waited for: another failure than no answer.
    if (code == CURLE_OPERATION_TIMEDOUT)
        return status > 0 ? HttpClient::Failure::replyTooSlow : HttpClient::Failure::timedOut;
    return HttpClient::Failure::noReply;
}
} // namespace

HttpClient::Response HttpClient::post (const Request& request)
{
    return perform (request, Method::post);
}

HttpClient::Response HttpClient::get (const Request& request)
{
    return perform (request, Method::get);
}

HttpClient::Response HttpClient::perform (const Request& request, Method method)
{
    Response response;

    if (! UrlPolicy::isAllowed (request.url))
    {
        response.failure = Failure::refusedAddress;
        return response;
    }

    for (auto& line : request.headers)
    {
        if (hasLineBreak (line))
        {
            response.failure = Failure::badHeader;
            return response;
        }
    }

    if (request.shouldCancel && request.shouldCancel())
    {
        response.failure = Failure::cancelled;
        return response;
    }

    initialiseOnce();
    auto* curl = curl_easy_init();

    if (curl == nullptr)
    {
        response.failure = Failure::noReply;
        return response;
    }

    Transfer transfer { request, {}, false, false };
    curl_slist* headers = nullptr;

    for (auto& line : request.headers)
        headers = curl_slist_append (headers, line.c_str());

    // libcurl would otherwise wait for a "100 Continue" before sending a large body.
    headers = curl_slist_append (headers, "Expect:");

    curl_easy_setopt (curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt (curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (curl, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt (curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt (curl, CURLOPT_REDIR_PROTOCOLS_STR, UrlPolicy::redirectProtocols());
    curl_easy_setopt (curl, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
    curl_easy_setopt (curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt (curl, CURLOPT_LOW_SPEED_TIME, request.idleTimeoutSeconds);
    // A server that trickles a byte now and then passes the idle limit for ever: the deadline doesn't.
    curl_easy_setopt (curl, CURLOPT_TIMEOUT_MS, request.deadlineMs > 0 ? request.deadlineMs : 0L);
    curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt (curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt (curl, CURLOPT_XFERINFODATA, &transfer);

    // The local stand-in is never reached through a proxy.
    if (UrlPolicy::isLoopbackUrl (request.url))
        curl_easy_setopt (curl, CURLOPT_NOPROXY, "*");

    if (method == Method::post)
    {
        curl_easy_setopt (curl, CURLOPT_POST, 1L);
        curl_easy_setopt (curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) request.body.size());
    }
    else
    {
        curl_easy_setopt (curl, CURLOPT_HTTPGET, 1L);
    }

    auto code = curl_easy_perform (curl);
    long status = 0;
    curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &status);

    curl_easy_cleanup (curl);
    curl_slist_free_all (headers);

    if (code == CURLE_OK)
    {
        response.status = (int) status;
        response.body = std::move (transfer.body);
        return response;
    }

    response.failure = failureOf (code, transfer, status);

    // A reply that was too large still says which status it came with; a broken transfer has none.
    if (response.failure == Failure::replyTooLarge)
        response.status = (int) status;

    return response;
}
