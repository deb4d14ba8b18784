#include "cloud/MemorySessionBackend.h"
#include "road/RoadFixture.h"

// A DAW session opened with automatic sending on and a linked track, exported right away: the
// processor is still reading the stored sign-in from the keyring when the DAW switches to offline
// rendering. The export is recorded all the same, and its take waits for the sign-in: it goes
// once the sign-in is in, and stays in Review with a word when there is none or it can't be read.
namespace
{
using Notice = BounceController::Notice;

enum class Stored
{
    session,
    nothing,
    unreadable
};

struct SignInCase
{
    const char* name;
    Stored stored;
    Notice notice;      // none: the take is sent
    const char* text;
};

class RestoredSession : public RoadTest, public ::testing::WithParamInterface<SignInCase>
{
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        SessionStore::setBackendForTesting (keyring);
    }

    void TearDown() override
    {
        keyring->release();
        RoadTest::TearDown();
        SessionStore::setBackendForTesting (nullptr);
    }

    // What the host hands back when it opens a session saved with the track linked and automatic
    // sending on.
    static juce::MemoryBlock savedState()
    {
        juce::XmlElement state ("VelmoraBounce");
        state.setAttribute ("artistId", "a1");
        state.setAttribute ("projectId", "p1");
        state.setAttribute ("trackId", "t1");
        state.setAttribute ("artistName", "The Artist");
        state.setAttribute ("projectName", "First");
        state.setAttribute ("trackTitle", "Song");
        state.setAttribute ("coverUrl", "");
        state.setAttribute ("editorWidth", 760);
        state.setAttribute ("editorHeight", 600);
        state.setAttribute ("autoSend", "1");
        state.setAttribute ("forApproval", "0");
        state.setAttribute ("server", VelmoraApi::config().projectId);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (state, block);
        return block;
    }

    std::shared_ptr<MemorySessionBackend> keyring = std::make_shared<MemorySessionBackend>();
};
} // namespace

TEST_P (RestoredSession, AnExportWhileTheStoredSignInIsReadIsRecordedAndWaitsForIt)
{
    const auto& c = GetParam();

    if (c.stored == Stored::session)
        keyring->put (SessionStore::serviceName(), SessionStore::textOf (standInSession (cloud, "u1", "Ada")));

    keyring->refuseReads (c.stored == Stored::unreadable);
    keyring->hang();
    // The read takes as long as the keyring does: the store's own time limit never runs out here.
    bounce->sessionStore.clockMs = [] { return (juce::uint32) 0; };
    bounce->controller.settleMs = 0;
    wire();

    const auto state = savedState();
    bounce->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (TestSupport::pumpUntil ([this] { return keyring->waitingCalls() == 1; }, 10000));
    ASSERT_FALSE (bounce->session.isSignedIn());

    ASSERT_TRUE (waitUntilReady()) << "not ready for an export while the stored sign-in is read";
    render (6 * 48000, ExportStyle::vst3Style);

    // Recorded, its stems in and its start cut to them: what is left is the decision, which a tick
    // of its own makes here, while the keyring still has not answered.
    auto& controller = bounce->controller;
    ASSERT_TRUE (TestSupport::pumpUntil ([&] {
        return bounce->capture.state.load() == CaptureEngine::finished && ! controller.stemsStatus().waiting
            && ! controller.trimming();
    }, 30000)) << "state " << bounce->capture.state.load();
    controller.timerCallback();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! controller.trimming(); }, 30000));
    controller.timerCallback();

    EXPECT_TRUE (logHas ("recorded 6.0 s, started by offline flag")) << logMessages().joinIntoString ("\n");
    EXPECT_EQ (uploadsStarted, 0);
    EXPECT_FALSE (controller.handled);
    ASSERT_EQ (bounce->capture.state.load(), CaptureEngine::finished);
    const auto take = bounce->capture.getResult().file;
    EXPECT_TRUE (take.existsAsFile());

    keyring->release();

    if (c.notice == Notice::none)
    {
        ASSERT_TRUE (waitForUploadEnd()) << "stage " << bounce->uploader.stage << ", notice " << (int) controller.notice;
        ASSERT_EQ (bounce->uploader.stage, Uploader::done) << bounce->uploader.error;
        EXPECT_TRUE (bounce->session.isSignedIn());
        EXPECT_EQ (uploadsStarted, 1);
        EXPECT_EQ (bounce->uploader.versionNumber, 3);
        EXPECT_EQ (sent.audioFile, take);
        ASSERT_TRUE (TestSupport::pumpUntil ([this] { return logHas ("upload done: sent as v3, with 3 stems"); }, 10000))
            << logMessages().joinIntoString ("\n");
        EXPECT_TRUE (logHas ("sent automatically as the next version, with 3 stems"));
        return;
    }

    ASSERT_TRUE (waitForNotice (c.notice)) << "notice " << (int) controller.notice;
    EXPECT_EQ (controller.noticeText(), c.text);
    EXPECT_TRUE (controller.handled);
    EXPECT_FALSE (bounce->session.isSignedIn());
    EXPECT_EQ (bounce->capture.state.load(), CaptureEngine::finished) << "the take waits in Review";
    EXPECT_TRUE (take.existsAsFile());
    EXPECT_EQ (uploadsStarted, 0);
    EXPECT_TRUE (logHas ("not sent automatically: " + juce::String (c.text))) << logMessages().joinIntoString ("\n");
}

INSTANTIATE_TEST_SUITE_P (
    Road, RestoredSession,
    ::testing::Values (
        SignInCase { "StoredSignIn", Stored::session, Notice::none, "" },
        SignInCase { "NoStoredSignIn", Stored::nothing, Notice::notSignedIn, "Not signed in to Velmora: this bounce waits in Review" },
        SignInCase { "KeyringCantBeRead", Stored::unreadable, Notice::signInUnreadable,
                     "Your saved sign-in couldn't be read (the system keyring is locked or not answering): this bounce waits in Review" }),
    [] (const ::testing::TestParamInfo<SignInCase>& info) { return std::string (info.param.name); });
