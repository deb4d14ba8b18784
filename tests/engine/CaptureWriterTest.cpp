#include "EngineDriver.h"
#include "engine/TakeRepair.h"
#include "engine/WavLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <sched.h>
#include <set>
#include <unistd.h>
#include <sys/resource.h>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr auto none = CaptureEngine::noPosition;
constexpr float lsb = 1.0f / 8388608.0f;
constexpr juce::int64 sixteenth = 6000; // at 120 bpm and 48 kHz
constexpr juce::int64 tenSeconds = 480000; // on a beat

std::set<pid_t> threadIds()
{
    std::set<pid_t> ids;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        ids.insert ((pid_t) task.getFileName().getIntValue());

    return ids;
}

juce::String threadName (pid_t tid)
{
    return juce::File ("/proc/self/task/" + juce::String (tid) + "/comm").loadFileAsString().trim();
}

// The one thread that `construct` started and that kept the name of this thread (the capture
// writer, whose 22-character name the kernel refuses); 0 when there is not exactly one.
template <typename Construct>
pid_t unnamedThreadStartedBy (Construct&& construct)
{
    const auto before = threadIds();
    construct();
    const auto inherited = threadName ((pid_t) ::gettid());
    std::vector<pid_t> started;

    for (auto tid : threadIds())
        if (before.count (tid) == 0 && threadName (tid) == inherited)
            started.push_back (tid);

    return started.size() == 1 ? started.front() : 0;
}

class CaptureWriterTest : public IsolatedTest
{
protected:
    void TearDown() override
    {
        FileHandle::onSyncFolderForTesting = nullptr;
        FileHandle::onLockBusyForTesting = nullptr;
        IsolatedTest::TearDown();
    }

    // The file holds the fed samples from `startTrimmed` on (silence in front when it is negative),
    // to within one 24-bit step, as sox decodes it.
    static void expectFileHoldsFed (const juce::File& file, const EngineDriver& driver, juce::int64 startTrimmed, juce::int64 frames)
    {
        auto decoded = TestSupport::decodeWithSox (file);
        ASSERT_EQ (decoded.frames, frames);
        ASSERT_EQ (decoded.bits, 24);

        for (int ch = 0; ch < decoded.channels; ++ch)
        {
            for (juce::int64 i = 0; i < frames; ++i)
            {
                auto source = i + startTrimmed;
                auto expected = source < 0 ? 0.0f : driver.fed[(size_t) ch][(size_t) source];
                ASSERT_NEAR (decoded.at (i, ch), expected, 1.5f * lsb) << "frame " << i << " channel " << ch;
            }
        }
    }

    // An export of 300 blocks, then a stopping block, with the writer held where it publishes the
    // take: the take stays stopping until the returned lock is released.
    std::unique_ptr<juce::ScopedLock> stopWithTheWriterHeld (EngineDriver& driver)
    {
        engine.arm();
        driver.play (300, 512, 0, true, true);
        auto hold = std::make_unique<juce::ScopedLock> (engine.resultLock);
        driver.play (1, 512, 0, false, false);
        return hold;
    }

    CaptureEngine engine { 10.0 };
};

struct SnapCase
{
    const char* name;
    juce::int64 samplesBeforeFirstMarker; // played without a position before the timeline starts
    juce::int64 afterSixteenth;           // first position, past the previous sixteenth note
    juce::int64 startTrimmed;
    juce::int64 firstSegmentSample;
};

class SnapToGrid : public CaptureWriterTest, public ::testing::WithParamInterface<SnapCase>
{
};
} // namespace

TEST_P (SnapToGrid, TheTakeStartsAtTheFirstMarkerOrThePreviousSixteenth)
{
    const auto& c = GetParam();
    engine.alignToTimeline = true;
    EngineDriver driver (engine, rate);
    engine.arm();

    if (c.samplesBeforeFirstMarker > 0)
    {
        auto tempoOnly = driver.blockInfo (none, true, false);
        tempoOnly.bpm = 120.0;
        driver.block ((int) c.samplesBeforeFirstMarker, tempoOnly);
    }

    const auto first = tenSeconds + c.afterSixteenth;
    driver.play (200, 480, first, true, false);
    driver.play (1, 480, 0, false, false);
    ASSERT_TRUE (driver.waitForFinish());

    auto result = engine.getResult();
    const auto captured = c.samplesBeforeFirstMarker + 200 * 480;
    EXPECT_EQ (result.startTrimmed, c.startTrimmed);
    ASSERT_EQ (result.timeline.size(), 1u);
    EXPECT_EQ (result.timeline[0].sample, c.firstSegmentSample);
    EXPECT_EQ (result.timeline[0].timeline, first);
    EXPECT_EQ (result.timelineStartSamples, first - c.firstSegmentSample);
    EXPECT_EQ (result.samples, captured - c.startTrimmed);
    expectFileHoldsFed (result.file, driver, c.startTrimmed, captured - c.startTrimmed);
}

