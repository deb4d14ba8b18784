#include "EngineDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr auto none = CaptureEngine::noPosition;

class CaptureEngineTest : public IsolatedTest
{
protected:
    // The engine goes before the test's folder: a writer that opens a take after that would make
    // the folder again, outside any test.
    void TearDown() override
    {
        owner.reset();
        IsolatedTest::TearDown();
    }

    std::unique_ptr<CaptureEngine> owner = std::make_unique<CaptureEngine> (10.0);
    CaptureEngine& engine = *owner;
};
} // namespace

TEST_F (CaptureEngineTest, BlocksBeforePrepareOrOfZeroLengthChangeNothing)
{
    juce::AudioBuffer<float> loud (2, 512);
    loud.clear();
    loud.setSample (0, 7, 0.9f);
    CaptureEngine::BlockInfo offline;
    offline.renderingOffline = true;
    engine.setBackgroundArmed (true);

    engine.process (loud, offline); // not prepared: no channels
    EXPECT_EQ (engine.takePeaks().first, 0.0f);
    EXPECT_EQ (engine.exportStarts.load(), 0);

    engine.prepare (rate, 2);
    juce::AudioBuffer<float> empty (2, 0);
    engine.process (empty, offline);
    EXPECT_EQ (engine.exportStarts.load(), 0);
    EXPECT_EQ (engine.state.load(), CaptureEngine::idle);
}

TEST_F (CaptureEngineTest, OfflineEdgeStartsABackgroundTakeAndItsFallStopsIt)
{
    EngineDriver driver (engine, rate);
    engine.setBackgroundArmed (true);

    driver.play (1, 512, 0, true, true);
    EXPECT_EQ (engine.state.load(), CaptureEngine::capturing);
    EXPECT_TRUE (engine.autoStarted.load());
    EXPECT_TRUE (engine.offline.load());
    EXPECT_EQ (engine.exportStarts.load(), 1);
    EXPECT_EQ (engine.offlineEdges.load(), 1);

    driver.play (200, 512, 512, true, true);
    driver.play (1, 512, 200 * 512, true, false);
    EXPECT_EQ (engine.state.load(), CaptureEngine::stopping);
    ASSERT_TRUE (driver.waitForFinish());
    EXPECT_EQ (engine.getResult().detectedBy, "offline flag");
}

TEST_F (CaptureEngineTest, OfflineRenderWithoutArmingOnlyCounts)
{
    EngineDriver driver (engine, rate);
    driver.play (10, 512, 0, true, true);

    EXPECT_EQ (engine.state.load(), CaptureEngine::idle);
    EXPECT_EQ (engine.exportStarts.load(), 1);
    EXPECT_EQ (engine.offlineEdges.load(), 1);
}

// Exports that follow each other under the flag, without a real-time block in between: the flag's
// fall, a prepare and a release each make the next block under the flag an export start of its own.
TEST_F (CaptureEngineTest, EachExportUnderTheFlagIsRecognisedWhateverComesBetween)
{
    EngineDriver driver (engine, rate);
    const std::function<void()> between[] = {
        [this] { engine.stopAutoStartedTake(); engine.rearmExportRecognition(); },   // the flag falls
        [this] { engine.prepare (rate, 2); },                                         // the host prepares
        [this] { engine.rearmExportRecognition(); },                                  // it releases
    };

    driver.play (10, 512, 0, true, true);
    int edges = 1;
    EXPECT_EQ (engine.offlineEdges.load(), edges);

    for (auto& step : between)
    {
        step();
        driver.play (10, 512, 0, true, true);
        EXPECT_EQ (engine.offlineEdges.load(), ++edges);
        EXPECT_EQ (engine.exportStarts.load(), edges);
    }

    // Without any of these, more blocks under the flag are the same export.
    driver.play (10, 512, 5120, true, true);
    EXPECT_EQ (engine.offlineEdges.load(), edges);
}

