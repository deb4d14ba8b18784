#include "bounce/ControllerFixture.h"
#include "bounce/CutHold.h"

#include "engine/TakeTrimmer.h"

#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <thread>

using namespace StemsLink;

namespace
{
class StemsAlignment : public ControllerTest
{
protected:
    static constexpr juce::int64 start = 96000;

    // Aligns the take and waits until its cut, when one began, has ended.
    void align()
    {
        controller().alignStartWithStems();
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! controller().trimming(); }, 20000));
    }

    // A mono take whose stem starts 481 samples in: an odd byte count, so its start is cut by a
    // rewrite through "<name> trimmed.wav".
    Result takeToRewrite()
    {
        TakeSetup setup;
        setup.channels = 1;
        const auto take = finishTake (setup);
        addStem (0, "Bass", armTake(), CaptureStatus::finished, start + 481);
        return take;
    }

    static juce::File rewriteOf (const Result& take)
    {
        return take.file.getSiblingFile (take.file.getFileNameWithoutExtension() + " trimmed.wav");
    }

    // Starts the cut of the take's start and waits until the hold has stopped it on its worker.
    void startHeldCut (const CutHold& hold)
    {
        controller().alignStartWithStems();
        ASSERT_FALSE (hold.ranOnMessageThread.load()) << "the cut ran on the message thread";
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return hold.held.load(); }, 10000));
    }

    // The chunks of a RIFF file as Python walks them: "id:size" each, then the file size.
    static juce::String chunksOf (const juce::File& wav)
    {
        auto answer = TestSupport::python (R"(
import struct, sys, os
f = open(sys.argv[1], 'rb').read()
assert f[:4] == b'RIFF' and f[8:12] == b'WAVE'
at, chunks = 12, []
while at + 8 <= len(f):
    size = struct.unpack('<I', f[at + 4:at + 8])[0]
    chunks.append('%s:%d' % (f[at:at + 4].decode(), size))
    at += 8 + size + size % 2
print(' '.join(chunks), len(f))
)", { wav.getFullPathName() });
        EXPECT_EQ (answer.exitCode, 0) << answer.output;
        return answer.output.trim();
    }

    // Every frame of `after` equals the frame `cut` frames later in `before`, bit for bit.
    static void expectAudioFrom (const TestSupport::Decoded& after, const TestSupport::Decoded& before, juce::int64 cut)
    {
        ASSERT_EQ (after.frames, before.frames - cut);
        ASSERT_EQ (after.channels, before.channels);

        for (juce::int64 i = 0; i < after.frames; ++i)
            for (int ch = 0; ch < after.channels; ++ch)
                ASSERT_EQ (after.at (i, ch), before.at (i + cut, ch)) << "frame " << i;
    }
};
} // namespace

// Stems that start 480 samples after a 48 kHz stereo take, no tempo known: 2,880 bytes are cut in
// place. The old "data" header becomes a "JUNK" chunk over the dropped frames, a new "data" header
// follows them, and nothing else in the file changes.
TEST_F (StemsAlignment, AnEvenCutIsMadeInPlace)
{
    const auto take = finishTake ({});
    const auto before = TestSupport::decodeWithSox (take.file);
    const auto sizeBefore = take.file.getSize();
    const auto chunksBefore = chunksOf (take.file);
    ASSERT_EQ (chunksBefore, "JUNK:52 fmt :16 data:288000 " + juce::String (sizeBefore));
    // The stem's heartbeat is only this fresh: the slow checks above come before it.
    const auto id = armTake();
    addStem (3, "Drums", id, CaptureStatus::finished, start + 480);

    align();

    EXPECT_EQ (take.file.getSize(), sizeBefore);
    EXPECT_EQ (chunksOf (take.file), "JUNK:52 fmt :16 JUNK:2872 data:285120 " + juce::String (sizeBefore));
    EXPECT_EQ (TestSupport::soxi (take.file, "-s"), "47520");
    expectAudioFrom (TestSupport::decodeWithSox (take.file), before, 480);

    const auto r = engine().getResult();
    EXPECT_EQ (r.file, take.file);
    EXPECT_EQ (r.samples, 47520);
    EXPECT_DOUBLE_EQ (r.seconds, 0.99);
    EXPECT_EQ (r.startTrimmed, 480);
    ASSERT_EQ (r.timeline.size(), 1u);
    EXPECT_EQ (r.timeline[0].sample, 0);
    EXPECT_EQ (r.timeline[0].timeline, start + 480);
    EXPECT_EQ (r.timelineStartSamples, start + 480);
    EXPECT_DOUBLE_EQ (r.startSeconds, 2.01);

    // The export log says so at the next tick.
    bounce->autoSend = true;
    controller().timerCallback();
    EXPECT_TRUE (exportLog().loadFileAsString().contains (
        "  started the version where its stems start: 480 samples the DAW rendered before the bounce dropped\n"));
}

