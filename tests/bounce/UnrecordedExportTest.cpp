#include "bounce/ControllerFixture.h"
#include "bounce/CutHold.h"
#include "host/ScriptedPlayHead.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

// With automatic sending on, an export that the plug-in sees begin but does not record is never
// passed over in silence: the export log and the window say why it was not recorded.
namespace
{
// The log of a one-block export whose take the writer is still finishing when the DAW's next export
// begins: the take, then that export, which makes the take part of a stem export.
const juce::String takeThenAnExportOfAStemExport = "the DAW switched to offline rendering\n"
                                                   "recorded 0.0 s, started by offline flag\n"
                                                   "the DAW switched to offline rendering\n"
                                                   "not sent automatically: Stem export from your DAW: not sent to Velmora\n"
                                                   "the export was not recorded: it was part of a stem export from your DAW";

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

    // The DAW renders `count` blocks from `position` on its timeline (playing), `speed` times faster
    // than real time as the engine's clock tells, under its export flag or without one.
    void render (int count, juce::int64 position, bool offline, double speed)
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        bounce->setPlayHead (&head);
        bounce->setNonRealtime (offline);

        for (int i = 0; i < count; ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < 512; ++k)
                    block.setSample (ch, k, 0.25f * (float) std::sin (0.01 * (double) (position + k)));

            head.current = Timelines::positionAt (rate, position, 120.0, true);
            bounce->processBlock (block, midi);
            position += 512;
            clockMs += 512.0 * 1000.0 / rate / speed;
        }
    }

    // The DAW ends the render: its flag falls and its transport stops.
    void stopRender()
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        block.clear();
        bounce->setNonRealtime (false);
        head.current = Timelines::positionAt (rate, 0, 120.0, false);
        bounce->processBlock (block, midi);
        clockMs += 1000.0;
    }

    ScriptedPlayHead head;
    double clockMs = 1000.0;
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
    EXPECT_EQ (logMessages().joinIntoString ("\n"), takeThenAnExportOfAStemExport);
    EXPECT_EQ (controller().notice, Notice::stemExport);
    engine().onSyncForTesting = nullptr;
}