// A host raises its flag, renders a stopped pre-roll without positions, prepares again and renders
// the export: the take started by the pre-roll goes on through the prepare and holds the export, and
// the export is not counted as another one. A prepare with another format still ends it.
TEST_F (CaptureEngineTest, APrepareGoesThroughATakeOfAStoppedPreRoll)
{
    EngineDriver driver (engine, rate);
    engine.alignToTimeline = true;
    engine.setBackgroundArmed (true);

    driver.play (190, 512, none, false, true);
    ASSERT_EQ (engine.state.load(), CaptureEngine::capturing);
    EXPECT_TRUE (engine.takeInPreRoll.load());
    engine.prepare (rate, 2);
    EXPECT_EQ (engine.state.load(), CaptureEngine::capturing);

    driver.play (400, 512, 96000, true, true);
    EXPECT_FALSE (engine.takeInPreRoll.load());
    EXPECT_EQ (engine.exportStarts.load(), 1);
    EXPECT_EQ (engine.exportStartsAtStart.load(), 1);

    // Once the export runs, a prepare ends the take as before.
    engine.prepare (rate, 2);
    ASSERT_TRUE (driver.waitForFinish());
    auto result = engine.getResult();
    EXPECT_EQ (result.startTrimmed, 190 * 512);
    EXPECT_EQ (result.samples, 400 * 512);
    EXPECT_EQ (result.timelineStartSamples, 96000);
    engine.reset (true);

    // Another rate: the pre-roll's take ends (its FIFO cannot change under it).
    driver.play (1, 512, 0, false, false);
    driver.play (10, 512, none, false, true);
    ASSERT_EQ (engine.state.load(), CaptureEngine::capturing);
    engine.prepare (44100.0, 2);
    ASSERT_TRUE (driver.waitForFinish());
    EXPECT_EQ (engine.sampleRate.load(), 44100.0);
}

// The take's first block: its time is stamped before anyone can see the take capturing, so the
// controller's stall watch never measures a new take by the last block of an old one.
TEST_F (CaptureEngineTest, ATakeStartStampsItsBlockTimeBeforeItCaptures)
{
    EngineDriver driver (engine, rate);
    engine.setBackgroundArmed (true);
    engine.lastBlockMs = juce::Time::getMillisecondCounter() - 3600000;
    std::atomic<juce::uint32> seen { 0 };
    std::atomic<bool> stop { false };
    std::thread watcher ([&] {
        // The oldest block time seen together with a capturing state.
        while (! stop)
            if (engine.state.load() == CaptureEngine::capturing)
                if (const auto ms = engine.lastBlockMs.load(); seen == 0 || ms < seen)
                    seen = ms;
    });

    const auto before = juce::Time::getMillisecondCounter();
    driver.play (1, 4096, 0, true, true);

    while (seen == 0)
        std::this_thread::yield();

    stop = true;
    watcher.join();
    ASSERT_EQ (engine.state.load(), CaptureEngine::capturing);
    EXPECT_GE (seen.load(), before);
}

TEST_F (CaptureEngineTest, RealTimePlaybackDropsTheSpeculativeTakeWithoutAFile)
{
    EngineDriver driver (engine, rate);
    engine.setBackgroundArmed (true);

    driver.play (1, 512, 0, true, false);
    EXPECT_EQ (engine.state.load(), CaptureEngine::capturing);
    EXPECT_TRUE (engine.speculative.load());

    // 1,250 ms of wall time pass at real time before 2,500 ms of audio: real time, dropped.
    driver.play (120, 512, 512, true, false);
    EXPECT_EQ (engine.state.load(), CaptureEngine::idle);
    EXPECT_FALSE (engine.speculative.load());
    EXPECT_EQ (engine.speedDecisions.load(), 1);
    EXPECT_NEAR (engine.renderSpeed.load(), 1.0, 0.01);
    EXPECT_FALSE (engine.fasterThanRealtime.load());

    // Nothing more starts until playback stops and starts again.
    driver.play (50, 512, 121 * 512, true, false);
    EXPECT_EQ (engine.state.load(), CaptureEngine::idle);
    juce::Thread::sleep (100);
    EXPECT_FALSE (CaptureEngine::capturesFolder().exists() && CaptureEngine::capturesFolder().getNumberOfChildFiles (juce::File::findFiles) > 0);
}

