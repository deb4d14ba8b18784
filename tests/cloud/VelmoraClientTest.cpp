/*
 * Drives a Velmora client against a fake cloud and checks how it keeps a session alive. A call may
 * first trade the refresh token for a new id token, goes out, and may refresh again after a 401 or
 * probe the session after a 403 or 404. New tokens go back into the session object that the tests
 * and the client share, and a changed refresh token also into the store. Results are awaited by
 * pumping the message loop, and settle() comes before checks of the store. Outcomes are read from
 * request counts, the session, the store and the order of recorded events.
 */
#include "CloudFixture.h"

#include "cloud/NetworkJob.h"

#include <pthread.h>

namespace
{
using Fault = FakeCloud::Fault;

// Signs in before each test and records session loss in the events list. The client works on the
// fixture's own session object, so a test can change a field there and the next call sees it.
class VelmoraClientTest : public CloudTest
{
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        session = signIn();
        // What the processor installs: forget the session here and in the store.
        client.onSessionLost = [this]
        {
            // Recorded here, ahead of the "done" that callRecorded adds, so the joined list shows
            // which of the two callbacks ran first.
            events.add ("sessionLost");
            session.clear();
            sessions.clear();
        };
    }

    // A session whose id token the client must refresh before its first call.
    void expireLocally() { session.expiresAtMs = 0; }

    // Counts what the fake cloud has logged since its last clearRequests(), so a test that loops
    // over cases clears the log before it expects a number for one case.
    size_t refreshes() const { return cloud.requestsTo (FakeCloud::tokenTarget).size(); }
    size_t callsTo (const char* name) const { return cloud.requestsTo (name).size(); }

    // Calls and records "done" after anything the client did before it.
    VelmoraApi::Result callRecorded (const juce::String& name = "pluginAccount")
    {
        // Shared with the callback, which may still run after a timed-out wait has let this method
        // return. The events list is reached by plain pointer because it belongs to the fixture
        // and outlives this call.
        auto got = std::make_shared<std::optional<VelmoraApi::Result>>();
        auto* log = &events;
        client.call (name, object ({}), [got, log] (const VelmoraApi::Result& r) { log->add ("done"); *got = r; });
        // EXPECT rather than ASSERT, since ASSERT can't be used in a method that returns a value.
        // On a timeout the test is marked failed and the caller gets a default result.
        EXPECT_TRUE (TestSupport::pumpUntil ([got] { return got->has_value(); }, 60000));
        return got->value_or (VelmoraApi::Result {});
    }

    // Must stay above the client: members are built in order of declaration, and the client's
    // initialiser takes this session.
    AccountSession session;
    VelmoraClient client { session, sessions, pool };
    juce::StringArray events;
};
} // namespace

TEST_F (VelmoraClientTest, RefreshesFirstOnlyWhenLessThanTwoMinutesRemain)
{
    struct Case
    {
        const char* what;
        juce::int64 msLeft;
        bool loadedFromStore;
        size_t refreshes;
    };

    const Case cases[] = {
        { "119,999 ms left", 119999, false, 1 },
        { "120,001 ms left", 120001, false, 0 },
        { "loaded from the store: no id token, expiry 0", 0, true, 1 },
    };

    // Fifty minutes ahead of the real time. The timed cases set the client's clock relative to
    // this value, so how long the test takes to run doesn't alter the time left.
    const juce::int64 expiry = juce::Time::currentTimeMillis() + 3000000;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        session = signIn();
        auto oldIdToken = session.idToken;

        if (c.loadedFromStore)
        {
            session.idToken = {};
            session.expiresAtMs = 0;
        }
        else
        {
            session.expiresAtMs = expiry;
            // A clock that stands still at a fixed distance before the expiry. With 119999 the
            // client sees one millisecond under two minutes and refreshes; with 120001 it sees one
            // over and calls straight away.
            client.wallClockMs = [expiry, left = c.msLeft] { return expiry - left; };
        }

        cloud.clearRequests();
        auto result = callAndWait (client, "pluginAccount");

        EXPECT_TRUE (result.error.isEmpty()) << result.error;
        EXPECT_EQ (refreshes(), c.refreshes);
        EXPECT_EQ (callsTo ("pluginAccount"), 1u);

        if (c.refreshes > 0)
        {
            EXPECT_NE (session.idToken, oldIdToken) << "the fresh id token is written back";
            // The stopped clock makes the new expiry exact: expiry - 119,999 + 3,600,000 is expiry
            // + 3,480,001. The case loaded from the store runs on the real clock, so it can only
            // be held to a lower bound of 3,000 seconds.
            if (! c.loadedFromStore)
                EXPECT_EQ (session.expiresAtMs, expiry - c.msLeft + 3600 * 1000);
            else
                EXPECT_GT (session.expiresAtMs, juce::Time::currentTimeMillis() + 3000 * 1000);
        }
        else
        {
            EXPECT_EQ (session.idToken, oldIdToken);
        }

        // Back to real time, because the store case sets no clock of its own and compares its new
        // expiry with the real one.
        client.wallClockMs = [] { return juce::Time::currentTimeMillis(); };
    }

    settle();
    EXPECT_EQ (store->writeCount(), 0) << "the refresh token never changed";
}

