#include "LocalServer.h"

#include "platform/HttpClient.h"
#include "platform/UrlPolicy.h"

#include <gtest/gtest.h>

#include <atomic>

TEST (UrlPolicyTest, HttpsEverywherePlainHttpOnlyToLoopback)
{
    struct Case
    {
        const char* url;
        bool allowed;
    };

    const Case cases[] = {
        { "https://us-central1-velmora.cloudfunctions.net/pluginAccount", true },
        { "HTTPS://storage.example/object?sig=1", true },
        { "http://127.0.0.1:47615/functions/pluginAccount", true },
        { "http://localhost:8080/", true },
        { "http://LOCALHOST/", true },
        { "http://[::1]:9/x", true },
        { "http://storage.example/object", false },
        { "http://127.0.0.2/", false },
        { "http://127.0.0.1.example.com/", false },
        { "http://localhost.example.com/", false },
        { "ftp://127.0.0.1/", false },
        { "file:///etc/passwd", false },
        { "https://user:secret@storage.example/", false },
        { "not an address", false },
        { "", false },
    };

    for (auto& c : cases)
        EXPECT_EQ (UrlPolicy::isAllowed (c.url), c.allowed) << c.url;

    EXPECT_EQ (UrlPolicy::schemeFor ("127.0.0.1:47615"), "http");
    EXPECT_EQ (UrlPolicy::schemeFor ("[::1]:47615"), "http");
    EXPECT_EQ (UrlPolicy::schemeFor ("localhost"), "http");
    EXPECT_EQ (UrlPolicy::schemeFor ("securetoken.googleapis.com"), "https");
    EXPECT_EQ (UrlPolicy::schemeFor ("127.0.0.1.evil.example:443"), "https");
}

TEST (HttpClientTest, PostsBodyAndHeadersAndCapturesTheStatus)
{
    LocalServer server;
    server.serve ("/a", "application/json", "{\"ok\": true}", 201);

    HttpClient::Request request;
    request.url = server.url ("/a").toStdString();
    request.headers = { "Content-Type: application/json" };
    request.body = "{}";
    auto response = HttpClient::post (request);

    EXPECT_TRUE (response.received());
    EXPECT_EQ (response.status, 201);
    EXPECT_EQ (response.body, "{\"ok\": true}");
}

TEST (HttpClientTest, AStalledReplyTimesOut)
{
    LocalServer server;
    server.stall ("/slow", 3000);

    HttpClient::Request request;
    request.url = server.url ("/slow").toStdString();
    request.idleTimeoutSeconds = 1;
    auto response = HttpClient::post (request);

    EXPECT_EQ (response.failure, HttpClient::Failure::timedOut);
    EXPECT_EQ (response.status, 0);
}

TEST (HttpClientTest, TheCallerCanStopARequest)
{
    LocalServer server;
    server.stall ("/slow", 3000);

    std::atomic<bool> stop { false };
    HttpClient::Request request;
    request.url = server.url ("/slow").toStdString();
    request.shouldCancel = [&stop] { return stop.load(); };

    std::thread stopper ([&stop] { std::this_thread::sleep_for (std::chrono::milliseconds (300)); stop = true; });
    auto response = HttpClient::post (request);
    stopper.join();

    EXPECT_EQ (response.failure, HttpClient::Failure::cancelled);
    EXPECT_EQ (response.status, 0);
}

TEST (HttpClientTest, AReplyBodyIsCappedAndAnEmptyOneIsFine)
{
    LocalServer server;
    server.serve ("/big", "application/octet-stream", std::string (2000, 'x'));
    server.serve ("/empty", "text/plain", "", 204);

    HttpClient::Request request;
    request.url = server.url ("/big").toStdString();
    request.maxReplyBytes = 1999;
    auto tooLarge = HttpClient::get (request);
    EXPECT_EQ (tooLarge.failure, HttpClient::Failure::replyTooLarge);
    EXPECT_TRUE (tooLarge.body.empty());

    request.maxReplyBytes = 2000;
    EXPECT_EQ (HttpClient::get (request).body.size(), 2000u);

    request.url = server.url ("/empty").toStdString();
    auto empty = HttpClient::get (request);
    EXPECT_TRUE (empty.received());
    EXPECT_EQ (empty.status, 204);
}

TEST (HttpClientTest, NothingListeningIsNoReply)
{
    // A port that was free a moment ago: the connection is refused at once.
    int port;
    {
        LocalServer server;
        port = juce::URL (server.url ("/")).getPort();
    }

    HttpClient::Request request;
    request.url = "http://127.0.0.1:" + std::to_string (port) + "/";
    auto response = HttpClient::post (request);
    EXPECT_EQ (response.failure, HttpClient::Failure::noReply);
    EXPECT_EQ (response.status, 0);
}

// A byte every 50 ms never trips the idle limit (one byte a second for 60 s): the deadline ends
// the exchange however long the reply would go on. The server did answer, so the failure is a
// reply too slow, not a timed-out request that got none (a stalled one, above).
TEST (HttpClientTest, ATricklingServerMeetsTheDeadline)
{
    LocalServer server;
    server.trickle ("/slow", std::string (100000, 'x'), 50);

    for (auto post : { true, false })
    {
        SCOPED_TRACE (post ? "POST" : "GET");
        HttpClient::Request request;
        request.url = server.url ("/slow").toStdString();
        request.deadlineMs = 1000;

        auto start = juce::Time::getMillisecondCounterHiRes();
        auto response = post ? HttpClient::post (request) : HttpClient::get (request);
        auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

        EXPECT_EQ (response.failure, HttpClient::Failure::replyTooSlow);
        EXPECT_EQ (response.status, 0);
        EXPECT_TRUE (response.body.empty());
        EXPECT_GE (elapsed, 900.0);
        EXPECT_LT (elapsed, 5000.0);
    }
}

TEST (HttpClientTest, RedirectsAreFollowedOnlyWhenAskedAndOnlyToHttps)
{
    LocalServer server;
    server.redirect ("/moved", server.url ("/target"));
    server.serve ("/target", "text/plain", "here");

    HttpClient::Request request;
    request.url = server.url ("/moved").toStdString();
    auto notFollowed = HttpClient::post (request);
    EXPECT_TRUE (notFollowed.received());
    EXPECT_EQ (notFollowed.status, 302);

    request.followRedirects = true;
    auto toPlainHttp = HttpClient::get (request);
    EXPECT_FALSE (toPlainHttp.received()) << "a redirect to plain http is not followed";
    EXPECT_EQ (server.hits ("/target"), 0);
}
