#include "CloudFixture.h"

#include "cloud/SessionStore.h"

namespace
{
class SessionStoreTest : public IsolatedTest
{
protected:
    void SetUp() override
    {
        IsolatedTest::SetUp();
        VelmoraApi::setConfigForTesting ({ "velmora-store-test", "https://functions.example/", "k" }, { "a", "b" });
        SessionStore::setBackendForTesting (store);
    }

    void TearDown() override
    {
        SessionStore::setBackendForTesting (nullptr);
        VelmoraApi::resetConfigForTesting();
        IsolatedTest::TearDown();
    }

    static AccountSession ada()
    {
        AccountSession s;
        s.uid = "u1";
        s.userName = juce::String (juce::CharPointer_UTF8 ("Ada \"A\" L\xc3\xb6velace"));
        s.profilePictureUrl = "https://p/ada.png";
        s.idToken = "secret-id-token";
        s.refreshToken = "AMf-vB/x+y==";
        s.expiresAtMs = 1700000000000;
        s.avatar = juce::Image (juce::Image::ARGB, 4, 4, true);
        return s;
    }

    void settle (SessionStore& sessions)
    {
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return sessions.isIdle(); }, 20000));
        TestSupport::pump (10);
    }

    std::optional<AccountSession> loadAndWait (SessionStore& sessions)
    {
        return loadInFull (sessions).session;
    }

    SessionStore::Loaded loadInFull (SessionStore& sessions)
    {
        auto got = std::make_shared<std::optional<SessionStore::Loaded>>();
        sessions.load ([got] (const SessionStore::Loaded& l) { *got = l; });
        EXPECT_TRUE (TestSupport::pumpUntil ([got] { return got->has_value(); }, 20000));
        return got->value_or (SessionStore::Loaded());
    }

    const juce::String service { "com.velmora.plugin.session.velmora-store-test" };
    std::shared_ptr<MemorySessionBackend> store = std::make_shared<MemorySessionBackend>();
};
} // namespace

TEST_F (SessionStoreTest, SavesOneLineOfJsonWithTheDurableFieldsOnly)
{
    SessionStore sessions;
    EXPECT_EQ (SessionStore::serviceName(), service);
    sessions.save (ada());
    settle (sessions);

    ASSERT_EQ (store->size(), 1u);
    EXPECT_EQ (store->text (service),
               "{\"uid\": \"u1\", \"userName\": \"Ada \\\"A\\\" L\\u00f6velace\", \"profilePictureUrl\": \"https://p/ada.png\", "
               "\"refreshToken\": \"AMf-vB/x+y==\"}");
    EXPECT_FALSE (store->text (service).contains ("secret-id-token")) << "the id token is never stored";

    auto noPicture = ada();
    noPicture.profilePictureUrl = {};
    sessions.save (noPicture);
    settle (sessions);
    EXPECT_EQ (store->size(), 1u);
    EXPECT_TRUE (store->text (service).contains ("\"profilePictureUrl\": \"\""));
    EXPECT_FALSE (sessions.hasNotice());
}

TEST_F (SessionStoreTest, LoadsASessionThatRefreshesFirst)
{
    SessionStore sessions;
    sessions.save (ada());
    auto loaded = loadAndWait (sessions);
    ASSERT_TRUE (loaded.has_value());
    EXPECT_EQ (loaded->uid, "u1");
    EXPECT_EQ (loaded->userName, ada().userName);
    EXPECT_EQ (loaded->profilePictureUrl, "https://p/ada.png");
    EXPECT_EQ (loaded->refreshToken, "AMf-vB/x+y==");
    EXPECT_TRUE (loaded->idToken.isEmpty());
    EXPECT_EQ (loaded->expiresAtMs, 0);
    EXPECT_FALSE (loaded->avatar.isValid());

    // Whatever else the item holds, the id token and expiry start empty.
    store->put (service, R"({"uid": "u2", "refreshToken": "r", "idToken": "i", "expiresAtMs": 5})");
    loaded = loadAndWait (sessions);
    ASSERT_TRUE (loaded.has_value());
    EXPECT_EQ (loaded->uid, "u2");
    EXPECT_TRUE (loaded->userName.isEmpty());
    EXPECT_TRUE (loaded->idToken.isEmpty());
    EXPECT_EQ (loaded->expiresAtMs, 0);
}