INSTANTIATE_TEST_SUITE_P (Writer, SnapToGrid, ::testing::Values (
    SnapCase { "OnABeat", 0, 0, 0, 0 },
    // 25 ms after a sixteenth with 600 samples before the first marker: 600 samples of silence first.
    SnapCase { "SilenceInFront", 600, 1200, -600, 1200 },
    // 62.5 ms after a sixteenth: too far to snap; what came before the first marker is left out.
    SnapCase { "TooFarToSnap", 600, 3000, 600, 0 },
    SnapCase { "SnapWithinCapturedAudio", 2400, 1200, 1200, 1200 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (CaptureWriterTest, WithoutHostPositionsTheWriterWaitsNineSecondsThenWritesEverything)
{
    engine.alignToTimeline = true;
    EngineDriver driver (engine, rate);
    engine.arm();
    driver.play (800, 480, none, true, true); // 8 s, offline: nothing is lost while the writer waits
    juce::Thread::sleep (100);
    EXPECT_FALSE (engine.getResult().file.exists());
    EXPECT_EQ (engine.samplesCaptured.load(), 800 * 480);

    driver.play (300, 480, none, true, true);
    driver.play (1, 480, none, false, false);
    ASSERT_TRUE (driver.waitForFinish());

    auto result = engine.getResult();
    EXPECT_TRUE (result.timeline.empty());
    EXPECT_EQ (result.timelineStartSamples, none);
    EXPECT_TRUE (result.timelineComplete);
    EXPECT_EQ (result.blocksWithoutPosition, 1100);
    expectFileHoldsFed (result.file, driver, 0, 1100 * 480);
}

TEST_F (CaptureWriterTest, JumpsAddSegmentsUpTo512)
{
    EngineDriver driver (engine, rate);
    engine.arm();
    driver.play (100, 512, 0, true, true);
    driver.play (20, 512, 96000, true, true); // a jump after 51,200 samples

    for (int jump = 0; jump < 600; ++jump)
        driver.play (1, 512, 1000000 + jump * 10000, true, true);

    driver.play (1, 512, 0, false, false);
    ASSERT_TRUE (driver.waitForFinish());

    auto result = engine.getResult();
    EXPECT_EQ (result.timeline.size(), 512u);
    EXPECT_FALSE (result.timelineComplete);
    EXPECT_EQ (result.timeline[0].sample, 0);
    EXPECT_EQ (result.timeline[0].timeline, 0);
    EXPECT_EQ (result.timeline[1].sample, 100 * 512);
    EXPECT_EQ (result.timeline[1].timeline, 96000);
    EXPECT_EQ (engine.markerCount.load(), 602);
}

struct SkewCase
{
    juce::int64 skew;
    juce::int64 firstTimeline;
};

class PpqCorrection : public CaptureWriterTest, public ::testing::WithParamInterface<SkewCase>
{
};

// Near the start of the timeline a host may report a sample position that disagrees with its own
// musical position by a few samples; the marker follows the musical position within 2..2048.
TEST_P (PpqCorrection, TheFirstMarkerFollowsThePpqPositionOnlyWithinItsRange)
{
    const auto skew = GetParam().skew;
    EngineDriver driver (engine, rate);
    engine.arm();
    const juce::int64 start = 24000; // one beat in

    for (int i = 0; i < 50; ++i)
    {
        auto info = driver.blockInfo (start + i * 512, true, true);
        info.timeInSamples += skew;
        driver.block (512, info);
    }

    driver.play (1, 512, 0, false, false);
    ASSERT_TRUE (driver.waitForFinish());
    ASSERT_FALSE (engine.getResult().timeline.empty());
    EXPECT_EQ (engine.getResult().timeline[0].timeline, GetParam().firstTimeline);
}

INSTANTIATE_TEST_SUITE_P (Writer, PpqCorrection, ::testing::Values (
    SkewCase { 10, 24000 }, SkewCase { -10, 24000 }, SkewCase { 1, 24001 }, SkewCase { 3000, 27000 }));

TEST_F (CaptureWriterTest, AJumpInTheFirstSecondRestartsTheMarkersOnce)
{
    EngineDriver driver (engine, rate);
    engine.arm();
    driver.play (20, 512, 0, true, true);
    driver.play (20, 512, 96000, true, true);  // within the first second: the take's timeline restarts
    driver.play (20, 512, 200000, true, true); // the second early jump is a real one
    driver.play (1, 512, 0, false, false);
    ASSERT_TRUE (driver.waitForFinish());

    auto result = engine.getResult();
    ASSERT_EQ (result.timeline.size(), 2u);
    EXPECT_EQ (result.timeline[0].sample, 20 * 512);
    EXPECT_EQ (result.timeline[0].timeline, 96000);
    EXPECT_EQ (result.timeline[1].sample, 40 * 512);
    EXPECT_EQ (result.timeline[1].timeline, 200000);
}

TEST_F (CaptureWriterTest, RepeatedPreRollPositionsRestartTheMarkers)
{
    EngineDriver driver (engine, rate);
    engine.arm();

    for (int i = 0; i < 4; ++i)
        driver.block (512, driver.blockInfo (48000, true, true)); // the host repeats its position

    driver.play (100, 512, 48000, true, true);
    driver.play (1, 512, 0, false, false);
    ASSERT_TRUE (driver.waitForFinish());

    auto result = engine.getResult();
    ASSERT_EQ (result.timeline.size(), 1u);
    EXPECT_EQ (result.timeline[0].sample, 4 * 512);
    EXPECT_EQ (result.timeline[0].timeline, 48000);
}

TEST_F (CaptureWriterTest, TakesOfTheSameSecondGetNumberedNames)
{
    EngineDriver driver (engine, rate);
    juce::StringArray names;

    for (int take = 0; take < 3; ++take)
    {
        engine.arm();
        driver.play (10, 512, 0, true, true);
        driver.play (1, 512, 0, false, false);
        ASSERT_TRUE (driver.waitForFinish());
        names.add (engine.getResult().file.getFileName());
        engine.reset (false);
    }

    ASSERT_TRUE (names[0].startsWith ("Velmora Bounce 20"));
    auto stem = names[0].upToLastOccurrenceOf (".wav", false, false);

    // Three takes may straddle a second; those that share it are numbered "(2)", "(3)" with a space.
    for (int i = 1; i < names.size(); ++i)
    {
        if (names[i].startsWith (stem))
        {
            EXPECT_EQ (names[i], stem + " (" + juce::String (i + 1) + ").wav");
        }
    }

    EXPECT_EQ (CaptureEngine::capturesFolder().getNumberOfChildFiles (juce::File::findFiles, "*.wav"), 3);
}

TEST_F (CaptureWriterTest, ATargetFileIsReplacedAndAShortTakeIsWrittenInFull)
{
    auto target = root.getChildFile ("Stems 1f").getChildFile ("slot-3.wav");
    target.create();
    target.replaceWithText ("old content");
    engine.setTargetFile (target);
    EngineDriver driver (engine, rate);
    engine.arm();
    driver.play (50, 480, 0, true, false); // half a second
    driver.play (1, 480, 0, false, false);
    ASSERT_TRUE (driver.waitForFinish());

    EXPECT_EQ (engine.getResult().file, target);
    expectFileHoldsFed (target, driver, 0, 50 * 480);
    EXPECT_EQ (TestSupport::soxi (target, "-r"), "48000");
}

TEST_F (CaptureWriterTest, ResetDeletesOnlyAFinishedTake)
{
    EngineDriver driver (engine, rate);
    engine.arm();
    driver.play (10, 512, 0, true, true);
    engine.reset (true);
    EXPECT_EQ (engine.state.load(), CaptureEngine::capturing);

    driver.play (1, 512, 0, false, false);
    ASSERT_TRUE (driver.waitForFinish());
    auto file = engine.getResult().file;
    ASSERT_TRUE (file.existsAsFile());

    engine.arm(); // arming again keeps the finished file
    EXPECT_TRUE (file.existsAsFile());
    engine.disarm();
    engine.state = CaptureEngine::finished;
    engine.reset (true);
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (engine.state.load(), CaptureEngine::idle);
}

// Another instance's take that took the finished take's name (deleted and made again, as a take of
// the same second would be) is never deleted in its place, whether it is still being written or not.
TEST_F (CaptureWriterTest, ResetLeavesAFileThatTookTheTakesName)
{
    for (bool stillWritten : { false, true })
    {
        SCOPED_TRACE (stillWritten ? "still being written" : "finished");
        EngineDriver driver (engine, rate);
        engine.arm();
        driver.play (10, 512, 0, true, true);
        driver.play (1, 512, 0, false, false);
        ASSERT_TRUE (driver.waitForFinish());
        const auto file = engine.getResult().file;
        const auto path = file.getFullPathName().toStdString();

        // Kept open, so the newcomer can't be given the old file's inode.
        auto old = FileHandle::openExisting (path);
        ASSERT_TRUE (old.isValid());
        ASSERT_TRUE (file.deleteFile());
        auto newcomer = FileHandle::createLocked (path);
        ASSERT_TRUE (newcomer.isValid());
        ASSERT_TRUE (newcomer.writeAt (0, "newcomer", 8));

        if (! stillWritten)
            newcomer.close();

        engine.reset (true);
        EXPECT_EQ (file.loadFileAsString(), "newcomer");
        EXPECT_EQ (engine.state.load(), CaptureEngine::idle);
        newcomer.close();
        file.deleteFile();
    }
}

TEST_F (CaptureWriterTest, AFolderThatCannotBeCreatedFailsTheTake)
{
    // A file where the captures folder's parent should be.
    dataHome.getChildFile ("Velmora Bounce").replaceWithText ("in the way");
    EngineDriver driver (engine, rate);
    engine.arm();
    driver.play (10, 512, 0, true, true);
    driver.play (1, 512, 0, false, false);
    ASSERT_TRUE (driver.waitForFinish());

    EXPECT_EQ (engine.state.load(), CaptureEngine::failed);
    EXPECT_EQ (engine.getResult().error, "Couldn't create the file in " + CaptureEngine::capturesFolder().getFullPathName());

    // The next take starts afresh once the folder can be made.
    dataHome.getChildFile ("Velmora Bounce").deleteFile();
    engine.arm();
    driver.play (10, 512, 0, true, true);
    driver.play (1, 512, 0, false, false);
    ASSERT_TRUE (driver.waitForFinish());
    EXPECT_EQ (engine.state.load(), CaptureEngine::finished);
    EXPECT_EQ (engine.getResult().samples, 10 * 512);
}

// A prepare that arrives while the writer is still finishing a take must not touch the FIFO under
// it: the new rate and channel count take effect once the take is complete.
TEST_F (CaptureWriterTest, PrepareWhileATakeIsFinishingWaitsForTheWriter)
{
    EngineDriver driver (engine, rate);
    auto holdResult = stopWithTheWriterHeld (driver);
    ASSERT_EQ (engine.state.load(), CaptureEngine::stopping);

    std::thread host ([this] { engine.prepare (44100.0, 1); });
    host.join(); // returns after its 2 s wait, the take still stopping
    EXPECT_EQ (engine.state.load(), CaptureEngine::stopping);
    EXPECT_EQ (engine.sampleRate.load(), rate);

    holdResult.reset();
    ASSERT_TRUE (driver.waitForFinish());
    auto result = engine.getResult();
    EXPECT_EQ (result.sampleRate, rate);
    EXPECT_EQ (result.channels, 2);
    expectFileHoldsFed (result.file, driver, 0, 300 * 512);
    EXPECT_EQ (engine.sampleRate.load(), 44100.0);
    EXPECT_EQ (engine.channels.load(), 1);
}

// Hosts prepare every plug-in again right after an export, one after the other. With the format
// unchanged the FIFO is left as it is, so a prepare does not wait for the take's last samples and its
// durability sync: the writer completes the take by itself.
TEST_F (CaptureWriterTest, PrepareWithTheSameFormatDoesNotWaitForTheWriter)
{
    EngineDriver driver (engine, rate);
    auto holdResult = stopWithTheWriterHeld (driver);
    ASSERT_EQ (engine.state.load(), CaptureEngine::stopping);

    std::atomic<bool> prepared { false };
    std::thread host ([&] {
        engine.prepare (rate, 2);
        prepared = true;
    });

    // A waiting prepare would take its two seconds: this one returns while the take is unfinished.
    const bool returned = TestSupport::pumpUntil ([&] { return prepared.load(); }, 1000);
    EXPECT_EQ (engine.state.load(), CaptureEngine::stopping);
    holdResult.reset();
    host.join();
    EXPECT_TRUE (returned);

    ASSERT_TRUE (driver.waitForFinish());
    auto result = engine.getResult();
    EXPECT_EQ (result.error, "");
    expectFileHoldsFed (result.file, driver, 0, 300 * 512);
    EXPECT_EQ (engine.sampleRate.load(), rate);
    EXPECT_EQ (engine.channels.load(), 2);
}

// A disk that fills up during the take: the take fails with a message instead of passing for a
// finished one with its end missing (the framework's writer does not notice its last buffer lost).
TEST_F (CaptureWriterTest, AFullDiskFailsTheTake)
{
    EngineDriver driver (engine, rate);
    auto record = [&] {
        engine.arm();
        driver.play (50, 480, 0, true, true);
        driver.play (1, 480, 0, false, false);
        return driver.waitForFinish();
    };

    ASSERT_TRUE (record());
    const auto fullSize = engine.getResult().file.getSize();
    engine.reset (true);

    // The disk fills up 1,000 bytes before the end: inside the writer's last buffer.
    rlimit saved {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit full = saved;
    full.rlim_cur = (rlim_t) (fullSize - 1000);
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &full), 0);

    const bool done = record();

    ::setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, previousHandler);

    ASSERT_TRUE (done);
    EXPECT_EQ (engine.state.load(), CaptureEngine::failed);
    EXPECT_TRUE (engine.getResult().error.startsWith ("Couldn't write the whole take to ")) << engine.getResult().error;
}

// A DAW killed in the middle of a take leaves the file as it is at that moment: the writer keeps its
// header current, so the file reads up to the last update, and the start-up repair finds the rest.
// While the writer holds the take, the repair (of another plug-in instance or process) leaves it be.
TEST_F (CaptureWriterTest, TheHeaderIsKeptCurrentWhileRecording)
{
    auto target = root.getChildFile ("Stems 1f").getChildFile ("slot-0.wav");
    engine.setTargetFile (target);
    EngineDriver driver (engine, rate);
    engine.arm();
    driver.play (400, 480, 0, true, false); // four seconds, in the FIFO at once

    // The writer starts after a second of audio and updates the header about once a second.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return TestSupport::soxi (target, "-s").getLargeIntValue() >= 48000; }, 10000));
    EXPECT_EQ (TakeRepair::repair (target), TakeRepair::Outcome::busy);

    // What a crash right now would leave: the file as it is, read after the repair.
    auto left = root.getChildFile ("left by a crash.wav");
    ASSERT_TRUE (target.copyFileTo (left));
    const auto onDisk = (left.getSize() - WavLayout::read (left).dataOffset - 8) / 6;
    EXPECT_NE (TakeRepair::repair (left), TakeRepair::Outcome::busy);
    EXPECT_EQ (TestSupport::soxi (left, "-s").getLargeIntValue(), onDisk);

    driver.play (1, 480, 0, false, false);
    ASSERT_TRUE (driver.waitForFinish());
    expectFileHoldsFed (target, driver, 0, 400 * 480);
    EXPECT_EQ (TakeRepair::repair (target), TakeRepair::Outcome::intact);
}

// Two engines that start a take in the same second (two Bounce plug-ins of one session, or of two
// DAWs) each get a file of their own.
TEST_F (CaptureWriterTest, TakeNamesAreCreatedExclusively)
{
    constexpr int engines = 8;
    const auto folder = root.getChildFile ("takes");
    ASSERT_TRUE (folder.createDirectory());
    std::atomic<int> ready { 0 };
    std::vector<juce::File> files ((size_t) engines);
    std::vector<std::thread> threads;

    for (int i = 0; i < engines; ++i)
        threads.emplace_back ([&, i] {
            ++ready;
            while (ready.load() < engines)
                std::this_thread::yield();
            files[(size_t) i] = CaptureEngine::createTakeFile (folder, "Velmora Bounce 2026-01-01 10-00-00").first;
        });

    for (auto& t : threads)
        t.join();

    juce::StringArray names;

    for (const auto& file : files)
        names.addIfNotAlreadyThere (file.getFileName());

    EXPECT_EQ (names.size(), engines);
    EXPECT_TRUE (names.contains ("Velmora Bounce 2026-01-01 10-00-00.wav"));

    for (int n = 2; n <= engines; ++n)
        EXPECT_TRUE (names.contains ("Velmora Bounce 2026-01-01 10-00-00 (" + juce::String (n) + ").wav")) << n;
}

// A stem's target replaces an older file of its name, but never a file that another writer is still
// writing: that recording fails instead.
TEST_F (CaptureWriterTest, ATargetThatAnotherWriterHoldsIsNotReplaced)
{
    auto target = root.getChildFile ("Stems 1f").getChildFile ("slot-3.wav");
    ASSERT_TRUE (target.getParentDirectory().createDirectory());
    ASSERT_TRUE (target.replaceWithText ("being written"));
    auto other = FileHandle::openExisting (target.getFullPathName().toStdString());
    ASSERT_TRUE (other.tryLock());

    engine.setTargetFile (target);
    EngineDriver driver (engine, rate);
    engine.arm();
    driver.play (10, 480, 0, true, false);
    driver.play (1, 480, 0, false, false);
    ASSERT_TRUE (driver.waitForFinish());

    EXPECT_EQ (engine.state.load(), CaptureEngine::failed);
    EXPECT_EQ (target.loadFileAsString(), "being written");
}

// A new take is locked from the moment its name exists: another engine with the same name in mind,
// or a start-up repair, never finds it unlocked. Nothing of the way it is made stays behind.
TEST_F (CaptureWriterTest, ANewTakeFileIsLockedFromItsCreation)
{
    const auto folder = root.getChildFile ("takes");
    ASSERT_TRUE (folder.createDirectory());

    auto created = CaptureEngine::createTakeFile (folder, "Velmora Bounce 2026-01-01 10-00-00");
    ASSERT_TRUE (created.second.isValid());
    EXPECT_FALSE (FileHandle::openExisting (created.first.getFullPathName().toStdString()).tryLock());
    EXPECT_EQ (TakeRepair::repair (created.first), TakeRepair::Outcome::busy);

    // Hidden ones too.
    const auto everything = folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*");;
    ASSERT_EQ (everything.size(), 1);
    EXPECT_EQ (everything[0], created.first);
}

// An older file of a stem's name that the start-up repair holds for a moment is replaced once the
// repair lets go; the take is not failed for it.
TEST_F (CaptureWriterTest, ATargetThatARepairHoldsForAMomentIsReplaced)
{
    auto target = root.getChildFile ("Stems 1f").getChildFile ("slot-3.wav");
    ASSERT_TRUE (target.getParentDirectory().createDirectory());
    ASSERT_TRUE (target.replaceWithText ("old take"));
    auto repair = FileHandle::openExisting (target.getFullPathName().toStdString());
    ASSERT_TRUE (repair.tryLock());
    std::atomic<int> busy { 0 };

    // The repair finishes as soon as the writer has found its lock held.
    FileHandle::onLockBusyForTesting = [&] {
        if (busy++ == 0)
            repair.close();
    };

    engine.setTargetFile (target);
    EngineDriver driver (engine, rate);
    engine.arm();
    driver.play (10, 480, 0, true, false);
    driver.play (1, 480, 0, false, false);
    const bool done = driver.waitForFinish();
    FileHandle::onLockBusyForTesting = nullptr;

    ASSERT_TRUE (done);
    EXPECT_GE (busy.load(), 1);
    EXPECT_EQ (engine.state.load(), CaptureEngine::finished) << engine.getResult().error;
    expectFileHoldsFed (target, driver, 0, 10 * 480);
}

// A member that moves to another slot right after its engine created the stem's file (the writer
// thread has the name, the message thread moves it): the take is written into the file it is
// named by, whole.
TEST_F (CaptureWriterTest, ATakeMovedRightAfterItsFileIsCreatedIsWrittenUnderItsNewName)
{
    auto from = root.getChildFile ("Stems 1f").getChildFile ("slot-3.wav");
    auto to = root.getChildFile ("Stems 1f").getChildFile ("slot-5.wav");
    std::atomic<bool> moved { false };
    engine.onTakeCreatedForTesting = [&] (const juce::File& file) { moved = file == from && engine.moveTake (from, to); };

    engine.setTargetFile (from);
    EngineDriver driver (engine, rate);
    engine.arm();
    driver.play (50, 480, 0, true, false);
    driver.play (1, 480, 0, false, false);
    ASSERT_TRUE (driver.waitForFinish());
    engine.onTakeCreatedForTesting = nullptr;

    ASSERT_TRUE (moved.load());
    EXPECT_EQ (engine.state.load(), CaptureEngine::finished) << engine.getResult().error;
    EXPECT_EQ (engine.getResult().file, to);
    EXPECT_FALSE (from.exists());
    expectFileHoldsFed (to, driver, 0, 50 * 480);
}

// A finished take moves only while it is still this engine's file: a newcomer that took the slot
// records under the old name, and its recording stays where it is, live or finished.
TEST_F (CaptureWriterTest, AFinishedTakeMovesOnlyWhileTheFileIsItsOwn)
{
    auto from = root.getChildFile ("Stems 1f").getChildFile ("slot-3.wav");
    auto to = root.getChildFile ("Stems 1f").getChildFile ("slot-5.wav");
    engine.setTargetFile (from);
    EngineDriver driver (engine, rate);
    engine.arm();
    driver.play (10, 480, 0, true, false);
    driver.play (1, 480, 0, false, false);
    ASSERT_TRUE (driver.waitForFinish());

    // The newcomer replaced the finished take and is recording.
    auto newcomer = FileHandle::createReplacing (from.getFullPathName().toStdString(), 0);
    ASSERT_TRUE (newcomer.isValid());
    ASSERT_TRUE (newcomer.writeAt (0, "live", 4));

    EXPECT_FALSE (engine.moveTake (from, to));
    EXPECT_EQ (from.loadFileAsString(), "live");
    EXPECT_FALSE (to.exists());

    // Finished, it is still not this engine's take.
    newcomer.close();
    engine.moveTake (from, to);
    EXPECT_EQ (from.loadFileAsString(), "live");
    EXPECT_FALSE (to.exists());
}

// The entries a take adds are made durable: the new stems folder's in its parent, the take's in
// its folder, a moved take's new name. A folder that can't be synced fails the take as a disk
// that can't be written would.
TEST_F (CaptureWriterTest, FolderEntriesOfATakeAreSyncedAndAFailedSyncFailsTheTake)
{
    const auto stems = captures().getChildFile ("Stems 1f");
    ASSERT_TRUE (captures().createDirectory());
    std::vector<std::string> synced;
    std::mutex syncedLock;
    std::atomic<bool> failSyncs { false };

    FileHandle::onSyncFolderForTesting = [&] (const std::string& folder) {
        const std::lock_guard<std::mutex> guard (syncedLock);
        synced.push_back (folder);
        return ! failSyncs.load();
    };

    auto syncsOf = [&] (const juce::File& folder) {
        const std::lock_guard<std::mutex> guard (syncedLock);
        return std::count (synced.begin(), synced.end(), folder.getFullPathName().toStdString());
    };

    EngineDriver driver (engine, rate);
    auto record = [&] (const juce::File& target) {
        engine.reset (false);
        engine.setTargetFile (target);
        engine.arm();
        driver.play (10, 480, 0, true, false);
        driver.play (1, 480, 0, false, false);
        return driver.waitForFinish();
    };

    ASSERT_TRUE (record (stems.getChildFile ("slot-3.wav")));
    EXPECT_EQ (engine.state.load(), CaptureEngine::finished);
    EXPECT_GE (syncsOf (captures()), 1);
    EXPECT_GE (syncsOf (stems), 1);

    const auto before = syncsOf (stems);
    ASSERT_TRUE (engine.moveTake (stems.getChildFile ("slot-3.wav"), stems.getChildFile ("slot-4.wav")));
    EXPECT_GT (syncsOf (stems), before);

    failSyncs = true;
    ASSERT_TRUE (record (stems.getChildFile ("slot-5.wav")));
    EXPECT_EQ (engine.state.load(), CaptureEngine::failed);
    EXPECT_TRUE (engine.getResult().error.startsWith ("Couldn't write the whole take to ")) << engine.getResult().error;

    // A finished take whose move can't be made durable fails too.
    failSyncs = false;
    ASSERT_TRUE (record (stems.getChildFile ("slot-6.wav")));
    ASSERT_EQ (engine.state.load(), CaptureEngine::finished);
    failSyncs = true;
    EXPECT_TRUE (engine.moveTake (stems.getChildFile ("slot-6.wav"), stems.getChildFile ("slot-7.wav")));
    EXPECT_EQ (engine.state.load(), CaptureEngine::failed);
    EXPECT_EQ (engine.getResult().file, stems.getChildFile ("slot-7.wav"));
    EXPECT_TRUE (engine.getResult().error.startsWith ("Couldn't write the whole take to ")) << engine.getResult().error;

    FileHandle::onSyncFolderForTesting = nullptr;
}

// The host closes the session while the writer makes a finished export durable on a slow disk. The
// engine's destructor waits for the writer however long the sync takes (a writer killed by force
// takes the host down), and the writer skips what is left of its durability syncs once told.
TEST_F (CaptureWriterTest, DestroyingTheEngineWaitsForASlowSyncAndSkipsTheRest)
{
    auto slow = std::make_unique<CaptureEngine> (10.0);
    std::atomic<int> syncs { 0 };
    std::atomic<bool> diskDone { false }, destroyed { false };
    slow->onSyncForTesting = [&] {
        ++syncs;
        while (! diskDone.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };

    {
        EngineDriver driver (*slow, rate);
        slow->arm();
        driver.play (100, 480, 0, true, true);
        driver.play (1, 480, 0, false, false);
    }

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return syncs.load() == 1; }, 10000));
    const auto takes = CaptureEngine::capturesFolder().findChildFiles (juce::File::findFiles, false, "*.wav");
    ASSERT_EQ (takes.size(), 1);

    std::thread host ([&] {
        slow.reset();
        destroyed = true;
    });

    // Longer than the 4 seconds after which the writer used to be killed.
    const bool returnedDuringTheSync = TestSupport::pumpUntil ([&] { return destroyed.load(); }, 4500);
    diskDone = true;
    host.join();

    EXPECT_FALSE (returnedDuringTheSync);
    EXPECT_EQ (syncs.load(), 1) << "the folder sync is skipped once the engine is being destroyed";
    EXPECT_EQ (TestSupport::soxi (takes[0], "-s").getLargeIntValue(), 100 * 480) << "the header was right before the sync";
}