TEST_F (VelmoraClientTest, A401IsRefreshedAndCalledOnceMore)
{
    // The cloud stops accepting the id token while the session's own expiry still lies ahead, so
    // the client has no reason to refresh first. The order is call, 401, refresh, call again: two
    // calls and one refresh.
    cloud.expireIdTokens();
    auto result = callAndWait (client, "pluginAccount");

    EXPECT_TRUE (result.error.isEmpty()) << result.error;
    EXPECT_EQ (result.status, 200);
    EXPECT_EQ (callsTo ("pluginAccount"), 2u);
    EXPECT_EQ (refreshes(), 1u);
    EXPECT_TRUE (cloud.isIdTokenValid (session.idToken));
}

TEST_F (VelmoraClientTest, A401AfterAFreshRefreshIsNotRetried)
{
    // Makes the client refresh before the call, so the 401 that follows answers a brand-new id
    // token. Another refresh could not help, and the refusal goes to the caller with its own text.
    expireLocally();
    cloud.inject ("pluginAccount", Fault::reply (401, "Unauthenticated."));
    auto result = callAndWait (client, "pluginAccount");

    EXPECT_EQ (result.status, 401);
    EXPECT_EQ (result.error, "Unauthenticated.");
    EXPECT_EQ (callsTo ("pluginAccount"), 1u);
    EXPECT_EQ (refreshes(), 1u);
}

// A refresh the identity service refused is a 401; one that got no answer, or met a busy or broken
// service, keeps its own status so that an automatic upload is retried later.
TEST_F (VelmoraClientTest, AFailedRefreshKeepsATransientStatus)
{
    struct Case
    {
        const char* what;
        Fault fault;
        int status;
        juce::String error;
    };

    // Without an answer the status is 0 and the text the client's own. An empty 500 gets a text
    // that contains the code, while 503 and 429 pass on the service's words. A 200 that carries a
    // lifetime but no tokens counts as a refusal, so it ends as 401.
    const Case cases[] = {
        { "no answer", Fault::drop(), 0, VelmoraApi::unreachableText },
        { "busy", Fault::reply (503, "Try later."), 503, "Try later." },
        { "throttled", Fault::reply (429, "QUOTA_EXCEEDED"), 429, "QUOTA_EXCEEDED" },
        { "broken", Fault::emptyReply (500), 500, "Velmora returned an error (500)." },
        { "refused", Fault::reply (400, "INVALID_GRANT_TYPE"), 401, "INVALID_GRANT_TYPE" },
        { "answered without tokens", Fault::textReply (200, "{\"expires_in\": \"3600\"}"), 401, VelmoraApi::badTokenText },
    };

    for (auto before : { true, false })
    {
        for (auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + (before ? ", before the call" : ", after a 401"));
            session = signIn();
            // Start each case with exactly one stored session. The size check at the end of the
            // case then shows that the failed refresh did not clear it.
            store->wipe();
            sessions.save (session);
            settle();
            auto oldIdToken = session.idToken;

            if (before)
                expireLocally();
            else
                cloud.expireIdTokens();

            cloud.clearRequests();
            cloud.inject (FakeCloud::tokenTarget, c.fault);
            auto result = callAndWait (client, "pluginAccount");

            EXPECT_EQ (result.status, c.status);
            EXPECT_EQ (result.error, c.error);
            // Before the call, a failed refresh means the call is not sent at all. After a 401 the
            // first attempt has already been counted, and without a new token there is no second.
            EXPECT_EQ (callsTo ("pluginAccount"), before ? 0u : 1u);
            EXPECT_TRUE (session.isSignedIn()) << "a failed refresh is no sign-out";
            EXPECT_EQ (session.idToken, oldIdToken);
            settle();
            EXPECT_EQ (store->size(), 1u);
        }
    }

    EXPECT_FALSE (events.contains ("sessionLost"));
}

