#include "road/RoadFixture.h"

#include <csignal>
#include <sys/resource.h>

// What real DAWs do around their exports, played call for call by the headless host on its render
// thread (flags, prepares, releases and blocks in the host's order) while the plug-ins' timers run:
// every export is recognised, captured whole, aligned with its stems and sent, sample for sample.
namespace
{
using Notice = BounceController::Notice;

constexpr juce::int64 exportLength = 6 * 48000;
constexpr juce::int64 preRollLength = 2 * 48000 + 256;   // about 2 seconds, not whole blocks
constexpr int preRollBlocks = (int) ((preRollLength + 511) / 512);   // of the fixture's 512-sample blocks

class HostBehaviour : public RoadTest
{
protected:
    // The tracks start `blocks` blocks into the next render, and `extra[i]` more for track i.
    void suspendTracks (int blocks, std::array<int, numStems> extra = {})
    {
        for (size_t i = 0; i < tracks.size(); ++i)
            tracks[i]->blocksToSkip = blocks + extra[i];
    }

    // The version's stems zip as the stand-in stored it, extracted by Python's zipfile (CRCs checked).
    juce::File unzipStemsOf (const FakeCloud::Version& version)
    {
        auto zip = root.getChildFile ("stems " + juce::String (version.number) + ".zip");
        EXPECT_TRUE (cloud.copyObjectTo (version.stemsObjectKey, zip));
        auto folder = root.getChildFile ("unzipped " + juce::String (version.number));
        auto answer = TestSupport::python ("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\nz.extractall(sys.argv[2])",
                                           { zip.getFullPathName(), folder.getFullPathName() });
        EXPECT_EQ (answer.exitCode, 0) << answer.output;
        // One folder, named after the version it went with (no window tells the numbers here).
        auto inside = folder.findChildFiles (juce::File::findDirectories, false);
        EXPECT_EQ (inside.size(), 1);
        EXPECT_EQ (inside[0].getFileName(), "Song v" + juce::String (version.number) + " stems");
        return inside.isEmpty() ? folder : inside[0];
    }

    // The version holds what the host rendered: the take from timeline position `takeStart` on,
    // `length` frames, and one stem per track laid on the take's timeline.
    void expectVersionHoldsTheExport (int number, juce::int64 takeStart, juce::int64 length, int stemCount = numStems)
    {
        auto versions = cloud.versions ("t1");
        ASSERT_GE ((int) versions.size(), number);
        const auto& version = versions[(size_t) number - 1];
        ASSERT_EQ (version.number, number);

        auto take = root.getChildFile ("stored take " + juce::String (number) + ".wav");
        ASSERT_TRUE (cloud.copyObjectTo (version.audioObjectKey, take));
        std::set<juce::int64> mix;
        for (auto f : allFrames())
            mix.insert (exportStart + f - takeStart);
        expectImpulsesOnly (take, mix, length);

        ASSERT_TRUE (version.stemsObjectKey.isNotEmpty());
        auto folder = unzipStemsOf (version);
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.wav").size(), stemCount);

        for (int i = 0; i < numStems; ++i)
        {
            auto wav = folder.getChildFile (stems[(size_t) i]->getStemName() + ".wav");

            if (! wav.existsAsFile())
                continue;

            std::set<juce::int64> own;
            for (auto f : framesOf (i))
                own.insert (exportStart + f - takeStart);
            expectImpulsesOnly (wav, own, length);
        }
    }

    // Signed in, linked, automatic sending on, and the plug-ins ready for the next export.
    bool readyForExports()
    {
        wire();
        signInAndLink();
        return waitUntilReady();
    }

    // One export as most hosts render it: flag up, the blocks (the tracks `lateBlocks` late, and
    // `extra[i]` more for track i), flag down, then the transport stopped in real time.
    void exportWithFlag (std::array<int, numStems> extra = {})
    {
        daw.runOnThread ([&] {
            daw.setNonRealtime (true);
            suspendTracks (lateBlocks, extra);
            daw.render (exportBlocks (exportLength));
            daw.setNonRealtime (false);
            stopTransport();
        });
    }