// A writer thread that cannot be started (the system is out of threads) fails the take at once with
// the reason, and the render never waits for it; every take after that starts a writer again.
TEST_F (CaptureWriterTest, AWriterThatCannotStartFailsTheTakeAndTheNextTakeStartsOne)
{
    // The engine's own start and the one that background arming tries again.
    CaptureEngine::refusedWriterStartsForTesting = 2;
    auto unlucky = std::make_unique<CaptureEngine> (10.0);
    EngineDriver driver (*unlucky, rate);
    unlucky->setBackgroundArmed (true);

    // An export: the first block fails the take, nothing waits for room in a FIFO nobody reads.
    driver.play (1, 480, 0, true, true);
    EXPECT_EQ (unlucky->state.load(), CaptureEngine::failed);
    EXPECT_EQ (unlucky->getResult().error, "Couldn't start the recording thread");
    driver.play (3000, 480, 480, true, true);
    EXPECT_EQ (unlucky->fifoWaitMicroseconds.load(), 0);
    EXPECT_EQ (unlucky->state.load(), CaptureEngine::failed);
    driver.play (1, 480, 0, false, false);

    // An arm whose writer start is refused once more fails at once.
    CaptureEngine::refusedWriterStartsForTesting = 1;
    unlucky->arm();
    EXPECT_EQ (unlucky->state.load(), CaptureEngine::failed);
    EXPECT_EQ (unlucky->getResult().error, "Couldn't start the recording thread");

    // The take is handled; a writer starts for the next one.
    unlucky->reset (true);
    EXPECT_EQ (unlucky->state.load(), CaptureEngine::idle);
    driver.play (100, 480, 0, true, true);
    driver.play (1, 480, 0, false, false);
    ASSERT_TRUE (driver.waitForFinish());
    EXPECT_EQ (unlucky->getResult().error, "");
    EXPECT_EQ (unlucky->getResult().samples, 100 * 480);
    CaptureEngine::refusedWriterStartsForTesting = 0;
}

