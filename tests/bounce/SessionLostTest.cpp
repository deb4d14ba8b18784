/*
 * Checks what happens when the processor's client reports a lost session. The fixture puts an
 * in-memory backend behind SessionStore, so the test can count stored sessions directly. The test
 * signs in, saves, calls the onSessionLost callback by hand, and then looks at both the session in
 * memory and the stored copy. Saves and removals finish in the background, so the store must be
 * idle before its size means anything.
 */
#include "cloud/MemorySessionBackend.h"
#include "cloud/SessionStore.h"
#include "engine/AudioPluginAudioProcessor.h"
#include "support/Isolation.h"

namespace
{
class SessionLostTest : public IsolatedTest
{
protected:
    void SetUp() override
    {
        IsolatedTest::SetUp();
        SessionStore::setBackendForTesting (store);
    }

    void TearDown() override
    {
        SessionStore::setBackendForTesting (nullptr);
        IsolatedTest::TearDown();
    }

    // Fills the fields with non-empty values, so the later checks for empty ones can't pass by
    // default.
    static void signIn (AccountSession& session)
    {
        session.uid = "u1";
        session.userName = "Ada";
        session.profilePictureUrl = "https://p/ada.png";
        session.avatar = juce::Image (juce::Image::ARGB, 2, 2, true);
        session.idToken = "id";
        session.refreshToken = "refresh";
        session.expiresAtMs = 1700000000000;
    }

    static bool settled (AudioPluginAudioProcessor& processor)
    {
        return TestSupport::pumpUntil ([&] { return processor.sessionStore.isIdle(); }, 20000);
    }

    std::shared_ptr<MemorySessionBackend> store = std::make_shared<MemorySessionBackend>();
};
} // namespace

TEST_F (SessionLostTest, ALostSessionIsForgottenEverywhereAndTheEditorHears)
{
    // Lives only inside the test body: built after SetUp installed the backend, destroyed before
    // TearDown removes it.
    AudioPluginAudioProcessor processor;
    EXPECT_EQ (processor.networkPool.getNumThreads(), 2);
    ASSERT_TRUE (processor.client.onSessionLost != nullptr) << "installed by the constructor";

    signIn (processor.session);
    processor.sessionStore.save (processor.session);
    ASSERT_TRUE (settled (processor));
    // Proves the save arrived; otherwise the 0 expected below could just mean nothing was ever
    // stored.
    ASSERT_EQ (store->size(), 1u);

    // Without an editor: the session and its stored copy go.
    processor.client.onSessionLost();
    // No pumping comes first, so the session in memory must be cleared before the callback
    // returns.
    EXPECT_FALSE (processor.session.isSignedIn());
    EXPECT_TRUE (processor.session.uid.isEmpty() && processor.session.userName.isEmpty()
                 && processor.session.profilePictureUrl.isEmpty() && processor.session.idToken.isEmpty());
    EXPECT_FALSE (processor.session.avatar.isValid());
    EXPECT_EQ (processor.session.expiresAtMs, 0);
    ASSERT_TRUE (settled (processor));
    EXPECT_EQ (store->size(), 0u);

    // With an editor: it is told after the session is gone (its stored copy goes on the store's
    // own thread, in the order asked: after the save, before anything asked later).
    signIn (processor.session);
    // Not waited for, so the removal may be asked for while this save is still pending.
    processor.sessionStore.save (processor.session);
    // Starts as true, so it turns false only if the handler runs and finds the session already
    // cleared.
    bool signedInWhenTold = true;
    int told = 0;
    processor.onSignedOut = [&] { ++told; signedInWhenTold = processor.session.isSignedIn(); };
    processor.client.onSessionLost();
    EXPECT_EQ (told, 1);
    EXPECT_FALSE (signedInWhenTold);
    ASSERT_TRUE (settled (processor));
    EXPECT_EQ (store->size(), 0u);
}