// A mono take cut by an odd number of frames can't hold a chunk over them: it is rewritten from
// the cut on and renamed over the take, leaving no temporary file behind.
TEST_F (StemsAlignment, AnOddCutInMonoIsRewritten)
{
    TakeSetup setup;
    setup.channels = 1;
    const auto take = finishTake (setup);
    const auto before = TestSupport::decodeWithSox (take.file);
    addStem (0, "Bass", armTake(), CaptureStatus::finished, start + 481);

    align();

    EXPECT_FALSE (take.file.getSiblingFile (take.file.getFileNameWithoutExtension() + " trimmed.wav").exists());
    EXPECT_EQ (TestSupport::soxi (take.file, "-b"), "24");
    EXPECT_EQ (TestSupport::soxi (take.file, "-c"), "1");
    EXPECT_EQ (TestSupport::soxi (take.file, "-s"), "47519");
    expectAudioFrom (TestSupport::decodeWithSox (take.file), before, 481);
    EXPECT_EQ (engine().getResult().samples, 47519);
    EXPECT_EQ (engine().getResult().startTrimmed, 481);
    EXPECT_EQ (engine().getResult().timelineStartSamples, start + 481);

    // The rewritten file is the engine's take now: discarding it deletes it.
    controller().discard();
    EXPECT_FALSE (take.file.exists());
}

// A preview that opened the take before its start was cut: an in-place cut writes the new "data"
// header inside the frames it drops, where the old reader would play it as audio (a full-scale
// click); a rewrite leaves the old reader on the file that is gone. Either way the preview plays
// the take as it is now, to its end and again from its start.
TEST_F (StemsAlignment, APreviewLoadedBeforeTheCutPlaysTheTakeAsItIsNow)
{
    struct Row { const char* name; int channels; juce::int64 cut; };
    const Row rows[] = { { "cut in place", 2, 480 }, { "rewritten", 1, 481 } };
    auto& preview = bounce->preview;
    constexpr int block = 480;
    preview.prepare (block, rate);

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        TakeSetup setup;
        setup.channels = row.channels;
        const auto take = finishTake (setup);
        addStem (0, "Bass", armTake(), CaptureStatus::finished, start + row.cut);
        preview.load (take.file);

        align();
        ASSERT_EQ (engine().getResult().startTrimmed, row.cut);
        const auto now = TestSupport::decodeWithSox (take.file);
        ASSERT_EQ (now.frames, 48000 - row.cut);

        for (int pass = 0; pass < 2; ++pass)
        {
            SCOPED_TRACE (pass == 0 ? "first play" : "played again from its end");
            preview.play();
            std::vector<float> heard;
            juce::AudioBuffer<float> buffer (2, block);

            while (! preview.atEnd() && heard.size() < 100000)
            {
                ASSERT_TRUE (preview.waitForReadAhead (block, 10000));
                preview.render (buffer);
                heard.insert (heard.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
            }

            preview.pause();
            ASSERT_GE (heard.size(), (size_t) now.frames);
            // The take is a ramp within a quarter of full scale: anything louder is not the take.
            const auto range = juce::FloatVectorOperations::findMinAndMax (heard.data(), (int) now.frames);
            EXPECT_TRUE (range.getStart() >= -0.25f && range.getEnd() <= 0.25f)
                << "a click: " << range.getStart() << " to " << range.getEnd();

            juce::int64 wrong = 0, firstWrong = -1;
            for (juce::int64 i = 0; i < now.frames; ++i)
                if (std::abs (heard[(size_t) i] - now.at (i, 0)) > 1.0e-6f && wrong++ == 0)
                    firstWrong = i;
            EXPECT_EQ (wrong, 0) << "frames unlike the take as it is now, the first at " << firstWrong;
        }

        preview.unload();
    }
}