TEST_F (VelmoraClientTest, EachRevocationSignsOutOtherFailuresDoNot)
{
    struct Case
    {
        juce::String message;
        bool revoked;
    };

    // The code must open the message and match in case. "INVALID_REFRESH_TOKEN : the token was
    // revoked" signs out despite the text after it, while "PROJECT_NOT_FOUND: TOKEN_EXPIRED" does
    // not, although a revocation code occurs further on.
    const Case cases[] = {
        { "TOKEN_EXPIRED", true },
        { "USER_DISABLED", true },
        { "USER_NOT_FOUND", true },
        { "INVALID_REFRESH_TOKEN", true },
        { "INVALID_REFRESH_TOKEN : the token was revoked", true },
        { "PROJECT_NOT_FOUND: TOKEN_EXPIRED", false },
        { "token_expired", false },
        { "INVALID_ID_TOKEN", false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        session = signIn();
        sessions.save (session);
        expireLocally();
        events.clear();
        cloud.revokeRefreshTokens ("u1", c.message);

        auto result = callRecorded();
        // The next case signs in as the same user, so the revocation is lifted before the loop
        // goes round.
        cloud.restoreRefreshTokens ("u1");
        settle();

        EXPECT_EQ (result.error, c.message);
        EXPECT_EQ (result.status, 401);

        if (c.revoked)
        {
            EXPECT_EQ (events.joinIntoString (","), "sessionLost,done");
            EXPECT_FALSE (session.isSignedIn());
            EXPECT_EQ (store->size(), 0u) << "the stored session is cleared";
        }
        else
        {
            EXPECT_EQ (events.joinIntoString (","), "done");
            EXPECT_TRUE (session.isSignedIn());
            EXPECT_EQ (store->size(), 1u);
        }
    }
}

// A 403 or 404 may be about the item asked for or about a user who no longer has access. The
// client finds out with a token refresh, but the caller gets the original refusal either way.
TEST_F (VelmoraClientTest, ForbiddenOrNotFoundProbesTheSessionWithoutCallingAgain)
{
    for (auto status : { 403, 404 })
    {
        SCOPED_TRACE (status);

        // The session is fine: the refusal stands, the probe's fresh id token is kept.
        session = signIn();
        sessions.save (session);
        auto oldIdToken = session.idToken;
        cloud.clearRequests();
        events.clear();
        cloud.inject ("pluginListTracks", Fault::reply (status, "Not yours."));
        auto refused = callRecorded ("pluginListTracks");
        EXPECT_EQ (refused.status, status);
        EXPECT_EQ (refused.error, "Not yours.");
        EXPECT_EQ (callsTo ("pluginListTracks"), 1u);
        EXPECT_EQ (refreshes(), 1u);
        EXPECT_NE (session.idToken, oldIdToken);
        EXPECT_EQ (events.joinIntoString (","), "done");

        // The user was disabled: the session is lost before the caller hears of the refusal.
        events.clear();
        cloud.inject ("pluginListTracks", Fault::reply (status, "Not yours."));
        // The id token from the first half is still fresh, so the call itself goes out and gets
        // its refusal. The revocation is met by the probe that follows.
        cloud.revokeRefreshTokens ("u1", "USER_DISABLED");
        auto revoked = callRecorded ("pluginListTracks");
        cloud.restoreRefreshTokens ("u1");
        EXPECT_EQ (revoked.status, status);
        EXPECT_EQ (revoked.error, "Not yours.") << "the probe's text is not the caller's";
        EXPECT_EQ (events.joinIntoString (","), "sessionLost,done");
        settle();
        EXPECT_EQ (store->size(), 0u);
    }
}

TEST_F (VelmoraClientTest, TheStoreIsWrittenOnlyWhenTheRefreshTokenChanged)
{
    expireLocally();
    callAndWait (client, "pluginAccount");
    settle();
    // The id token was replaced, but the refresh token is the same, so there was nothing new to
    // store.
    EXPECT_EQ (store->writeCount(), 0);

    cloud.setRefreshRotation (true, true);
    auto oldRefreshToken = session.refreshToken;
    expireLocally();
    auto result = callAndWait (client, "pluginAccount");

    EXPECT_TRUE (result.error.isEmpty()) << result.error;
    EXPECT_NE (session.refreshToken, oldRefreshToken);
    EXPECT_EQ (session.refreshToken, cloud.latestRefreshToken ("u1"));
    settle();
    EXPECT_EQ (store->writeCount(), 1);
    // Parsed back from the stored text, so the check covers what a later start would load and not
    // just that a write took place.
    auto stored = SessionStore::sessionFrom (store->text (SessionStore::serviceName()));
    ASSERT_TRUE (stored.has_value());
    EXPECT_EQ (stored->refreshToken, session.refreshToken);
    EXPECT_EQ (stored->uid, "u1");
}

TEST_F (VelmoraClientTest, TokensGoBackOnlyIntoTheSessionTheCallStartedFrom)
{
    // Signed in again (another refresh token) while the call ran: the new session stays as it is.
    expireLocally();
    auto got = std::make_shared<bool> (false);
    client.call ("pluginAccount", object ({}), [got] (const VelmoraApi::Result&) { *got = true; });
    // The message loop doesn't run between the call and these assignments, so the session is
    // already a different one when the result is delivered.
    auto other = signIn();
    session.idToken = other.idToken;
    session.refreshToken = other.refreshToken;
    session.expiresAtMs = other.expiresAtMs;
    ASSERT_TRUE (TestSupport::pumpUntil ([got] { return *got; }, 60000));
    EXPECT_EQ (session.idToken, other.idToken);
    EXPECT_EQ (session.refreshToken, other.refreshToken);
    EXPECT_EQ (session.expiresAtMs, other.expiresAtMs);

    // Signed out while a call that ends in revocation ran: nothing is lost twice, the caller hears.
    expireLocally();
    cloud.revokeRefreshTokens ("u1", "TOKEN_EXPIRED");
    *got = false;
    client.call ("pluginAccount", object ({}), [got] (const VelmoraApi::Result&) { *got = true; });
    // Cleared before the revocation can be reported. The client then finds no session that matches
    // the call, so onSessionLost stays silent while the callback still runs.
    session.clear();
    ASSERT_TRUE (TestSupport::pumpUntil ([got] { return *got; }, 60000));
    EXPECT_FALSE (session.isSignedIn());
    EXPECT_TRUE (session.idToken.isEmpty());
    EXPECT_FALSE (events.contains ("sessionLost"));
    settle();
    EXPECT_EQ (store->writeCount(), 0);
}

TEST_F (VelmoraClientTest, CallbacksRunAfterTheClientIsGone)
{
    auto got = std::make_shared<std::optional<VelmoraApi::Result>>();
    auto image = std::make_shared<std::optional<juce::Image>>();
    expireLocally();
    auto oldIdToken = session.idToken;
    {
        // Destroyed at the end of this block, before the message loop is pumped. The session,
        // store and pool it was given belong to the fixture and outlive it.
        VelmoraClient shortLived (session, sessions, pool);
        shortLived.call ("pluginAccount", object ({}), [got] (const VelmoraApi::Result& r) { *got = r; });
        // With an empty address there is no image to fetch; the callback still comes, with an
        // invalid image.
        shortLived.downloadImage ({}, [image] (const juce::Image& i) { *image = i; });
    }

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return got->has_value() && image->has_value(); }, 60000));
    EXPECT_TRUE ((*got)->error.isEmpty());
    EXPECT_FALSE ((*image)->isValid());
    EXPECT_EQ (session.idToken, oldIdToken) << "a reply for a client that is gone changes nothing";
}