// A writer that fails in the middle of a take (anything its run throws) fails that take with the
// reason instead of ending quietly and leaving the engine stopping for ever.
TEST_F (CaptureWriterTest, AWriterThatFailsFailsItsTakeAndTheNextTakeStartsAnother)
{
    EngineDriver driver (engine, rate);
    engine.arm();
    driver.play (150, 480, 0, true, true);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return CaptureEngine::capturesFolder().getNumberOfChildFiles (juce::File::findFiles) == 1; }, 10000));
    engine.throwInWriterForTesting = true;
    driver.play (50, 480, 150 * 480, true, true);

    ASSERT_TRUE (driver.waitForFinish());
    EXPECT_EQ (engine.state.load(), CaptureEngine::failed);
    const auto failedTake = engine.getResult();
    EXPECT_EQ (failedTake.error, "The recording thread stopped (injected failure)");
    ASSERT_TRUE (failedTake.file.existsAsFile()) << "what was written stays on disk";
    EXPECT_EQ (TestSupport::soxi (failedTake.file, "-r"), "48000");
    driver.play (1, 480, 0, false, false);

    engine.arm();
    EXPECT_EQ (engine.state.load(), CaptureEngine::armed);
    driver.play (100, 480, 0, true, true);
    driver.play (1, 480, 0, false, false);
    ASSERT_TRUE (driver.waitForFinish());
    EXPECT_EQ (engine.getResult().error, "");
    expectFileHoldsFed (engine.getResult().file, driver, 0, 100 * 480);
}