// A full disk during the rewrite: the temporary file comes out short. The take stays exactly as
// it was, and so does its result.
TEST_F (StemsAlignment, ARewriteOnAFullDiskLeavesTheTake)
{
    TakeSetup setup;
    setup.channels = 1;
    setup.frames = 100000;
    const auto take = finishTake (setup);
    addStem (0, "Bass", armTake(), CaptureStatus::finished, start + 481);
    const auto before = bytesOf (take.file);

    // The temporary holds 481 frames (1,443 bytes) less than the take; the disk is full 1,000
    // bytes before its end, inside the writer's last buffer.
    rlimit saved {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit full = saved;
    full.rlim_cur = (rlim_t) (take.file.getSize() - 1443 - 1000);
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &full), 0);

    align();

    ::setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_TRUE (bytesOf (take.file) == before);
    EXPECT_FALSE (take.file.getSiblingFile (take.file.getFileNameWithoutExtension() + " trimmed.wav").exists());
    EXPECT_EQ (engine().getResult().samples, 100000);
    EXPECT_EQ (engine().getResult().startTrimmed, 0);
    EXPECT_EQ (engine().getResult().timelineStartSamples, start);
}

// The cases where the take keeps its start: it stays byte for byte, and its result unchanged.
TEST_F (StemsAlignment, NoCutWhereTheStemsDoNotCallForOne)
{
    struct Case
    {
        const char* name;
        juce::int64 stemStart;
        int status = CaptureStatus::finished;
        int stemRate = 48000;
        bool timelineComplete = true;
        juce::int64 frames = 48000;
        bool hasStem = true;
    };

    const Case cases[] = {
        { "stems 1.5 s later", start + 72000 },
        { "stems before the take", start - 100 },
        { "stems with the take", start },
        { "take without a complete timeline", start + 480, CaptureStatus::finished, 48000, false },
        { "stems at 44.1 kHz", start + 480, CaptureStatus::finished, 44100 },
        { "stem still recording", start + 480, CaptureStatus::recording },
        { "stem without a start", CaptureEngine::noPosition },
        { "cut as long as the take", start + 480, CaptureStatus::finished, 48000, true, 480 },
        { "no stems", start + 480, CaptureStatus::finished, 48000, true, 48000, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TakeSetup setup;
        setup.timelineComplete = c.timelineComplete;
        setup.frames = c.frames;
        const auto take = finishTake (setup);
        const auto id = armTake();

        if (c.hasStem)
            addStem (5, "Keys", id, c.status, c.stemStart, 48000, c.stemRate);

        const auto before = bytesOf (take.file);
        align();

        EXPECT_TRUE (bytesOf (take.file) == before);
        EXPECT_EQ (engine().getResult().samples, c.frames);
        EXPECT_EQ (engine().getResult().startTrimmed, 0);
        EXPECT_EQ (engine().getResult().timelineStartSamples, start);
        host().endTake();
    }
}

// At 120 bpm and 48 kHz a sixteenth note is 6,000 samples: stems starting up to 50 ms after a
// sixteenth line start the version on that line.
TEST_F (StemsAlignment, TheCutSnapsBackToASixteenthNoteWithin50Ms)
{
    struct Case
    {
        juce::int64 stemOffset;
        juce::int64 cut;
    };

    for (auto c : { Case { 6000 + 1000, 6000 }, Case { 6000 + 2400, 6000 }, Case { 6000 + 3000, 9000 }, Case { 1000, 0 } })
    {
        SCOPED_TRACE (c.stemOffset);
        TakeSetup setup;
        setup.bpm = 120.0;
        const auto take = finishTake (setup);
        addStem (1, "Vox", armTake(), CaptureStatus::finished, start + c.stemOffset);

        align();

        EXPECT_EQ (engine().getResult().startTrimmed, c.cut);
        EXPECT_EQ (engine().getResult().timelineStartSamples, start + c.cut);
        EXPECT_EQ (TestSupport::soxi (take.file, "-s"), juce::String (48000 - c.cut));

        if (c.cut > 0)
        {
            EXPECT_NEAR (engine().getResult().ppq[0], (double) (start + c.cut) / 24000.0, 1e-9);
        }

        host().endTake();
    }
}

// The earliest stem decides (nothing it rendered is cut; later ones get silence in front); a stem
// without a timeline start is ignored for it but still sent.
TEST_F (StemsAlignment, TheEarliestStemDecidesAndStemsWithoutAStartStillTravel)
{
    setTarget();
    const auto take = finishTake ({});
    const auto id = armTake();
    addStem (0, "Drums", id, CaptureStatus::finished, start + 200);
    addStem (1, "Bass", id, CaptureStatus::finished, CaptureEngine::noPosition);
    addStem (2, "Keys", id, CaptureStatus::finished, start + 480);

    align();
    EXPECT_EQ (engine().getResult().startTrimmed, 200);

    auto input = controller().stemsToSend (engine().getResult());
    ASSERT_TRUE (input.has_value());
    ASSERT_EQ (input->stems.size(), 3u);
    EXPECT_EQ (input->stems[0].name, "Bass");
    EXPECT_EQ (input->stems[0].timelineStart, CaptureEngine::noPosition);
}

// alignStartWithStems acts once per take, once it knows a usable stem: a call that comes before
// the stems are in (no usable stem yet) leaves the take to a later call.
TEST_F (StemsAlignment, EachTakeIsAlignedOnceItsStemsAreKnown)
{
    const auto take = finishTake ({});
    const auto id = armTake();
    align();

    addStem (0, "Drums", id, CaptureStatus::finished, start + 480);
    align();
    EXPECT_EQ (engine().getResult().startTrimmed, 480);

    // Aligned once: a later stem does not move the take again.
    addStem (1, "Bass", id, CaptureStatus::finished, start + 240);
    align();
    EXPECT_EQ (engine().getResult().startTrimmed, 480);

    // A new take is aligned again.
    finishTake ({});
    align();
    EXPECT_EQ (engine().getResult().startTrimmed, 240);
    align();
    EXPECT_EQ (engine().getResult().startTrimmed, 240);
}

// A take that was sent before any stem came is never cut afterwards: the uploader reads it.
TEST_F (StemsAlignment, ASentTakeIsNotCutByStemsThatComeLater)
{
    finishTake ({});
    const auto id = armTake();
    controller().send ({}, false);
    ASSERT_EQ (uploads.size(), 1u);

    addStem (0, "Drums", id, CaptureStatus::finished, start + 480);
    align();
    EXPECT_EQ (engine().getResult().startTrimmed, 0);
}

// The writer put silence before the first block: a cut shorter than that silence keeps the first
// segment where it is in the file, and the take's timeline start stays the position of its first
// sample.
TEST_F (StemsAlignment, ACutIntoSilenceInFrontKeepsTheTimelineStartOfTheFirstSample)
{
    TakeSetup setup;
    setup.silenceInFront = 1000;
    finishTake (setup);
    addStem (0, "Drums", armTake(), CaptureStatus::finished, start + 600);

    align();

    const auto r = engine().getResult();
    EXPECT_EQ (r.startTrimmed, 600);
    ASSERT_EQ (r.timeline.size(), 1u);
    EXPECT_EQ (r.timeline[0].sample, 400);
    EXPECT_EQ (r.timeline[0].timeline, start + 1000);
    EXPECT_EQ (r.timelineStartSamples, start + 600);
}

// What stemsToSend hands to the packager: the take's finished stems at its rate, in natural order
// of their names, with the timelines their complete reports hold, named after the track.
TEST_F (StemsAlignment, TheStemsToSendDescribeTheTakeAndItsFinishedStems)
{
    setTarget ("t1", 4);
    const auto take = finishTake ({});
    const auto id = armTake();
    const auto folder = stemsFolder (id);
    addStem (7, "Stem 10", id, CaptureStatus::finished, start + 10);
    addStem (8, "Stem 2", id, CaptureStatus::finished, start + 20);
    addStem (9, "Stem 3", id, CaptureStatus::finished, start + 30);
    addStem (10, "Empty", id, CaptureStatus::finished, start, 0);
    addStem (11, "Failed", id, CaptureStatus::failed, start);
    addStem (12, "Other take", id + 2, CaptureStatus::finished, start);

    folder.createDirectory();
    folder.getChildFile ("slot-7.json").replaceWithText (
        R"({"timelineComplete": true, "timeline": [[0, 96010, 4.0], [1000, 200000, null], [5], "x", [2000, 300000]]})");
    folder.getChildFile ("slot-8.json").replaceWithText (R"({"timelineComplete": false, "timeline": [[0, 96020, null]]})");
    folder.getChildFile ("slot-9.json").replaceWithText ("not json");

    auto input = controller().stemsToSend (take);
    ASSERT_TRUE (input.has_value());
    ASSERT_EQ (input->stems.size(), 3u);
    EXPECT_EQ (input->stems[0].name, "Stem 2");
    EXPECT_EQ (input->stems[1].name, "Stem 3");
    EXPECT_EQ (input->stems[2].name, "Stem 10");
    EXPECT_EQ (input->stems[2].wav, folder.getChildFile ("slot-7.wav"));
    EXPECT_EQ (input->stems[2].timelineStart, start + 10);
    ASSERT_EQ (input->stems[2].timeline.size(), 3u);
    EXPECT_EQ (input->stems[2].timeline[1].sample, 1000);
    EXPECT_EQ (input->stems[2].timeline[1].timeline, 200000);
    EXPECT_EQ (input->stems[2].timeline[2].timeline, 300000);
    EXPECT_TRUE (input->stems[0].timeline.empty()) << "its report says the timeline is incomplete";
    EXPECT_TRUE (input->stems[1].timeline.empty()) << "its report can't be read";
    EXPECT_EQ (input->timelineStart, start);
    ASSERT_EQ (input->timeline.size(), 1u);
    EXPECT_EQ (input->samples, 48000);
    EXPECT_EQ (input->name, "Song v4 stems");
    EXPECT_EQ (input->zip, folder.getChildFile ("Song v4 stems.zip"));

    // Without the reports (no file read): the same stems without timelines, which readTimelines
    // then fills from the reports exactly as above.
    auto bare = controller().stemsToSend (take, false);
    ASSERT_TRUE (bare.has_value());
    ASSERT_EQ (bare->stems.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (bare->stems[i].wav, input->stems[i].wav);
        EXPECT_EQ (bare->stems[i].name, input->stems[i].name);
        EXPECT_EQ (bare->stems[i].timelineStart, input->stems[i].timelineStart);
        EXPECT_TRUE (bare->stems[i].timeline.empty());
    }
    EXPECT_EQ (bare->name, input->name);
    EXPECT_EQ (bare->zip, input->zip);
    BounceController::readTimelines (*bare);
    ASSERT_EQ (bare->stems[2].timeline.size(), 3u);
    EXPECT_EQ (bare->stems[2].timeline[1].timeline, 200000);
    EXPECT_TRUE (bare->stems[0].timeline.empty());

    struct Name
    {
        const char* title;
        int nextVersion;
        bool forApproval;
        const char* name;
    };

    for (auto n : { Name { "Song", 0, false, "Song stems" }, Name { "Song", 4, true, "Song stems" },
                    Name { "A/B: mix?", 2, false, "AB mix v2 stems" }, Name { "  Intro ", 1, false, "Intro  v1 stems" } })
    {
        auto t = controller().getTarget();
        t.trackTitle = n.title;
        t.nextVersion = n.nextVersion;
        t.forApproval = n.forApproval;
        controller().setTarget (t);
        EXPECT_EQ (controller().stemsToSend (take)->name, n.name) << n.title;
    }

    // A take without a complete timeline hands the packager none.
    engine().updateResult ([] (Result& r) { r.timelineComplete = false; });
    EXPECT_TRUE (controller().stemsToSend (engine().getResult())->timeline.empty());
}

TEST_F (StemsAlignment, StemsAtAnotherSampleRateAreNotSent)
{
    const auto take = finishTake ({});
    addStem (0, "Drums", armTake(), CaptureStatus::finished, start, 44100, 44100);
    EXPECT_FALSE (controller().stemsToSend (take).has_value());
}

// A cut that rewrites the take runs on the processor's workers: the tick returns while it runs (the
// window never waits for it), and the take is sent neither by the tick nor by a send asked for
// meanwhile until the cut has ended; then it goes, as cut.
TEST_F (StemsAlignment, ARewriteRunsOnAWorkerAndTheTakeWaitsForIt)
{
    setTarget();

    for (const bool automatic : { true, false })
    {
        SCOPED_TRACE (automatic ? "sent automatically" : "sent by the user");
        uploads.clear();
        bounce->autoSend = automatic;
        TakeSetup setup;
        setup.channels = 1;
        const auto take = finishTake (setup);
        addStem (0, "Bass", armTake(), CaptureStatus::finished, start + 481);

        {
            RewriteHold hold (bounce->workers);
            controller().timerCallback();
            ASSERT_FALSE (hold.ranOnMessageThread.load()) << "the rewrite ran on the message thread";
            ASSERT_TRUE (TestSupport::pumpUntil ([&] { return hold.held.load(); }, 10000));
            EXPECT_TRUE (controller().trimming());

            for (int i = 0; i < 5; ++i)
                controller().timerCallback();

            if (! automatic)
            {
                EXPECT_TRUE (controller().send ("Louder drums", false));
            }

            EXPECT_TRUE (uploads.empty()) << "sent while its start was being cut";
            EXPECT_EQ (engine().getResult().samples, 48000);

            hold.released = true;
            ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! controller().trimming(); }, 10000));
        }

        controller().timerCallback();
        ASSERT_EQ (uploads.size(), 1u);
        EXPECT_EQ (uploads[0].notes, automatic ? "" : "Louder drums");
        EXPECT_EQ (uploads[0].audioFile, take.file);
        EXPECT_EQ (engine().getResult().samples, 47519);
        EXPECT_EQ (engine().getResult().startTrimmed, 481);
        EXPECT_EQ (TestSupport::soxi (take.file, "-s"), "47519");
        EXPECT_FALSE (take.file.getSiblingFile (take.file.getFileNameWithoutExtension() + " trimmed.wav").exists());

        engine().reset (true);
        take.file.deleteFile();
        host().endTake();
    }
}