TEST_F (VelmoraClientTest, PoolJobsRunOnThreadsNamedVelmoraNetwork)
{
    auto name = std::make_shared<std::optional<std::string>>();
    NetworkJob::add (pool, [name]
    {
        char buffer[32] = {};
        pthread_getname_np (pthread_self(), buffer, sizeof (buffer));
        // The name is handed over on the message thread, where the wait below reads it, so the two
        // threads don't touch the optional at the same time.
        juce::MessageManager::callAsync ([name, text = std::string (buffer)] { *name = text; });
    });

    ASSERT_TRUE (TestSupport::pumpUntil ([name] { return name->has_value(); }, 10000));
    // Fifteen characters, which is all Linux allows for a thread name besides the closing null. A
    // longer name would not fit there.
    EXPECT_EQ (**name, "Velmora network");
}

// A reply's reader runs on the network thread that received it, before the callback, and what it
// leaves in the result is what the callback gets: a long list is read off the message thread.
TEST_F (VelmoraClientTest, AReaderRunsOnTheNetworkThreadBeforeTheCallback)
{
    struct Seen
    {
        // Starts as true, so a reader that never ran fails the check just like one that ran on the
        // wrong thread.
        std::atomic<bool> onMessageThread { true };
        juce::String readerSaw;
        juce::StringArray order;
        std::optional<VelmoraApi::Result> result;
    };
    auto seen = std::make_shared<Seen>();

    client.call ("pluginAccount", object ({}),
                 [seen] (VelmoraApi::Result& r)
                 {
                     seen->onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                     seen->readerSaw = r.json.hasProperty ("bytesUsed") ? "bytesUsed" : "";
                     seen->order.add ("read");
                     // The reader gets the result by non-const reference and may empty it. The
                     // callback's void json shows that both were given the same result, one after
                     // the other.
                     r.json = juce::var();
                 },
                 [seen] (const VelmoraApi::Result& r)
                 {
                     seen->order.add ("done");
                     seen->result = r;
                 });

    ASSERT_TRUE (TestSupport::pumpUntil ([seen] { return seen->result.has_value(); }, 60000));
    EXPECT_FALSE (seen->onMessageThread.load());
    EXPECT_TRUE (seen->readerSaw.isNotEmpty()) << "the reader sees the reply";
    EXPECT_EQ (seen->order, juce::StringArray ("read", "done"));
    EXPECT_TRUE (seen->result->error.isEmpty());
    EXPECT_TRUE (seen->result->json.isVoid()) << "what the reader took is not carried to the message thread";
}