    // The export went out as version `number`, cut `cut` samples after exportStart, with its stems.
    void expectSentAs (int number, juce::int64 cut, int stemCount = numStems, int timeoutMs = 60000)
    {
        ASSERT_TRUE (waitForVersions ((size_t) number, timeoutMs)) << "notice " << (int) bounce->controller.notice;
        ASSERT_EQ (bounce->uploader.stage, Uploader::done) << bounce->uploader.error;
        expectVersionHoldsTheExport (number, exportStart + cut, exportLength - cut, stemCount);
    }

    bool waitForVersions (size_t count, int timeoutMs = 60000)
    {
        return TestSupport::pumpUntil ([&] { return cloud.versions ("t1").size() >= count && bounce->uploader.stage != Uploader::finalizing; },
                                       timeoutMs)
            && waitForUploadEnd();
    }
};

//==================================================================================================
// What the host does between two exports that follow each other without a real-time block.
enum class Between
{
    flagFalls,            // setNonRealtime (false), then (true) again
    prepareOnly,          // the flag stays up; the host prepares again
    flagFallsAndPrepare,  // both
    releaseAndPrepare     // flag down, release, prepare, flag up
};

struct BackToBackCase
{
    const char* name;
    Between between;
};

class BackToBack : public HostBehaviour, public ::testing::WithParamInterface<BackToBackCase>
{
protected:
    // What the host does between two exports (the flag already down when `flagDown`).
    void playBetween (Between between, bool flagDown = false)
    {
        if (between != Between::prepareOnly && ! flagDown)
            daw.setNonRealtime (false);

        if (between == Between::releaseAndPrepare)
            daw.release();

        if (between != Between::flagFalls)
            daw.prepareAgain();

        if (between != Between::prepareOnly)
            daw.setNonRealtime (true);
    }
};
} // namespace

// The DAW renders the mix and, right after it, a stem (or another range): the second export is
// recognised as an export of its own, so the first take is taken for what it is, part of a stem
// export, and nothing is sent.
TEST_P (BackToBack, TheNextExportIsRecognisedAndAStemPassIsNotSentAsTheMix)
{
    ASSERT_TRUE (readyForExports());
    const auto stemsFolder = StemsLink::stemsFolder (announcedId());
    const auto edgesBefore = bounce->capture.offlineEdges.load();

    daw.runOnThread ([&] {
        daw.setNonRealtime (true);
        suspendTracks (lateBlocks);
        daw.render (exportBlocks (exportLength));
        playBetween (GetParam().between);
        suspendTracks (lateBlocks);
        daw.render (exportBlocks (exportLength));
        daw.setNonRealtime (false);
        stopTransport();
    });

    EXPECT_EQ (bounce->capture.offlineEdges.load() - edgesBefore, 2);
    ASSERT_TRUE (waitForNotice (Notice::stemExport)) << "notice " << (int) bounce->controller.notice;
    EXPECT_EQ (uploadsStarted, 0);
    EXPECT_FALSE (bounce->capture.getResult().file.exists());
    EXPECT_FALSE (stemsFolder.exists());
}