// The take is discarded while its rewrite runs: the rewrite does not bring it back, the cut's end
// changes nothing, and a send asked for before the discard does not go.
TEST_F (StemsAlignment, ATakeDiscardedMidCutStaysGone)
{
    const auto take = takeToRewrite();

    {
        RewriteHold hold (bounce->workers);
        ASSERT_NO_FATAL_FAILURE (startHeldCut (hold));
        EXPECT_TRUE (controller().send ({}, false));
        controller().discard();
        hold.released = true;
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! controller().trimming(); }, 10000));
    }

    EXPECT_FALSE (take.file.exists());
    EXPECT_FALSE (rewriteOf (take).exists());
    EXPECT_TRUE (uploads.empty());
    EXPECT_EQ (engine().state.load(), CaptureEngine::idle);
}

// The next take reaches the Review while the cut of a discarded take still runs, and the user
// sends it: the send waits for that cut (it holds up the new take's alignment), then goes for the
// new take with its notes. The discarded take goes all the same.
TEST_F (StemsAlignment, ASendWhileADiscardedTakesCutRunsGoesOnceTheCutEnds)
{
    const auto discarded = takeToRewrite();
    RewriteHold hold (bounce->workers);
    ASSERT_NO_FATAL_FAILURE (startHeldCut (hold));
    controller().discard();

    const auto next = finishTake ({});
    EXPECT_TRUE (controller().send ("second take", false));
    EXPECT_TRUE (uploads.empty()) << "sent while the earlier cut held the take's alignment";

    hold.released = true;
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! controller().trimming() && ! uploads.empty(); }, 10000))
        << "the send was dropped when the discarded take's cut ended";
    ASSERT_EQ (uploads.size(), 1u);
    EXPECT_EQ (uploads[0].audioFile, next.file);
    EXPECT_EQ (uploads[0].notes, "second take");
    EXPECT_FALSE (discarded.file.exists());
    EXPECT_FALSE (rewriteOf (discarded).exists());
}

