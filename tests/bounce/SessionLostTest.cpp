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

    std::shared_ptr<MemorySessionBackend> store = std::make_shared<MemorySessionBackend>();
};
} // namespace

TEST_F (SessionLostTest, ALostSessionIsForgottenEverywhereAndTheEditorHears)
{
    AudioPluginAudioProcessor processor;
    EXPECT_EQ (processor.networkPool.getNumThreads(), 2);
    ASSERT_TRUE (processor.client.onSessionLost != nullptr) << "installed by the constructor";

    signIn (processor.session);
    SessionStore::save (processor.session);
    ASSERT_EQ (store->items.size(), 1u);

    // Without an editor: the session and its stored copy go.
    processor.client.onSessionLost();
    EXPECT_FALSE (processor.session.isSignedIn());
    EXPECT_TRUE (processor.session.uid.isEmpty() && processor.session.userName.isEmpty()
                 && processor.session.profilePictureUrl.isEmpty() && processor.session.idToken.isEmpty());
    EXPECT_FALSE (processor.session.avatar.isValid());
    EXPECT_EQ (processor.session.expiresAtMs, 0);
    EXPECT_TRUE (store->items.empty());

    // With an editor: it is told after the session is gone.
    signIn (processor.session);
    SessionStore::save (processor.session);
    bool signedInWhenTold = true;
    int told = 0;
    processor.onSignedOut = [&] { ++told; signedInWhenTold = processor.session.isSignedIn() || ! store->items.empty(); };
    processor.client.onSessionLost();
    EXPECT_EQ (told, 1);
    EXPECT_FALSE (signedInWhenTold);
}