// The first export was sent before the DAW starts the next one, still without a real-time block in
// between: the next one is recorded and sent as the following version, whole and aligned.
TEST_P (BackToBack, AnExportAfterASentOneIsRecordedAndSentToo)
{
    const auto between = GetParam().between;
    ASSERT_TRUE (readyForExports());

    daw.runOnThread ([&] {
        daw.setNonRealtime (true);
        suspendTracks (lateBlocks);
        daw.render (exportBlocks (exportLength));

        if (between != Between::prepareOnly)
            daw.setNonRealtime (false);
    });

    // A flag that stays up ends the first take through the stall watch. While it stays up the
    // export may go on after a pause: the host that only prepares tells it has ended by preparing
    // again (hosts do right after an export); until then the take is not sent.
    if (between == Between::prepareOnly)
    {
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return bounce->capture.state.load() == CaptureEngine::finished; }, 20000));
        daw.runOnThread ([&] { daw.prepareAgain(); });
    }

    ASSERT_TRUE (waitForVersions (3)) << "notice " << (int) bounce->controller.notice;
    ASSERT_EQ (bounce->uploader.stage, Uploader::done) << bounce->uploader.error;
    ASSERT_TRUE (waitUntilReady());

    daw.runOnThread ([&] {
        playBetween (between, true);
        suspendTracks (lateBlocks);
        daw.render (exportBlocks (exportLength));
        daw.setNonRealtime (false);
        stopTransport();
    });

    ASSERT_TRUE (waitForVersions (4)) << "notice " << (int) bounce->controller.notice << ", uploads " << uploadsStarted;
    ASSERT_EQ (bounce->uploader.stage, Uploader::done) << bounce->uploader.error;
    EXPECT_EQ (uploadsStarted, 2);
    expectVersionHoldsTheExport (3, exportStart + lateSamples, exportLength - lateSamples);
    expectVersionHoldsTheExport (4, exportStart + lateSamples, exportLength - lateSamples);
}

INSTANTIATE_TEST_SUITE_P (Road, BackToBack, ::testing::Values (
    BackToBackCase { "FlagFalls", Between::flagFalls },
    BackToBackCase { "PrepareOnly", Between::prepareOnly },
    BackToBackCase { "FlagFallsAndPrepare", Between::flagFallsAndPrepare },
    BackToBackCase { "ReleaseAndPrepare", Between::releaseAndPrepare }),
    [] (const auto& info) { return std::string (info.param.name); });

//==================================================================================================
namespace
{
struct PreRollCase
{
    const char* name;
    bool prepareAfterPreRoll;
    bool tempo;              // the export's positions carry ppq and tempo
    bool tracksInPreRoll;    // the tracks' plug-ins process the pre-roll too
};

class PreRoll : public HostBehaviour, public ::testing::WithParamInterface<PreRollCase>
{
};
} // namespace

// The DAW raises its flag, renders about 2 seconds stopped and without positions, may prepare again,
// then renders the export with positions (with or without ppq and tempo). The take holds the export
// from its first rendered sample, aligned with its stems: sample for sample what the host rendered.
TEST_P (PreRoll, TheExportAfterAStoppedPreRollIsCapturedWhole)
{
    const auto& c = GetParam();
    ASSERT_TRUE (readyForExports());

    TimelineScript positions = Timelines::continuous (rate, exportStart);

    if (! c.tempo)
        positions = [] (juce::int64 rendered, int) {
            HostPosition p;
            p.timeInSamples = exportStart + rendered;
            p.timeInSeconds = (double) (exportStart + rendered) / rate;
            p.playing = true;
            return p;
        };

    daw.runOnThread ([&] {
        daw.setNonRealtime (true);
        suspendTracks (c.tracksInPreRoll ? lateBlocks : preRollBlocks + lateBlocks);
        daw.render (exportBlocks (preRollLength, Timelines::stopped()));

        if (c.prepareAfterPreRoll)
            daw.prepareAgain();

        daw.render (exportBlocks (exportLength, positions));
        daw.setNonRealtime (false);
        stopTransport();
    });

    ASSERT_TRUE (waitForVersions (3)) << "notice " << (int) bounce->controller.notice;
    ASSERT_EQ (bounce->uploader.stage, Uploader::done) << bounce->uploader.error;
    EXPECT_EQ (uploadsStarted, 1);

    // Stems that started in the pre-roll start before the export: the take keeps all of it.
    const auto cut = c.tracksInPreRoll ? (juce::int64) 0 : lateSamples;
    expectVersionHoldsTheExport (3, exportStart + cut, exportLength - cut);
}

INSTANTIATE_TEST_SUITE_P (Road, PreRoll, ::testing::Values (
    PreRollCase { "ThenExportWithoutPpqOrTempo", false, false, false },
    PreRollCase { "ThenPrepareThenExport", true, true, false },
    PreRollCase { "ThenPrepareThenExportWithoutPpqOrTempo", true, false, false },
    PreRollCase { "WithTracksThenPrepareThenExport", true, false, true }),
    [] (const auto& info) { return std::string (info.param.name); });