// After an export the writer returns to the normal scheduling class, so the next take recorded in
// real time is never written from the batch class.
TEST_F (CaptureWriterTest, TheWriterLeavesTheBatchClassWhenAnExportEnds)
{
    std::unique_ptr<CaptureEngine> own;
    const auto writer = unnamedThreadStartedBy ([&] { own = std::make_unique<CaptureEngine> (10.0); });
    ASSERT_NE (writer, 0);
    auto& exporter = *own;
    EngineDriver driver (exporter, rate);
    exporter.arm();
    driver.play (150, 480, 0, true, true);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return sched_getscheduler (writer) == SCHED_BATCH; }, 10000));
    driver.play (1, 480, 0, false, false);
    ASSERT_TRUE (driver.waitForFinish());
    EXPECT_EQ (sched_getscheduler (writer), SCHED_OTHER);

    // A take in real time, while the writer waits for its first second.
    exporter.arm();
    driver.play (50, 480, 0, true, false);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return CaptureEngine::capturesFolder().getNumberOfChildFiles (juce::File::findFiles) == 2; }, 10000));
    EXPECT_EQ (sched_getscheduler (writer), SCHED_OTHER);
    driver.play (1, 480, 0, false, false);
    ASSERT_TRUE (driver.waitForFinish());
}