// Where the identity service hands out a new refresh token and retires the old one, two calls that
// both find the id token expiring must not both trade the old one: the second exchange would be
// refused as INVALID_REFRESH_TOKEN and sign the user out.
TEST_F (VelmoraClientTest, TwoCallsRefreshingAtOnceShareOneRefresh)
{
    cloud.setRefreshRotation (true, true);

    for (auto overlapping : { true, false })
    {
        SCOPED_TRACE (overlapping ? "both refresh at the same moment" : "the second starts once the first has refreshed");
        session = signIn();
        sessions.save (session);
        settle();
        expireLocally();
        cloud.clearRequests();
        events.clear();

        // A slow identity service keeps the first exchange open while the second call wants one.
        if (overlapping)
            cloud.inject (FakeCloud::tokenTarget, Fault::delay (400));

        auto first = std::make_shared<std::optional<VelmoraApi::Result>>();
        auto second = std::make_shared<std::optional<VelmoraApi::Result>>();
        client.call ("pluginAccount", object ({}), [first] (const VelmoraApi::Result& r) { *first = r; });

        if (! overlapping)
        {
            // The first call's own request shows that its refresh is over. Its callback may not
            // have run yet, so the second call must reuse the new tokens even if it starts around
            // the time they are written back.
            ASSERT_TRUE (TestSupport::pumpUntil ([this] { return refreshes() == 1 && ! cloud.requestsTo ("pluginAccount").empty(); }, 20000));
        }

        client.call ("pluginListProjects", object ({}), [second] (const VelmoraApi::Result& r) { *second = r; });
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return first->has_value() && second->has_value(); }, 60000));

        EXPECT_TRUE ((*first)->error.isEmpty()) << (*first)->error;
        EXPECT_TRUE ((*second)->error.isEmpty()) << (*second)->error;
        // One exchange for both calls, whether the second waits for the open one or starts after
        // it.
        EXPECT_EQ (refreshes(), 1u);
        EXPECT_FALSE (events.contains ("sessionLost"));
        EXPECT_TRUE (session.isSignedIn());
        EXPECT_EQ (session.refreshToken, cloud.latestRefreshToken ("u1"));
        settle();
        EXPECT_EQ (SessionStore::sessionFrom (store->text (SessionStore::serviceName()))->refreshToken, session.refreshToken)
            << "the stored session holds the refresh token that still works";
    }
}

TEST_F (VelmoraClientTest, AnAbsurdTokenLifetimeIsHeldToAMonth)
{
    const juce::int64 now = 1700000000000;

    struct Case
    {
        juce::var expiresIn;
        juce::int64 expiry;
    };

    // Text and number are both read as seconds. The two huge values are held to the limit; the
    // second is the largest 64-bit integer and would overflow if turned into milliseconds before
    // the cap. Negative, unreadable or absent lifetimes give now itself, so such a token counts as
    // due for refresh at the next call.
    const Case cases[] = {
        { "3600", now + 3600000 },
        { 3600, now + 3600000 },
        { "99999999999999999999", now + VelmoraApi::maxTokenLifetimeSeconds * 1000 },
        { "9223372036854775807", now + VelmoraApi::maxTokenLifetimeSeconds * 1000 },
        { "-5", now },
        { "soon", now },
        { juce::var(), now },
    };

    for (auto& c : cases)
        EXPECT_EQ (VelmoraApi::expiryFrom (now, c.expiresIn), c.expiry) << c.expiresIn.toString();
}