TEST_F (CaptureEngineTest, TenTimesRealTimeConfirmsTheSpeculativeTake)
{
    EngineDriver driver (engine, rate);
    engine.setBackgroundArmed (true);

    // 2,500 ms of audio arrive in 250 ms of wall time.
    driver.play (234, 512, 0, true, false, 10.0);
    EXPECT_TRUE (engine.speculative.load());
    driver.play (1, 512, 234 * 512, true, false, 10.0);

    EXPECT_FALSE (engine.speculative.load());
    EXPECT_TRUE (engine.speedConfirmed.load());
    EXPECT_TRUE (engine.autoStarted.load());
    EXPECT_TRUE (engine.offline.load());
    EXPECT_EQ (engine.exportStarts.load(), 1);
    EXPECT_NEAR (engine.renderSpeed.load(), 10.0, 0.1);

    driver.play (100, 512, 235 * 512, true, false, 10.0);
    driver.play (1, 512, 0, false, false);
    ASSERT_TRUE (driver.waitForFinish());

    auto result = engine.getResult();
    EXPECT_EQ (result.detectedBy, "render speed");
    EXPECT_NEAR (result.renderSpeed, 10.0, 0.1);
    EXPECT_EQ (result.samples, 335 * 512);
}

TEST_F (CaptureEngineTest, APauseLongerThan250MsRestartsTheMeasurement)
{
    EngineDriver driver (engine, rate);
    driver.play (50, 512, 0, true, false, 10.0);
    driver.nowMs += 300.0;
    driver.play (200, 512, 50 * 512, true, false, 10.0);

    // Measured from the pause on, 2,500 ms of audio need 235 blocks: no decision yet.
    EXPECT_EQ (engine.speedDecisions.load(), 0);
    driver.play (40, 512, 250 * 512, true, false, 10.0);
    EXPECT_EQ (engine.speedDecisions.load(), 1);
}

// An export recognised by its speed pauses (a plug-in loading, a disk hiccup) and the render goes
// on: where the host's position goes on from decides whether it is the same export or a new one.
// Only a new one counts as an export start (the stem-export rule's evidence); the take keeps
// count of the pauses it went through.
TEST_F (CaptureEngineTest, AnExportThatPausesIsTheSameExportWhenItGoesOnWhereItStopped)
{
    struct Case
    {
        const char* name;
        bool positions;
        juce::int64 resumeAt;   // where the render goes on, from the export's start
        int exportStarts;
        int wentOn, unclear;
    };

    constexpr juce::int64 before = 300 * 512;

    for (auto& c : { Case { "goes on where it stopped", true, before, 1, 1, 0 },
                     // A host that renders the last block again.
                     Case { "goes on a block back", true, before - 512, 1, 1, 0 },
                     Case { "starts over", true, 0, 2, 0, 0 },
                     Case { "starts over with a pre-roll", true, -512, 2, 0, 0 },
                     Case { "no position to tell", false, before, 1, 0, 1 } })
    {
        SCOPED_TRACE (c.name);
        auto fresh = std::make_unique<CaptureEngine> (10.0);
        EngineDriver driver (*fresh, rate);
        fresh->setBackgroundArmed (true);
        const auto at = [&c] (juce::int64 position) { return c.positions ? 480000 + position : none; };

        driver.play (300, 512, at (0), true, false, 10.0);
        ASSERT_TRUE (fresh->speedConfirmed.load());
        ASSERT_EQ (fresh->exportStarts.load(), 1);

        driver.nowMs += 400.0;
        driver.play (300, 512, at (c.resumeAt), true, false, 10.0);
        EXPECT_EQ (fresh->speedDecisions.load(), 2);
        EXPECT_EQ (fresh->exportStarts.load(), c.exportStarts);
        EXPECT_EQ (fresh->lastDecisionAfterPause.load(),
                   c.wentOn > 0 ? CaptureEngine::wentOn : c.unclear > 0 ? CaptureEngine::unclear : CaptureEngine::noPause);

        driver.play (1, 512, none, false, false);
        ASSERT_TRUE (driver.waitForFinish());
        const auto result = fresh->getResult();
        EXPECT_EQ (result.samples, 600 * 512);
        EXPECT_EQ (result.pausesWentOn, c.wentOn);
        EXPECT_EQ (result.pausesUnclear, c.unclear);
    }
}

