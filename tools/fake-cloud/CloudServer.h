#pragma once

#include "tools/fake-cloud/CloudState.h"

#include <memory>
#include <optional>
#include <thread>

namespace httplib
{
class Server;
struct Request;
struct Response;
class ContentReader;
} // namespace httplib

// The HTTP side of the stand-in on 127.0.0.1: routes, the wire checks of every exchange, injected
// failures, and the request log. Runs cpp-httplib's listener on its own thread and its requests on
// httplib's worker threads.
class CloudServer
{
public:
    explicit CloudServer (CloudState& state);
    ~CloudServer();

    bool start (int port);   // 0: any free port; false when the port can't be bound
    void stop();
    int port() const { return boundPort; }
    bool isRunning() const;

private:
    using Fault = FakeCloud::Fault;

    void addRoutes();
    void onFunction (const httplib::Request& req, httplib::Response& res);
    void onSignIn (const httplib::Request& req, httplib::Response& res);
    void onToken (const httplib::Request& req, httplib::Response& res);
    void onStoragePut (const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    void onAdminClaim (const httplib::Request& req, httplib::Response& res);
    static void sendClaimPage (httplib::Response& res, bool claimed, const juce::String& userName);
    void onAdminLinks (const httplib::Request& req, httplib::Response& res);
    void onLinkPage (const httplib::Request& req, httplib::Response& res);
    void onUnknown (const httplib::Request& req, httplib::Response& res);

    void serveFunction (const juce::String& name, const httplib::Request& req, httplib::Response& res);
    void serveSignIn (const httplib::Request& req, httplib::Response& res);
    void serveToken (const httplib::Request& req, httplib::Response& res);
    bool checkApiKey (const httplib::Request& req, httplib::Response& res);

    // Runs `work` under the injected fault of `target`; logs the request with what was answered.
    template <typename Work>
    void exchange (const juce::String& target, const httplib::Request& req, httplib::Response& res, Work&& work);

    juce::int64 beginRecord (const juce::String& target, const httplib::Request& req, const std::string& body,
                             juce::int64 bodySize);
    void finishRecord (juce::int64 number, int status);
    std::optional<Fault> takeFault (const juce::String& target);
    bool pause (int milliseconds);   // false when the server stops meanwhile
    void trickleBody (httplib::Response& res, int milliseconds);
    bool readBody (const httplib::ContentReader& reader, UploadSink* sink, juce::int64 bytesPerSecond);

    CloudState& state;
    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    int boundPort = 0;
};