//==============================================================================
namespace
{
// Holds the writer at its next write to the take (a disk that stalls for a while) until the test
// opens it, and notes the writer's scheduling class at every write. Its state outlives the gate:
// the engine may still call the hook once the test has ended early.
class WriteGate
{
public:
    explicit WriteGate (CaptureEngine& engine)
    {
        engine.onWriteForTesting = [s = state] {
            s->lastClass = sched_getscheduler (0);
            std::unique_lock<std::mutex> lock (s->mutex);
            ++s->writes;
            s->changed.wait (lock, [&] { return s->open; });
        };
    }

    ~WriteGate() { open(); }

    void open()
    {
        {
            const std::lock_guard<std::mutex> lock (state->mutex);
            state->open = true;
        }

        state->changed.notify_all();
    }

    bool holding() const
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        return state->writes > 0 && ! state->open;
    }

    int lastClass() const { return state->lastClass.load(); }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        int writes = 0;
        bool open = false;
        std::atomic<int> lastClass { -1 };
    };

    std::shared_ptr<State> state = std::make_shared<State>();
};

struct HeldWriterCase
{
    const char* name;
    int writerStallMs;   // how long a writer that makes no progress is waited for
    int holdMs;          // how long the test holds it once the render waits (0: until audio is lost)
    bool whole;
};

