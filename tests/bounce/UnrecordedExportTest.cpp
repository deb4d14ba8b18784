#include "bounce/ControllerFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

// With automatic sending on, an export that the plug-in sees begin but does not record is never
// passed over in silence: the export log and the window say why it was not recorded.
namespace
{
class UnrecordedExport : public ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        setTarget();
        bounce->autoSend = true;
        bounce->session.refreshToken = "refresh";
        bounce->prepareToPlay (rate, 512);
    }

    void TearDown() override
    {
        TestSupport::pumpUntil ([this] { return ! controller().quota.inFlight; }, 10000);
        ControllerTest::TearDown();
    }

    // The DAW switches to offline rendering for one block, and back.
    void exportOneBlock()
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        block.clear();
        bounce->setNonRealtime (true);
        bounce->processBlock (block, midi);
        bounce->setNonRealtime (false);
    }

    // The messages of the export log, without date, time and host.
    juce::StringArray logMessages() const
    {
        return TestSupport::exportLogMessages (exportLog(), bounce->controller.hostDescription);
    }
};
} // namespace

TEST_F (UnrecordedExport, TheLogAndTheWindowSayWhy)
{
    enum class Cause
    {
        signedOut,
        noTrack,
        forApproval,
        takeInReview
    };

    struct Case
    {
        const char* name;
        Cause cause;
        const char* why;
        Notice notice;   // what the window says then: the take's own notice stays
    };

    const Case cases[] = {
        { "signed out", Cause::signedOut, "not signed in to Velmora", Notice::notRecorded },
        { "no track linked", Cause::noTrack, "no track linked", Notice::notRecorded },
        { "versions for approval", Cause::forApproval, "collaborators send for approval, press Arm before you export", Notice::notRecorded },
        { "a take waits in Review", Cause::takeInReview, "the previous bounce waits in Review", Notice::silent },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        controller().notice = Notice::none;
        bounce->session.refreshToken = "refresh";
        setTarget();

        switch (c.cause)
        {
            case Cause::signedOut:
                bounce->session.clear();
                break;
            case Cause::noTrack:
            {
                auto target = controller().getTarget();
                target.projectId = {};
                controller().setTarget (target);
                break;
            }
            case Cause::forApproval:
                setTarget ("t1", 4, true);
                break;
            case Cause::takeInReview:
            {
                TakeSetup silent;
                silent.peak = 0.0f;   // an armed silent take stays for review
                finishTake (silent);
                controller().timerCallback();
                ASSERT_EQ (controller().notice, Notice::silent);
                break;
            }
        }

        controller().timerCallback();
        ASSERT_FALSE (engine().backgroundArmed.load());
        exportLog().deleteFile();

        exportOneBlock();
        controller().timerCallback();

        const juce::StringArray expected { "the DAW switched to offline rendering", "the export was not recorded: " + juce::String (c.why) };
        EXPECT_EQ (logMessages().joinIntoString ("\n"), expected.joinIntoString ("\n"));
        EXPECT_EQ (controller().notice, c.notice);

        if (c.notice == Notice::notRecorded)
        {
            EXPECT_EQ (controller().noticeText(), "Export not recorded: " + juce::String (c.why));
        }

        // Told once.
        controller().timerCallback();
        EXPECT_EQ (logMessages().size(), 2);

        engine().reset (true);
    }
}

// A recorded export, and an export whose take failed for want of a writer (which the notice of
// the failure tells), add no such word.
TEST_F (UnrecordedExport, ARecordedOrFailedExportSaysNothingOfTheKind)
{
    auto notRecordedLines = [this]
    {
        int count = 0;

        for (auto& m : logMessages())
            count += m.startsWith ("the export was not recorded") ? 1 : 0;

        return count;
    };

    controller().timerCallback();
    ASSERT_TRUE (engine().backgroundArmed.load());
    exportOneBlock();
    controller().timerCallback();
    EXPECT_TRUE (logMessages().contains ("the DAW switched to offline rendering")) << logMessages().joinIntoString ("\n");
    EXPECT_EQ (notRecordedLines(), 0) << logMessages().joinIntoString ("\n");
    EXPECT_EQ (controller().notice, Notice::none);

    // The processor's own start of the writer, and the one that background arming tries again.
    CaptureEngine::refusedWriterStartsForTesting = 2;
    bounce = std::make_unique<AudioPluginAudioProcessor>();
    controller().stopTimer();
    setTarget();
    bounce->autoSend = true;
    bounce->session.refreshToken = "refresh";
    bounce->prepareToPlay (rate, 512);
    controller().timerCallback();
    ASSERT_TRUE (engine().backgroundArmed.load());
    ASSERT_FALSE (engine().writerAlive.load());
    exportLog().deleteFile();

    exportOneBlock();
    controller().timerCallback();
    EXPECT_EQ (controller().notice, Notice::recordingFailed);
    EXPECT_EQ (notRecordedLines(), 0) << logMessages().joinIntoString ("\n");
}

// The DAW begins its next export while the writer still finishes the take of the one before (a slow
// disk): the log tells that take's recording first, then the export that came after it, and why
// that one was not recorded; the window keeps the notice of what happened to the take.
TEST_F (UnrecordedExport, AnExportWhileTheTakeBeforeIsStillBeingFinishedIsToldAfterIt)
{
    std::atomic<bool> release { false }, syncing { false };
    engine().onSyncForTesting = [&]
    {
        syncing = true;

        while (! release.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };

    controller().timerCallback();
    ASSERT_TRUE (engine().backgroundArmed.load());
    exportLog().deleteFile();

    exportOneBlock();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return syncing.load(); }, 10000));
    ASSERT_EQ (engine().state.load(), CaptureEngine::stopping);
    exportOneBlock();
    controller().timerCallback();
    EXPECT_EQ (logMessages().joinIntoString ("\n"), "the DAW switched to offline rendering");

    release = true;
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return engine().state.load() == CaptureEngine::finished; }, 10000));
    controller().timerCallback();
    EXPECT_EQ (logMessages().joinIntoString ("\n"), "the DAW switched to offline rendering\n"
                                                    "recorded 0.0 s, started by offline flag\n"
                                                    "the DAW switched to offline rendering\n"
                                                    "not sent automatically: Stem export from your DAW: not sent to Velmora\n"
                                                    "the export was not recorded: it was part of a stem export from your DAW");
    EXPECT_EQ (controller().notice, Notice::stemExport);
    engine().onSyncForTesting = nullptr;
}