// A pause long enough for the stall watch to end the export's take: what the render then records
// when it goes on is a take of its own, which knows that it holds the rest of the export that the
// take before holds the start of (or, without positions, that nothing tells). Its start is logged
// with the values of the decision that confirmed it, not those of a later one.
TEST_F (CaptureEngineTest, ATakeThatBeginsWhenAPausedExportGoesOnKnowsWhatItContinues)
{
    struct Case
    {
        const char* name;
        bool positions;
        juce::int64 resumeAt;   // where the render goes on, from the export's start
        int afterPause;
        bool continuesFirst;    // its part before is the first take
    };

    constexpr juce::int64 before = 300 * 512;

    for (auto& c : { Case { "goes on where it stopped", true, before, CaptureEngine::wentOn, true },
                     Case { "goes on a block back", true, before - 512, CaptureEngine::wentOn, true },
                     Case { "starts over", true, 0, CaptureEngine::noPause, false },
                     Case { "no position to tell", false, before, CaptureEngine::unclear, true } })
    {
        SCOPED_TRACE (c.name);
        auto fresh = std::make_unique<CaptureEngine> (10.0);
        EngineDriver driver (*fresh, rate);
        fresh->setBackgroundArmed (true);
        const auto at = [&c] (juce::int64 position) { return c.positions ? 480000 + position : none; };

        driver.play (300, 512, at (0), true, false, 10.0);
        ASSERT_TRUE (fresh->speedConfirmed.load());
        // The stall watch ends the take while the DAW pauses.
        fresh->requestStop();
        ASSERT_TRUE (driver.waitForFinish());
        const auto first = fresh->getResult();
        EXPECT_EQ (first.afterPause, CaptureEngine::noPause);
        EXPECT_EQ (first.partBefore, 0);
        fresh->reset (false);

        driver.nowMs += 6000.0;
        driver.play (300, 512, at (c.resumeAt), true, false, 20.0);
        ASSERT_TRUE (fresh->speedConfirmed.load());
        fresh->requestStop();
        ASSERT_TRUE (driver.waitForFinish());
        const auto rest = fresh->getResult();
        EXPECT_EQ (rest.take, first.take + 1);
        EXPECT_EQ (rest.afterPause, c.afterPause);
        EXPECT_EQ (rest.partBefore, c.continuesFirst ? first.take : 0);
        EXPECT_NEAR (rest.decisionAtStart.speed, 20.0, 0.2);
        EXPECT_TRUE (rest.decisionAtStart.faster);
        EXPECT_EQ (rest.decisionAtStart.afterPause, c.afterPause);

        // A decision after the take began leaves its start's values as they were.
        driver.nowMs += 1000.0;
        driver.play (300, 512, at (c.resumeAt + 300 * 512), true, false, 40.0);
        EXPECT_NEAR (fresh->renderSpeed.load(), 40.0, 0.5);
        EXPECT_NEAR (fresh->getResult().decisionAtStart.speed, 20.0, 0.2);
    }
}

TEST_F (CaptureEngineTest, AUserTakeRunsWhileTheHostPlaysAndStopsWhenItStops)
{
    EngineDriver driver (engine, rate);
    engine.arm();
    driver.play (3, 512, none, false, false);
    EXPECT_EQ (engine.state.load(), CaptureEngine::armed);

    driver.play (100, 512, 0, true, false);
    EXPECT_EQ (engine.state.load(), CaptureEngine::capturing);
    EXPECT_FALSE (engine.autoStarted.load());

    driver.play (1, 512, 100 * 512, false, false);
    EXPECT_EQ (engine.state.load(), CaptureEngine::stopping);
    ASSERT_TRUE (driver.waitForFinish());
    EXPECT_EQ (engine.getResult().detectedBy, "arm");
    EXPECT_FALSE (engine.getResult().offline);
}