TEST_F (SessionStoreTest, ItemsThatAreNotStrictJsonOrLackARefreshTokenLoadAsNothing)
{
    SessionStore sessions;
    const char* items[] = {
        R"({"uid": "u1", "userName": "Ada", "profilePictureUrl": "", "refreshToken": ""})",
        R"({"uid": "u1", "userName": "Ada"})",
        "not json",
        "",
        R"(["AMf-vB"])",
        R"({'uid': 'u1', 'refreshToken': 'r'})",                 // single quotes
        R"({"refreshToken": "r"} trailing)",                     // text after the value
        R"({"refreshToken": "r" /* comment */})",                // a comment
        R"({"refreshToken": "r", "x": [[[[[[[[[[]]]]]]]]]]})",   // nested deeper than a session
    };

    for (auto* item : items)
    {
        store->put (service, item);
        EXPECT_FALSE (loadAndWait (sessions).has_value()) << item;
        EXPECT_FALSE (SessionStore::sessionFrom (item).has_value()) << item;
    }

    sessions.save (ada());
    sessions.clear();
    EXPECT_FALSE (loadAndWait (sessions).has_value());
    EXPECT_EQ (store->size(), 0u);
}

// A keyring that refuses (locked, missing) is told to the user once, through a notice the editor
// reads; a save that works raises nothing.
TEST_F (SessionStoreTest, ASessionThatCantBeStoredIsToldOnce)
{
    SessionStore sessions;
    int heard = 0;
    sessions.onNotice = [&] { ++heard; };

    sessions.save (ada());
    settle (sessions);
    EXPECT_FALSE (sessions.hasNotice());

    store->refuseWrites (true);
    sessions.save (ada());
    settle (sessions);
    EXPECT_TRUE (sessions.hasNotice());
    EXPECT_EQ (heard, 1);
    EXPECT_TRUE (juce::String (SessionStore::notRememberedText).contains ("won't be remembered"));

    sessions.noticeShown();
    EXPECT_FALSE (sessions.hasNotice());

    // A token refresh that can't be stored later tells nobody again.
    sessions.save (ada());
    settle (sessions);
    EXPECT_FALSE (sessions.hasNotice());
    EXPECT_EQ (heard, 1);
}

// A keyring that never answers (a hung daemon, an unlock prompt nobody answers) keeps neither the
// message thread nor the plug-in's closing waiting.
TEST_F (SessionStoreTest, AHungKeyringNeverBlocksTheMessageThreadOrTheClose)
{
    store->hang();
    auto sessions = std::make_unique<SessionStore>();
    auto got = std::make_shared<bool> (false);

    auto start = juce::Time::getMillisecondCounterHiRes();
    sessions->save (ada());
    sessions->load ([got] (const SessionStore::Loaded&) { *got = true; });
    sessions->clear();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 100.0) << "every call returns at once";

    // The message loop runs on while the keyring hangs.
    int ticks = 0;
    juce::Timer::callAfterDelay (1, [&ticks] { ++ticks; });
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ticks > 0 && store->waitingCalls() == 1; }, 5000));
    EXPECT_FALSE (sessions->isIdle());

    start = juce::Time::getMillisecondCounterHiRes();
    sessions.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, SessionStore::drainMs + 1500.0);
    TestSupport::pump (20);
    EXPECT_FALSE (*got) << "an answer for a store that is gone is dropped";
    EXPECT_EQ (store->writeCount(), 0);
}

// A keyring that keeps an interrupted call waiting (a dismissed unlock prompt whose end never
// comes): closing returns all the same, the store's thread is left to end by itself without
// answering anyone, a later store works meanwhile, and the thread ends once the keyring lets go.
TEST_F (SessionStoreTest, ACallThatOutlivesTheCloseIsLeftToEndByItself)
{
    store->put (service, SessionStore::textOf (ada()));
    store->hang();
    store->ignoreInterrupts (true);
    const auto runningBefore = SessionStore::threadsRunning();

    auto sessions = std::make_unique<SessionStore>();
    auto got = std::make_shared<bool> (false);
    sessions->load ([got] (const SessionStore::Loaded&) { *got = true; });
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return store->waitingCalls() == 1; }, 5000));

    auto start = juce::Time::getMillisecondCounterHiRes();
    sessions.reset();
    auto closeMs = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_GE (closeMs, (double) SessionStore::abandonAfterMs) << "it was given its time to end";
    EXPECT_LT (closeMs, SessionStore::drainMs + SessionStore::abandonAfterMs + 1000.0);
    EXPECT_EQ (SessionStore::threadsRunning(), runningBefore + 1) << "the thread waits on in the keyring";

    // The next window's store, on a keyring that answers.
    auto answering = std::make_shared<MemorySessionBackend>();
    answering->put (service, SessionStore::textOf (ada()));
    SessionStore::setBackendForTesting (answering);
    {
        SessionStore later;
        auto loaded = loadAndWait (later);
        ASSERT_TRUE (loaded.has_value());
        EXPECT_EQ (loaded->uid, "u1");
    }
    EXPECT_EQ (SessionStore::threadsRunning(), runningBefore + 1);

    store->release();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return SessionStore::threadsRunning() == runningBefore; }, 5000));
    TestSupport::pump (20);
    EXPECT_FALSE (*got) << "a closed store's call answers no one";
}