class HeldWriter : public CaptureWriterTest, public ::testing::WithParamInterface<HeldWriterCase>
{
};
} // namespace

// An export renders into a 2-second FIFO while the writer is held at a write to the take (a disk
// that stalls). The render waits for it as long as it is held for less than the no-progress limit,
// also well past the two seconds after which it used to give up, and the take holds every sample;
// meanwhile the writer has left the batch class, which a busy machine starves first. Held past the
// limit, the render goes on without it and the take says that it lost audio.
TEST_P (HeldWriter, AnExportWaitsForAWriterThatIsHeldBackUntilItsNoProgressLimit)
{
    const auto& c = GetParam();
    CaptureEngine small (2.0);
    small.writerStallMs = c.writerStallMs;
    WriteGate gate (small);
    EngineDriver driver (small, rate);
    constexpr int blocks = 600;
    small.arm();

    std::thread render ([&] { driver.play (blocks, 512, 0, true, true); });
    struct Join
    {
        ~Join()
        {
            gate.open();

            if (thread.joinable())
                thread.join();
        }
        WriteGate& gate;
        std::thread& thread;
    } join { gate, render };

    // The render waits for the held writer, or has already given up on it: past the no-progress
    // limit it waits no longer, and a busy machine may run this thread only after that. With the
    // writer held, neither changes until the gate opens.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] {
        return gate.holding() && (small.renderWaitsForRoom.load() || small.droppedAudio.load());
    }, 20000));
    const auto waitingSince = juce::Time::getMillisecondCounter();
    TestSupport::pumpUntil ([&] {
        return small.droppedAudio.load()
            || (c.holdMs > 0 && juce::Time::getMillisecondCounter() - waitingSince >= (juce::uint32) c.holdMs);
    }, 20000);
    const auto heldMs = juce::Time::getMillisecondCounter() - waitingSince;
    gate.open();
    render.join();

    driver.play (1, 512, blocks * 512, false, false);
    ASSERT_TRUE (driver.waitForFinish());
    const auto result = small.getResult();
    EXPECT_EQ (result.error, "");
    EXPECT_EQ (result.droppedAudio, ! c.whole) << "held for " << heldMs << " ms";

    if (c.whole)
    {
        EXPECT_GE (heldMs, (juce::uint32) c.holdMs);
        expectFileHoldsFed (result.file, driver, 0, blocks * 512);
        EXPECT_EQ (gate.lastClass(), SCHED_OTHER) << "the render waited for a writer in the batch class";
    }
    else
    {
        // It waited for the writer for as long as the limit before it went on (less up to two
        // milliseconds: the limit is counted on a millisecond clock).
        EXPECT_GE (small.fifoWaitMicroseconds.load(), (juce::int64) (c.writerStallMs - 2) * 1000);
        EXPECT_LT (result.samples, blocks * 512);
        EXPECT_EQ (TestSupport::soxi (result.file, "-s").getLargeIntValue(), result.samples);
    }
}

INSTANTIATE_TEST_SUITE_P (CaptureWriterTest, HeldWriter, ::testing::Values (
    HeldWriterCase { "PastTheOldTwoSecondLimit", 30000, 3000, true },
    HeldWriterCase { "PastTheNoProgressLimit", 300, 0, false }),
    [] (const auto& info) { return std::string (info.param.name); });