//==================================================================================================
// The tracks' plug-ins start at different moments: the take starts with the earliest stem, and
// nothing that any plug-in rendered is dropped; later stems get silence in front on the timeline.
TEST_F (HostBehaviour, StemsStartingAtDifferentTimesAllTravelWhole)
{
    // Track 0 sounds before the other tracks' plug-ins start.
    earlyFrames = { lateSamples + 1000 };
    ASSERT_TRUE (readyForExports());

    exportWithFlag ({ 0, 4, 8 });

    ASSERT_NO_FATAL_FAILURE (expectSentAs (3, lateSamples));
}

// A Stems plug-in that reports its recording late (its timer held up on a busy machine) is waited
// for: its stem travels, and the take starts where the stems do.
TEST_F (HostBehaviour, AStemThatReportsLateIsWaitedFor)
{
    ASSERT_TRUE (readyForExports());
    stems[0]->stopTimer();
    exportWithFlag();

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return bounce->capture.state.load() != CaptureEngine::capturing; }, 10000));
    TestSupport::pump (1500);
    EXPECT_EQ (uploadsStarted, 0) << "sent without the late stem";
    stems[0]->startTimerHz (10);

    ASSERT_NO_FATAL_FAILURE (expectSentAs (3, lateSamples));
}

// A Stems plug-in that never reports (its timer never runs again) holds the take back no longer
// than the stems wait: the take goes with the stems that did report, and the log names the one
// left out, as not heard from.
TEST_F (HostBehaviour, AStemThatNeverReportsHoldsTheTakeBackOnlySoLong)
{
    ASSERT_TRUE (readyForExports());
    stems[0]->stopTimer();
    exportWithFlag();

    ASSERT_NO_FATAL_FAILURE (expectSentAs (3, lateSamples, 2, 30000));
    ASSERT_TRUE (sent.hasStems());
    EXPECT_EQ (sent.stems->stems.size(), 2u);
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return logHas ("left out the stem Drums: not heard from after 10 s"); }, 10000))
        << logMessages().joinIntoString ("\n");
}

// The disk fills up during an export: the take fails, the user is told once, the partial take and
// stems are deleted, and once there is room again the next export is recorded and sent.
TEST_F (HostBehaviour, AFullDiskFailsOneExportAndTheNextIsSent)
{
    ASSERT_TRUE (readyForExports());
    const auto stemsFolder = StemsLink::stemsFolder (announcedId());

    rlimit saved {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit full = saved;
    full.rlim_cur = 300000;   // a 6-second take needs 1.7 MB
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &full), 0);
    exportWithFlag();
    const bool failed = TestSupport::pumpUntil ([&] { return bounce->controller.notice == Notice::recordingFailed; }, 20000);
    ::setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, previousHandler);

    ASSERT_TRUE (failed) << "notice " << (int) bounce->controller.notice << ", state " << bounce->capture.state.load();
    EXPECT_TRUE (bounce->controller.noticeText().startsWith ("The bounce couldn't be recorded: Couldn't write the whole take to "))
        << bounce->controller.noticeText();
    EXPECT_FALSE (bounce->capture.getResult().file.exists());
    EXPECT_FALSE (stemsFolder.exists());
    ASSERT_TRUE (waitUntilReady());
    EXPECT_EQ (uploadsStarted, 0);

    exportWithFlag();
    ASSERT_NO_FATAL_FAILURE (expectSentAs (3, lateSamples));

    auto messages = logMessages().joinIntoString ("\n");
    EXPECT_EQ (messages.indexOf ("not sent automatically: The bounce couldn't be recorded: "),
               messages.lastIndexOf ("not sent automatically: The bounce couldn't be recorded: ")) << messages;
    EXPECT_TRUE (messages.contains ("not sent automatically: The bounce couldn't be recorded: ")) << messages;
}
