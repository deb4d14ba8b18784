#include "FakeCloudFixture.h"

#include <thread>

namespace
{
using Fault = FakeCloud::Fault;

// Unsigned subtraction stays right when the millisecond counter wraps: from 4294967290 to 10 gives
// 16.
juce::uint32 elapsedSince (juce::uint32 start)
{
    return juce::Time::getMillisecondCounter() - start;
}
} // namespace

TEST_F (FakeCloudTest, InjectedRepliesAndDropsReplaceTheCall)
{
    struct Case
    {
        const char* what;
        Fault fault;
        bool answered;
        int status;
        // "*" stands for a JSON error, checked through message; other values must equal the body
        // exactly, and an empty string means no body at all.
        const char* body;   // expected body, "*" for a JSON error with this message
        const char* message;
    };
    const Case cases[] {
        { "JSON error", Fault::reply (503, "Service is busy"), true, 503, "*", "Service is busy" },
        { "JSON error without message", Fault::reply (429), true, 429, "*", "" },
        { "empty body", Fault::emptyReply (500), true, 500, "", "" },
        { "non-JSON body", Fault::textReply (502, "<html>Bad Gateway</html>"), true, 502, "<html>Bad Gateway</html>", "" },
        { "refused as not found", Fault::reply (404, "gone"), true, 404, "*", "gone" },
        { "dropped connection", Fault::drop(), false, 0, "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Without a count the fault applies to one call, which is why the plain call at the end of
        // the round gets 200 again.
        cloud->inject ("pluginAccount", c.fault);
        const auto reply = call ("pluginAccount", "{}");
        EXPECT_EQ (reply.answered, c.answered);
        EXPECT_EQ (reply.status, c.status);
        if (juce::String (c.body) == "*")
        {
            EXPECT_EQ (reply.message(), c.message);
            EXPECT_TRUE (reply.json["error"]["status"].toString().isNotEmpty());
        }
        else
            EXPECT_EQ (reply.body, c.body);
        // The log holds the status the client got, with 0 for a dropped connection.
        EXPECT_EQ (cloud->requestsTo ("pluginAccount").back().status, c.status);
        EXPECT_EQ (call ("pluginAccount", "{}").status, 200);   // used up
    }
    EXPECT_EQ (call ("pluginListProjects", "{}").status, 200);   // other functions untouched
}

TEST_F (FakeCloudTest, InjectionsCountTheirCallsAndQueueInOrder)
{
    cloud->inject ("pluginAccount", Fault::reply (500), 2);
    cloud->inject ("pluginAccount", Fault::reply (429));
    // Counts calls rather than injections: two for the 500 and one for the 429 make 3.
    EXPECT_EQ (cloud->pendingFaults ("pluginAccount"), 3);
    EXPECT_EQ (call ("pluginAccount", "{}").status, 500);
    EXPECT_EQ (call ("pluginAccount", "{}").status, 500);
    EXPECT_EQ (call ("pluginAccount", "{}").status, 429);
    EXPECT_EQ (call ("pluginAccount", "{}").status, 200);

    cloud->inject ("pluginAccount", Fault::reply (503), FakeCloud::always);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (call ("pluginAccount", "{}").status, 503);
    // An endless fault is not counted down: after three calls the value is unchanged, and
    // clearFaults is what ends it.
    EXPECT_EQ (cloud->pendingFaults ("pluginAccount"), FakeCloud::always);
    cloud->clearFaults();
    EXPECT_EQ (call ("pluginAccount", "{}").status, 200);
}

TEST_F (FakeCloudTest, DelaysHoldTheReplyBack)
{
    cloud->inject ("pluginUpdateInfo", Fault::delay (300));
    auto start = juce::Time::getMillisecondCounter();
    EXPECT_EQ (call ("pluginUpdateInfo", "{}", false).status, 200);
    // The bound lies 10 ms under the delay, leaving room for coarse timers.
    EXPECT_GE (elapsedSince (start), 290u);

    // Joins both effects: the reply is replaced by a 503 and also held back for 200 ms.
    cloud->inject ("pluginUpdateInfo", Fault::reply (503).after (200));
    start = juce::Time::getMillisecondCounter();
    EXPECT_EQ (call ("pluginUpdateInfo", "{}", false).status, 503);
    EXPECT_GE (elapsedSince (start), 190u);
}

// Plays the case where the server finished but the client never heard, and repeats the request as
// a client would.
TEST_F (FakeCloudTest, CommitThenDropOnFinalizeLeavesOneVersionAfterTheRetry)
{
    const auto take = newKey ("audio_files", "wav");
    // The size announced to presign matches the four bytes of "RIFF".
    ASSERT_EQ (put (presign (take, "audio/wav", 4), "RIFF").status, 200);
    cloud->inject ("pluginFinalizeUpload", Fault::commitThenDrop());
    const auto lost = call ("pluginFinalizeUpload", finalizeJson ("createTrack", "RetryTrack0000000001", take, "p1", "Retry"));
    EXPECT_FALSE (lost.answered);
    ASSERT_EQ (cloud->versions ("RetryTrack0000000001").size(), 1u);   // the work was done

    // Repeats the request with the same track id and audio key, so the cloud can answer with the
    // version it already has instead of adding one.
    const auto retried = call ("pluginFinalizeUpload", finalizeJson ("createTrack", "RetryTrack0000000001", take, "p1", "Retry"));
    EXPECT_EQ (retried.status, 200);
    EXPECT_EQ ((int) retried.result()["versionNumber"], 1);
    EXPECT_EQ (cloud->versions ("RetryTrack0000000001").size(), 1u);
    // The seeded t1 and the new track make 2; a retry that created another would make 3.
    EXPECT_EQ (cloud->tracks ("p1").size(), 2u);
}

TEST_F (FakeCloudTest, IdentityExchangesAndStorageTakeInjectionsToo)
{
    const auto apiKey = httplib::Headers { { "X-Goog-Api-Key", cloud->webApiKey().toStdString() } };
    // Built once and sent three times, so the differing outcomes come from the faults and not from
    // the request.
    const auto refreshBody = ("grant_type=refresh_token&refresh_token=" + juce::URL::addEscapeChars (tokens.refreshToken, true)).toStdString();

    cloud->inject (FakeCloud::tokenTarget, Fault::reply (503, "UNAVAILABLE"));
    const auto refused = post ("/v1/token", refreshBody, apiKey, "application/x-www-form-urlencoded");
    EXPECT_EQ (refused.status, 503);
    EXPECT_EQ (refused.message(), "UNAVAILABLE");
    EXPECT_EQ ((int) refused.json["error"]["code"], 503);
    cloud->inject (FakeCloud::tokenTarget, Fault::drop());
    EXPECT_FALSE (post ("/v1/token", refreshBody, apiKey, "application/x-www-form-urlencoded").answered);
    EXPECT_EQ (post ("/v1/token", refreshBody, apiKey, "application/x-www-form-urlencoded").status, 200);

    cloud->inject (FakeCloud::signInTarget, Fault::emptyReply (500));
    const auto signIn = post ("/v1/accounts:signInWithCustomToken",
                              ("{\"token\":\"" + cloud->issueCustomToken ("u1") + "\",\"returnSecureToken\":true}").toStdString(), apiKey);
    EXPECT_EQ (signIn.status, 500);
    EXPECT_TRUE (signIn.body.empty());

    // Storage: a refused or dropped PUT stores nothing and keeps the address; commit-then-drop stores.
    const auto key = newKey ("audio_files", "wav");
    // One presigned address serves all four PUTs below: it outlives the refused and the dropped
    // one, and is spent once the object is stored, hence the final 403.
    const auto upload = presign (key, "audio/wav", 4);
    cloud->inject (FakeCloud::storageTarget, Fault::reply (503));
    EXPECT_EQ (put (upload, "RIFF").status, 503);
    cloud->inject (FakeCloud::storageTarget, Fault::drop());
    EXPECT_FALSE (put (upload, "RIFF").answered);
    EXPECT_FALSE (cloud->object (key).has_value());
    cloud->inject (FakeCloud::storageTarget, Fault::commitThenDrop());
    EXPECT_FALSE (put (upload, "RIFF").answered);
    EXPECT_TRUE (cloud->object (key).has_value());
    EXPECT_EQ (put (upload, "RIFF").status, 403);

    const auto logged = cloud->requestsTo (FakeCloud::storageTarget);
    // Failed attempts are logged too: 503, two drops with status 0, and the last 403.
    ASSERT_EQ (logged.size(), 4u);
    EXPECT_EQ (logged[0].status, 503);
    EXPECT_EQ (logged[1].status, 0);
    EXPECT_EQ (logged[2].status, 0);
    EXPECT_EQ (logged[2].bodySize, 4);
    EXPECT_EQ (logged[2].header ("content-type"), "audio/wav");
}

// Destroys the cloud while a request is waiting out a long delay and checks that neither side sits
// out the two minutes.
TEST_F (FakeCloudTest, StoppingCutsADelayedRequestShort)
{
    cloud->inject ("pluginUpdateInfo", Fault::delay (120000));
    const auto port = cloud->port();
    // Starts as true, so finding false at the end shows that the call returned without a reply.
    std::atomic<bool> answered { true };
    std::thread caller ([&] {
        httplib::Client client ("127.0.0.1", port);
        // Longer than the 120 second delay, so the client's own timeout can't be what ends the
        // call.
        client.set_read_timeout (150, 0);
        answered = (bool) client.Post ("/functions/pluginUpdateInfo", R"({"data":{}})", "application/json");
    });
    // Waits for the request to appear in the log; stopping earlier might hit a cloud the caller
    // had not yet reached.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return cloud->requestsTo ("pluginUpdateInfo").size() == 1; }, 10000));

    const auto start = juce::Time::getMillisecondCounter();
    cloud.reset();
    // Joining before the checks ensures that the client call is over and its result written.
    caller.join();
    // Far below the 120 second delay, so passing means the wait was cut short.
    EXPECT_LT (elapsedSince (start), 30000u);
    EXPECT_FALSE (answered);
}
