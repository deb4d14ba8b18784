/*
 * Answers GET and POST requests from a table of canned replies keyed by path. The test's thread
 * fills that table and reads the hit counts, while the HTTP library's threads look replies up, so
 * one mutex guards both maps. The constructor returns only once the server is listening, and the
 * destructor waits until it has ended.
 */
#pragma once

#include <httplib.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

// A small HTTP server on 127.0.0.1 for what the stand-in of the cloud service doesn't do:
// redirects, pictures, raw bytes, stalled replies. Routes may be added while it runs.
class LocalServer
{
public:
    struct Route
    {
        int status = 200;
        std::string contentType;
        std::string body;
        std::string location;     // a redirect when not empty
        int stallMs = 0;          // waited before answering
        int trickleMs = 0;        // send the body one byte at a time, this long apart
    };

    LocalServer()
    {
        auto handler = [this] (const httplib::Request& request, httplib::Response& response) { answer (request, response); };
        server.Get (".*", handler);
        server.Post (".*", handler);
        // The system picks a free port. Binding before the thread starts means url() has the real
        // port as soon as the constructor returns.
        port = server.bind_to_any_port ("127.0.0.1");
        thread = std::thread ([this] { server.listen_after_bind(); });

        // stop() does nothing on a server that isn't running yet, so a very short-lived object
        // could otherwise wait for ever in join().
        while (! server.is_running())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    ~LocalServer()
    {
        // Set before stop() so that a trickled reply ends at its next byte instead of running to
        // the end of its body. A stall isn't cut short: its sleep runs out first.
        stopping = true;
        server.stop();
        thread.join();
    }

    juce::String url (const juce::String& path) const { return "http://127.0.0.1:" + juce::String (port) + path; }

    void serve (const juce::String& path, const std::string& contentType, const std::string& body, int status = 200)
    {
        set (path, { status, contentType, body, {}, 0 });
    }

    void redirect (const juce::String& path, const juce::String& location, int status = 302)
    {
        set (path, { status, "text/plain", "moved", location.toStdString(), 0 });
    }

    void stall (const juce::String& path, int milliseconds)
    {
        set (path, { 200, "application/json", "{}", {}, milliseconds });
    }

    // A server that never goes quiet long enough for an idle limit: `body`, one byte every
    // `milliseconds`.
    void trickle (const juce::String& path, const std::string& body, int milliseconds)
    {
        set (path, { 200, "application/octet-stream", body, {}, 0, milliseconds });
    }

    // Counts requests for paths without a route too, since answer() counts before it looks the
    // path up.
    int hits (const juce::String& path) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        auto found = counts.find (path.toStdString());
        return found == counts.end() ? 0 : found->second;
    }

private:
    void set (const juce::String& path, const Route& route)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        routes[path.toStdString()] = route;
    }

    void answer (const httplib::Request& request, httplib::Response& response)
    {
        // Copied under the lock and used after it, so a stalled reply holds up neither other
        // requests nor serve() and hits().
        Route route;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            ++counts[request.path];
            auto found = routes.find (request.path);

            if (found == routes.end())
            {
                response.status = 404;
                return;
            }

            route = found->second;
        }

        if (route.stallMs > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (route.stallMs));

        response.status = route.status;

        if (! route.location.empty())
            response.set_header ("Location", route.location);

        if (route.trickleMs > 0)
        {
            // The library calls this after answer() has returned, so the route is captured by
            // value. `offset` is the number of bytes sent so far: 10 bytes at 100 ms take about a
            // second.
            response.set_chunked_content_provider (route.contentType.c_str(), [this, route] (size_t offset, httplib::DataSink& sink)
            {
                if (stopping || offset >= route.body.size() || ! sink.write (route.body.data() + offset, 1))
                    return false;

                std::this_thread::sleep_for (std::chrono::milliseconds (route.trickleMs));
                return true;
            });
            return;
        }

        response.set_content (route.body, route.contentType.c_str());
    }

    httplib::Server server;
    int port = 0;
    std::thread thread;
    mutable std::mutex mutex;
    std::map<std::string, Route> routes;
    std::map<std::string, int> counts;
    std::atomic<bool> stopping { false };
};