// A take discarded mid-cut whose plug-in is removed before the cut's end came back to the message
// thread: the cut is stopped (a rewrite then never replaces the take), and the take goes all the same.
TEST_F (StemsAlignment, ATakeDiscardedMidCutGoesAlsoWhenThePluginIsRemovedFirst)
{
    struct Case
    {
        const char* name;
        int channels;
        CutHold::At at;
    };

    for (auto c : { Case { "cut in place", 2, CutHold::At::inPlaceBeforeWrite },
                    Case { "rewritten", 1, CutHold::At::rewriteBeforeRename } })
    {
        SCOPED_TRACE (c.name);

        if (bounce == nullptr)
            bounce = std::make_unique<AudioPluginAudioProcessor>();

        controller().stopTimer();
        TakeSetup setup;
        setup.channels = c.channels;
        const auto take = finishTake (setup);
        addStem (0, "Bass", armTake(), CaptureStatus::finished, start + 481);

        {
            CutHold hold (bounce->workers, c.at);
            controller().alignStartWithStems();
            ASSERT_TRUE (TestSupport::pumpUntil ([&] { return hold.held.load(); }, 10000));
            controller().discard();
            bounce.reset();
        }

        TestSupport::pump (50);
        EXPECT_FALSE (take.file.exists());
        EXPECT_EQ (captures().findChildFiles (juce::File::findFiles, false, "*").size(), 0);
    }
}

// The plug-in is removed while a rewrite of its take runs: its destructor stops the cut and waits
// for it. The take stays exactly as it was and no rewrite file is left behind.
TEST_F (StemsAlignment, APluginRemovedMidCutStopsItAndLeavesTheTake)
{
    const auto take = takeToRewrite();
    const auto before = bytesOf (take.file);

    {
        RewriteHold hold (bounce->workers);
        ASSERT_NO_FATAL_FAILURE (startHeldCut (hold));
        bounce.reset();
    }

    TestSupport::pump (50);
    EXPECT_TRUE (bytesOf (take.file) == before);
    EXPECT_FALSE (rewriteOf (take).exists());
}