TEST_F (CaptureEngineTest, ControlOperationsFollowTheStateTable)
{
    engine.disarm();
    EXPECT_EQ (engine.state.load(), CaptureEngine::idle);
    engine.arm();
    EXPECT_EQ (engine.state.load(), CaptureEngine::armed);
    engine.requestStop(); // a capture that never started
    EXPECT_EQ (engine.state.load(), CaptureEngine::idle);
    engine.arm();
    engine.disarm();
    EXPECT_EQ (engine.state.load(), CaptureEngine::idle);

    engine.state = CaptureEngine::capturing;
    engine.arm(); // a running (not speculative) take is not taken over
    EXPECT_EQ (engine.state.load(), CaptureEngine::capturing);
    engine.speculative = true;
    engine.requestStop(); // nothing while speculative
    EXPECT_EQ (engine.state.load(), CaptureEngine::capturing);
    engine.arm(); // a speculative take counts as idle
    EXPECT_EQ (engine.state.load(), CaptureEngine::armed);
}

// The audio side changes the state only from the value it read at the start of the block, so an
// operation of another thread that lands in between is never overwritten.
TEST_F (CaptureEngineTest, ADisarmDuringTheBlockWinsOverTheTakeStart)
{
    EngineDriver driver (engine, rate);
    engine.arm();
    driver.beforeClockRead = [this] { engine.disarm(); };
    driver.play (1, 512, 0, true, false);
    driver.beforeClockRead = nullptr;

    EXPECT_EQ (engine.state.load(), CaptureEngine::idle);
    driver.play (5, 512, 512, true, false);
    EXPECT_EQ (engine.state.load(), CaptureEngine::idle);
}

TEST_F (CaptureEngineTest, AnArmDuringTheBlockWinsOverDroppingTheSpeculativeTake)
{
    EngineDriver driver (engine, rate);
    engine.setBackgroundArmed (true);
    driver.play (1, 512, 0, true, false);
    ASSERT_TRUE (engine.speculative.load());

    // The host stops: the speculative take is dropped in this block, but the user arms meanwhile.
    driver.beforeClockRead = [this] { engine.arm(); };
    driver.play (1, 512, 512, false, false);
    driver.beforeClockRead = nullptr;
    EXPECT_EQ (engine.state.load(), CaptureEngine::armed);
    EXPECT_FALSE (engine.speculative.load());

    driver.play (20, 512, 0, true, false);
    EXPECT_EQ (engine.state.load(), CaptureEngine::capturing);
    EXPECT_FALSE (engine.speculative.load());
}

// The DAW starts an export while the user arms: whichever wins, the take that runs keeps the flags
// its start gave it (an arm that loses changes nothing).
TEST_F (CaptureEngineTest, AnArmRacingAnExportStartLeavesTheTakeItsFlags)
{
    EngineDriver driver (engine, rate);
    engine.setBackgroundArmed (true);
    engine.onArmForTesting = [&] { driver.play (1, 512, 0, true, true); };
    engine.arm();
    engine.onArmForTesting = nullptr;

    EXPECT_EQ (engine.state.load(), CaptureEngine::capturing);
    EXPECT_TRUE (engine.autoStarted.load());
    EXPECT_TRUE (engine.offline.load());

    driver.play (20, 512, 512, true, true);
    driver.play (1, 512, 0, false, false);
    ASSERT_TRUE (driver.waitForFinish());
    EXPECT_EQ (engine.getResult().detectedBy, "offline flag");
    EXPECT_TRUE (engine.getResult().offline);
}

// The audio side confirms a speculative take as an export right while the user arms, who saw it
// still speculative: the confirmed take stays the export it has become, with its FIFO untouched.
TEST_F (CaptureEngineTest, AnArmRacingTheConfirmationOfASpeculativeTakeLeavesTheExport)
{
    EngineDriver driver (engine, rate);
    engine.setBackgroundArmed (true);
    driver.play (234, 512, 0, true, false, 10.0);
    ASSERT_TRUE (engine.speculative.load());
    const auto captured = engine.samplesCaptured.load();

    engine.onArmForTesting = [&] { driver.play (1, 512, 234 * 512, true, false, 10.0); };
    engine.arm();
    engine.onArmForTesting = nullptr;

    EXPECT_EQ (engine.state.load(), CaptureEngine::capturing);
    EXPECT_FALSE (engine.speculative.load());
    EXPECT_TRUE (engine.speedConfirmed.load());
    EXPECT_EQ (engine.samplesCaptured.load(), captured + 512) << "the export's samples stay in the FIFO";

    driver.play (100, 512, 235 * 512, true, false, 10.0);
    driver.play (1, 512, 0, false, false);
    ASSERT_TRUE (driver.waitForFinish());
    EXPECT_EQ (engine.getResult().detectedBy, "render speed");
    EXPECT_EQ (engine.getResult().samples, 335 * 512);
}