// Only "nothing stored" is no session: a keyring that could not be read (locked, a D-Bus error) says
// nothing about what it holds, and the user hears that the stored sign-in could not be read.
TEST_F (SessionStoreTest, AReadThatFailedIsUnavailableAndNotNothingStored)
{
    struct Row { const char* name; bool stored, refuse; bool session, unavailable, notice; };
    const Row rows[] = {
        { "nothing stored", false, false, false, false, false },
        { "a stored session", true, false, true, false, false },
        { "a read that failed, nothing stored", false, true, false, true, true },
        { "a read that failed, a session stored", true, true, false, true, true },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        SessionStore sessions;
        store->wipe();
        if (row.stored)
            store->put (service, SessionStore::textOf (ada()));
        store->refuseReads (row.refuse);

        auto loaded = loadInFull (sessions);
        EXPECT_EQ (loaded.session.has_value(), row.session);
        EXPECT_EQ (loaded.unavailable, row.unavailable);
        EXPECT_EQ (sessions.hasNotice(), row.notice);
        if (row.notice)
        {
            EXPECT_EQ (sessions.noticeText(), SessionStore::notReadText);
        }
        EXPECT_EQ (store->size(), row.stored ? 1u : 0u) << "a load changes nothing stored";
    }

    // A later read that works withdraws a read notice nobody has seen yet.
    SessionStore sessions;
    store->refuseReads (true);
    EXPECT_TRUE (loadInFull (sessions).unavailable);
    EXPECT_TRUE (sessions.hasNotice());
    store->refuseReads (false);
    EXPECT_TRUE (loadInFull (sessions).session.has_value());
    EXPECT_FALSE (sessions.hasNotice());
}

// A keyring that never answers (a stopped daemon, an unlock prompt nobody answers): every call is
// answered within the store's time limit, read on its clock, and nothing queues behind the hung call.
TEST_F (SessionStoreTest, AHungKeyringAnswersEveryCallInTimeAndQueuesNothingBehindIt)
{
    juce::uint32 now = 1000;
    SessionStore sessions;
    sessions.clockMs = [&now] { return now; };
    store->put (service, SessionStore::textOf (ada()));
    store->hang();

    std::vector<SessionStore::Loaded> answers;
    auto load = [&] { sessions.load ([&answers] (const SessionStore::Loaded& l) { answers.push_back (l); }); };

    load();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return store->waitingCalls() == 1; }, 5000));
    sessions.save (ada());
    load();

    // Not before its time is up...
    now += SessionStore::callTimeoutMs - 1;
    TestSupport::pump (300);
    EXPECT_TRUE (answers.empty());
    EXPECT_FALSE (sessions.hasNotice());

    // ...and at once after it: both loads unavailable, the save failed and said so.
    now += 1;
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return answers.size() == 2; }, 5000));
    for (auto& answer : answers)
    {
        EXPECT_TRUE (answer.unavailable);
        EXPECT_FALSE (answer.session.has_value());
    }
    EXPECT_TRUE (sessions.hasNotice());

    // While the call hangs on, a load is answered at once, and writes of the item replace each other.
    load();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return answers.size() == 3; }, 5000));
    EXPECT_TRUE (answers.back().unavailable);

    auto last = ada();
    for (int i = 0; i < 20; ++i)
    {
        last.refreshToken = "r" + juce::String (i);
        sessions.save (last);
        sessions.clear();
    }
    sessions.save (last);

    // The keyring answers again: the hung load ends, then the one write that stands.
    store->release();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return sessions.isIdle(); }, 5000));
    TestSupport::pump (20);
    EXPECT_EQ (answers.size(), 3u) << "a late result is not a second answer";
    EXPECT_EQ (store->writeCount(), 1) << "of the writes asked meanwhile, only the newest";
    EXPECT_EQ (store->eraseCount(), 0);
    EXPECT_EQ (store->readCount(), 1) << "only the hung load: those answered unavailable never reached the keyring";
    EXPECT_EQ (SessionStore::sessionFrom (store->text (service))->refreshToken, "r19");

    auto loaded = loadInFull (sessions);
    EXPECT_FALSE (loaded.unavailable);
    EXPECT_EQ (loaded.session->refreshToken, "r19");
}