// The DAW's real sequences, each through the controller tick by tick: the export log, line by line,
// tells what happened in the order it happened, each export with the reason that decided, and the
// window ends on the notice that still holds.
TEST_F (UnrecordedExport, EachSequenceIsLoggedInOrderWithTheReasonThatDecided)
{
    constexpr juce::int64 start = 480000;   // on the sixteenth-note grid at 120 bpm
    constexpr juce::int64 late = 10240;     // where the stems of a take start, after the bounce

    struct Case
    {
        const char* name;
        std::function<void()> play;
        const char* log;
        Notice notice;
    };

    auto tick = [this] { controller().timerCallback(); };

    // The writer of the next take waits before its durability sync until released.
    std::atomic<bool> holdWriter { false };
    auto holdNextTake = [this, &holdWriter]
    {
        holdWriter = true;
        engine().onSyncForTesting = [&holdWriter]
        {
            while (holdWriter.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        };
    };

    auto waitForFinished = [this]
    {
        ASSERT_TRUE (TestSupport::pumpUntil ([this] { return engine().state.load() == CaptureEngine::finished; }, 20000));
    };

    const Case cases[] = {
        { "a stem export whose first take is cut to where its stems start",
          [&]
          {
              tick();
              render (20, start, true, 1.0);
              tick();   // the take records with the stems announced for it
              const auto id = host().armToken;
              ASSERT_NE (id, 0u);

              for (int i = 0; i < 2; ++i)
              {
                  const auto wav = StemsLink::stemsFolder (id).getChildFile ("slot-" + juce::String (i) + ".wav");
                  writeWav (wav, 2, 100 * 512 - late);
                  addStem (i, "Stem " + juce::String (i + 1), id, StemsLink::CaptureStatus::finished, start + late, 100 * 512 - late);
              }

              render (80, start + 20 * 512, true, 1.0);
              stopRender();
              waitForFinished();

              // The cut of its start is held while the DAW renders its next stem.
              CutHold hold (bounce->workers, CutHold::At::inPlaceBeforeWrite);
              tick();
              ASSERT_TRUE (controller().trimming());
              ASSERT_TRUE (TestSupport::pumpUntil ([&] { return hold.held.load(); }, 10000));
              render (100, start, true, 1.0);
              stopRender();
              tick();

              hold.released = true;
              ASSERT_TRUE (TestSupport::pumpUntil ([this] { return ! controller().trimming(); }, 10000));
              tick();
              render (100, start, true, 1.0);
              stopRender();
              tick();
          },
          "the DAW switched to offline rendering\n"
          "recorded 1.1 s, started by offline flag\n"
          "the DAW switched to offline rendering\n"
          "started the version where its stems start: 10240 samples the DAW rendered before the bounce dropped\n"
          "not sent automatically: Stem export from your DAW: not sent to Velmora\n"
          "the export was not recorded: it was part of a stem export from your DAW\n"
          "the DAW switched to offline rendering\n"
          "the export was not recorded: it was part of a stem export from your DAW",
          Notice::stemExport },

        { "a take rendered at 10x, then the next export decided at 40x while the take is still being finished",
          [&]
          {
              tick();
              holdNextTake();
              render (300, start, false, 10.0);
              stopRender();
              ASSERT_EQ (engine().state.load(), CaptureEngine::stopping);
              render (300, start, false, 40.0);
              tick();
              holdWriter = false;
              waitForFinished();
              tick();
          },
          "transport run at 10.0x real time: an export\n"
          "recorded 3.2 s, started by render speed (10.0x real time)\n"
          "transport run at 40.2x real time: an export\n"
          "not sent automatically: Stem export from your DAW: not sent to Velmora\n"
          "the export was not recorded: it was part of a stem export from your DAW",
          Notice::stemExport },

        { "a take kept in Review that the user sends, and an export during its upload",
          [&]
          {
              tick();
              TakeSetup paused;
              paused.autoStarted = true;
              finishTake (paused);
              engine().updateResult ([] (Result& r) { r.pausesWentOn = 1; });
              tick();
              ASSERT_EQ (controller().notice, Notice::exportPaused);

              ASSERT_TRUE (controller().send ({}, false));
              bounce->uploader.stage = Uploader::uploadingAudio;
              tick();
              exportOneBlock();
              tick();
              bounce->uploader.stage = Uploader::idle;
          },
          "recorded 1.0 s, started by offline flag\n"
          "not sent automatically: The export paused, so this bounce may be incomplete: it waits in Review\n"
          "the DAW switched to offline rendering\n"
          "the export was not recorded: the previous bounce was still being sent",
          Notice::notRecorded },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bounce = std::make_unique<AudioPluginAudioProcessor>();
        controller().stopTimer();
        controller().startUpload = [this] (const Uploader::Request& r) { uploads.push_back (r); };
        setTarget();
        bounce->autoSend = true;
        bounce->session.refreshToken = "refresh";
        bounce->prepareToPlay (rate, 512);
        engine().clock = [this] { return clockMs; };
        exportLog().deleteFile();

        c.play();

        EXPECT_EQ (logMessages().joinIntoString ("\n"), juce::String (c.log));
        EXPECT_EQ (controller().notice, c.notice) << controller().noticeText();
        holdWriter = false;
        TestSupport::pumpUntil ([this] { return ! controller().quota.inFlight; }, 10000);
    }
}

// The writer finishes the take at any moment of a tick, while the DAW's next export has already
// begun: whatever the timing, the take's own line comes first, then the export that was not
// recorded, with the reason that decided.
TEST_F (UnrecordedExport, AnExportIsToldAfterItsTakeWhenTheWriterFinishesDuringATick)
{
    std::atomic<bool> holdWriter { false };
    engine().onSyncForTesting = [&holdWriter]
    {
        while (holdWriter.load())
            std::this_thread::sleep_for (std::chrono::microseconds (50));
    };

    for (int round = 0; round < 40; ++round)
    {
        SCOPED_TRACE (round);
        controller().timerCallback();
        ASSERT_TRUE (TestSupport::pumpUntil ([this] {
            controller().timerCallback();
            return engine().backgroundArmed.load();
        }, 20000));
        exportLog().deleteFile();

        holdWriter = true;
        exportOneBlock();
        ASSERT_EQ (engine().state.load(), CaptureEngine::stopping);
        exportOneBlock();

        // Ticks run back to back while the writer goes on.
        holdWriter = false;

        while (engine().state.load() == CaptureEngine::stopping)
            controller().timerCallback();

        for (int i = 0; i < 3; ++i)
            controller().timerCallback();

        ASSERT_EQ (logMessages().joinIntoString ("\n"), takeThenAnExportOfAStemExport);

        // The stem-export hold ends once the DAW has rendered nothing for a while.
        controller().settleMs = 0;
        ASSERT_TRUE (TestSupport::pumpUntil ([this] {
            controller().timerCallback();
            return engine().backgroundArmed.load();
        }, 20000));
        controller().settleMs = 3000;
    }

    engine().onSyncForTesting = nullptr;
}