TEST_F (CaptureEngineTest, PeaksRiseUntilTakenAndClearedBuffersCountAsSilence)
{
    engine.prepare (rate, 2);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 3, -0.8f);
    buffer.setSample (1, 9, 0.25f);
    engine.process (buffer, {});

    auto [left, right] = engine.takePeaks();
    EXPECT_FLOAT_EQ (left, 0.8f);
    EXPECT_FLOAT_EQ (right, 0.25f);
    EXPECT_EQ (engine.takePeaks().first, 0.0f);

    buffer.clear(); // flagged as cleared
    engine.process (buffer, {});
    EXPECT_EQ (engine.takePeaks().first, 0.0f);
}

//==============================================================================
// The FIFO: in real time a full FIFO loses the block and says so; offline the audio thread waits.
TEST_F (CaptureEngineTest, AFullFifoDropsInRealTime)
{
    // Aligned to a timeline that never comes, the writer holds back the first 9 s: a 2 s FIFO fills.
    CaptureEngine small (2.0);
    small.alignToTimeline = true;
    EngineDriver driver (small, rate);
    small.arm();
    driver.play (300, 512, none, true, false);
    EXPECT_TRUE (small.droppedAudio.load());
    driver.play (1, 512, none, false, false);
    ASSERT_TRUE (driver.waitForFinish());

    auto result = small.getResult();
    EXPECT_TRUE (result.droppedAudio);
    EXPECT_EQ (result.samples, small.samplesCaptured.load());
    EXPECT_LT (result.samples, 300 * 512);
}

struct OfflineFifoCase
{
    const char* name;
    double fifoSeconds;
    int blockSize;
    int blocks;
};

class OfflineFifo : public CaptureEngineTest, public ::testing::WithParamInterface<OfflineFifoCase>
{
};

// However the FIFO compares with the host's blocks, an export waits for the writer and keeps every
// frame: the writer's batches never hold back the room a waiting block needs.
TEST_P (OfflineFifo, TheAudioThreadWaitsForRoomAndLosesNothing)
{
    const auto& c = GetParam();
    CaptureEngine small (c.fifoSeconds);
    EngineDriver driver (small, rate);
    small.arm();
    driver.play (c.blocks, c.blockSize, 0, true, true);
    driver.play (1, c.blockSize, (juce::int64) c.blocks * c.blockSize, false, false);
    ASSERT_TRUE (driver.waitForFinish());

    auto result = small.getResult();
    EXPECT_FALSE (result.droppedAudio);
    EXPECT_EQ (result.samples, (juce::int64) c.blocks * c.blockSize);
    EXPECT_EQ (TestSupport::decodeWithSox (result.file).frames, result.samples);
}

INSTANTIATE_TEST_SUITE_P (CaptureEngineTest, OfflineFifo,
                          ::testing::Values (OfflineFifoCase { "TwoSecondsOfSmallBlocks", 2.0, 512, 600 },
                                             // 72,000 samples: a block needs more than the FIFO holds
                                             // beside a whole batch of half a second
                                             OfflineFifoCase { "BlocksOfMoreThanTwoThirdsOfTheFifo", 1.5, 50000, 20 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (CaptureEngineTest, MonoInputGivesAOneChannelFifoAndTake)
{
    EngineDriver driver (engine, rate, 1);
    EXPECT_EQ (engine.channels.load(), 1);
    engine.arm();
    driver.play (100, 512, 0, true, true);
    driver.play (1, 512, 0, false, false);
    ASSERT_TRUE (driver.waitForFinish());
    EXPECT_EQ (TestSupport::soxi (engine.getResult().file, "-c"), "1");
}
