#include "road/RoadFixture.h"

namespace
{
struct RoadCase
{
    const char* name;
    ExportStyle style;
    double speed;
    const char* detectedBy;
};

class AutomaticBounce : public RoadTest, public ::testing::WithParamInterface<RoadCase>
{
protected:
    static constexpr juce::int64 exportLength = 6 * 48000;

    // The stems zip as the stand-in stored it, read by Python's zipfile: its entries, their CRCs
    // checked, and each entry written out beside it.
    juce::StringArray unzip (const juce::File& zip, const juce::File& folder)
    {
        auto answer = TestSupport::python (R"(
import sys, zipfile, os
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for info in z.infolist():
        assert info.compress_type == zipfile.ZIP_STORED, info.filename
        print(info.filename)
    z.extractall(sys.argv[2])
)", { zip.getFullPathName(), folder.getFullPathName() });
        EXPECT_EQ (answer.exitCode, 0) << answer.output;
        juce::StringArray names;
        names.addLines (answer.output.trim());
        return names;
    }
};

class AutomaticBounces : public RoadTest
{
};
} // namespace

// Signed in, linked, automatic sending on: the DAW exports, and without any window the take is cut
// to where its stems start, sent with them as version 3, and cleaned up; the log tells the story.
TEST_P (AutomaticBounce, AnExportLandsAsTheNextVersionWithItsStems)
{
    const auto& c = GetParam();
    wire();
    signInAndLink();
    ASSERT_TRUE (waitUntilReady());
    const auto captureId = announcedId();
    const auto stemsFolder = StemsLink::stemsFolder (captureId);

    render (exportLength, c.style, c.speed);

    ASSERT_TRUE (waitForUploadEnd()) << "stage " << bounce->uploader.stage << ", notice " << (int) bounce->controller.notice;
    ASSERT_EQ (bounce->uploader.stage, Uploader::done) << bounce->uploader.error;
    EXPECT_EQ (uploadsStarted, 1);
    EXPECT_EQ (bounce->controller.notice, BounceController::Notice::none);

    // The take went out cut to where the stems start (in place: stereo 24-bit, an even cut).
    const auto trimmed = (juce::int64) lateSamples;
    ASSERT_TRUE (sentTake().existsAsFile());
    EXPECT_EQ (TestSupport::soxi (sentTake(), "-s"), juce::String (exportLength - trimmed));
    EXPECT_EQ (TestSupport::soxi (sentTake(), "-b"), "24");
    EXPECT_LE (trimmed, (juce::int64) rate);
    std::set<juce::int64> expected;
    for (auto f : allFrames())
        expected.insert (f - trimmed);
    EXPECT_EQ (impulsesIn (sentTake()), expected);
    // In place: the old "data" header became a "JUNK" chunk over the frames dropped, a new "data"
    // header follows them, and the file is exactly as long as the take was.
    auto chunks = TestSupport::python (R"(
import struct, sys, os
f = open(sys.argv[1], 'rb').read()
assert f[:4] == b'RIFF' and f[8:12] == b'WAVE'
at, chunks = 12, []
while at + 8 <= len(f):
    cid, size = f[at:at + 4].decode(), struct.unpack('<I', f[at + 4:at + 8])[0]
    chunks.append((cid, at, size))
    at += 8 + size + size % 2
cut = chunks[-2]
print(' '.join(c[0] for c in chunks), cut[2] + 8, chunks[-1][2], len(f) - cut[1] - 8)
)", { sentTake().getFullPathName() });
    const auto cutBytes = 6 * trimmed;
    EXPECT_EQ (chunks.output.trim(), "JUNK fmt  JUNK data " + juce::String (cutBytes) + " " + juce::String (6 * exportLength - cutBytes)
                                         + " " + juce::String (6 * exportLength))
        << chunks.output;
    EXPECT_TRUE (sent.automatic);
    EXPECT_EQ (sent.label, "v3");
    ASSERT_TRUE (sent.hasStems());
    EXPECT_EQ (sent.stems->zip.getParentDirectory(), stemsFolder);

    // The stand-in holds version 3 whose audio is the trimmed take, byte for byte.
    auto versions = cloud.versions ("t1");
    ASSERT_EQ (versions.size(), 3u);
    const auto& v3 = versions.back();
    EXPECT_EQ (v3.number, 3);
    EXPECT_TRUE (v3.automatic);
    EXPECT_FALSE (v3.pending);
    auto storedTake = root.getChildFile ("stored take.wav");
    ASSERT_TRUE (cloud.copyObjectTo (v3.audioObjectKey, storedTake));
    juce::MemoryBlock sentBytes, storedBytes;
    sentTake().loadFileAsData (sentBytes);
    storedTake.loadFileAsData (storedBytes);
    EXPECT_TRUE (sentBytes == storedBytes) << "sent " << sentBytes.getSize() << " bytes, stored " << storedBytes.getSize();

    // Its zip holds one stem per track, each as long as the take and sample-aligned with it.
    ASSERT_TRUE (v3.stemsObjectKey.isNotEmpty());
    auto zip = root.getChildFile ("stems.zip");
    ASSERT_TRUE (cloud.copyObjectTo (v3.stemsObjectKey, zip));
    auto unzipped = root.getChildFile ("unzipped");
    auto entries = unzip (zip, unzipped);
    EXPECT_EQ (entries.joinIntoString (","), "Song v3 stems/Bass.wav,Song v3 stems/Drums.wav,Song v3 stems/Keys.wav");

    for (int i = 0; i < numStems; ++i)
    {
        auto wav = unzipped.getChildFile ("Song v3 stems").getChildFile (stems[(size_t) i]->getStemName() + ".wav");
        SCOPED_TRACE (wav.getFileName().toStdString());
        EXPECT_EQ (TestSupport::soxi (wav, "-s"), juce::String (exportLength - trimmed));
        EXPECT_EQ (TestSupport::soxi (wav, "-b"), "24");
        std::set<juce::int64> own;
        for (auto f : framesOf (i))
            own.insert (f - trimmed);
        EXPECT_EQ (impulsesIn (wav), own);
    }

    // Locally: the take and the stems folder are gone, their reports kept.
    EXPECT_FALSE (bounce->capture.getResult().file.exists());
    EXPECT_FALSE (stemsFolder.exists());
    auto kept = reports().findChildFiles (juce::File::findDirectories, false);
    ASSERT_EQ (kept.size(), 1);
    EXPECT_TRUE (kept[0].getFileName().endsWith (stemsFolder.getFileName())) << kept[0].getFileName();
    auto master = TestSupport::python (
        "import json,sys\nm=json.load(open(sys.argv[1]))\nprint(m['plugin'], m['startTrimmed'], m['samples'], m['timelineStartSamples'], m['detectedBy'])",
        { kept[0].getChildFile ("master.json").getFullPathName() });
    EXPECT_EQ (master.output.trim(), "Velmora Bounce " + juce::String (trimmed) + " " + juce::String (exportLength - trimmed) + " "
                                         + juce::String (exportStart + trimmed) + " " + c.detectedBy);
    EXPECT_EQ (kept[0].findChildFiles (juce::File::findFiles, false, "slot-*.json").size(), numStems);

    // The export log, one line per event, each with the date, time and host.
    auto log = exportLog().loadFileAsString();
    EXPECT_TRUE (log.endsWith ("\n") && ! log.containsChar ('\r'));
    juce::StringArray arguments { bounce->controller.hostDescription };
    arguments.addArray (juce::StringArray::fromLines (log.trimEnd()));
    auto check = TestSupport::python (
        "import re,sys\nh=re.escape(sys.argv[1])\n"
        "print(all(re.match(r'^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  '+h+'  \\S', l) for l in sys.argv[2:]))",
        arguments);
    EXPECT_EQ (check.output.trim(), "True") << log;

    auto messages = logMessages();
    juce::StringArray wanted;

    if (c.style == ExportStyle::none)
        wanted.add ("transport run at ");
    else
        wanted.add ("the DAW switched to offline rendering");

    wanted.add ("recorded 6.0 s, started by " + juce::String (c.detectedBy));
    wanted.add ("started the version where its stems start: " + juce::String (trimmed) + " samples the DAW rendered before the bounce dropped");
    wanted.add ("sent automatically as v3, with 3 stems");

    int at = 0;
    for (auto& w : wanted)
    {
        while (at < messages.size() && ! messages[at].startsWith (w))
            ++at;
        EXPECT_LT (at, messages.size()) << "missing or out of order: " << w << "\n" << messages.joinIntoString ("\n");
    }

    if (c.style == ExportStyle::none)
    {
        EXPECT_TRUE (messages.joinIntoString ("\n").contains ("x real time: an export"));
        EXPECT_TRUE (messages.joinIntoString ("\n").contains ("started by render speed ("));
    }
}

// Two exports in a row while no window is open (only a window tells the track's version count):
// each goes out under the number it becomes, in the export log and in the folder of its stems zip.
TEST_F (AutomaticBounces, TwoExportsWithoutAWindowAreNumberedAsTheVersionsTheyBecome)
{
    constexpr juce::int64 exportLength = 6 * 48000;
    wire();
    signInAndLink();

    for (int number : { 3, 4 })
    {
        SCOPED_TRACE ("v" + juce::String (number));
        ASSERT_TRUE (waitUntilReady());
        render (exportLength, ExportStyle::auStyle);
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return uploadsStarted == number - 2; }, 60000))
            << "notice " << (int) bounce->controller.notice;
        ASSERT_TRUE (waitForUploadEnd());
        ASSERT_EQ (bounce->uploader.stage, Uploader::done) << bounce->uploader.error;
        ASSERT_EQ (bounce->uploader.versionNumber, number);
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return logHas ("upload done: sent as v" + juce::String (number) + ", with 3 stems"); }, 10000))
            << logMessages().joinIntoString ("\n");
    }

    auto messages = logMessages();
    juce::StringArray sends;

    for (auto& m : messages)
        if (m.startsWith ("sent automatically as ") || m.startsWith ("upload done: "))
            sends.add (m);

    EXPECT_EQ (sends.joinIntoString ("\n"), "sent automatically as v3, with 3 stems\n"
                                            "upload done: sent as v3, with 3 stems\n"
                                            "sent automatically as v4, with 3 stems\n"
                                            "upload done: sent as v4, with 3 stems")
        << messages.joinIntoString ("\n");

    // The stems zip of each version, as the stand-in stored it, listed by unzip (which tests it too).
    auto versions = cloud.versions ("t1");
    ASSERT_EQ (versions.size(), 4u);

    for (int number : { 3, 4 })
    {
        const auto& version = versions[(size_t) number - 1];
        ASSERT_EQ (version.number, number);
        auto zip = root.getChildFile ("v" + juce::String (number) + " stems.zip");
        ASSERT_TRUE (cloud.copyObjectTo (version.stemsObjectKey, zip));
        EXPECT_EQ (TestSupport::run ({ "unzip", "-tq", zip.getFullPathName() }).exitCode, 0);
        auto listed = TestSupport::run ({ "unzip", "-Z1", zip.getFullPathName() });
        ASSERT_EQ (listed.exitCode, 0) << listed.output;
        const auto folder = "Song v" + juce::String (number) + " stems/";
        EXPECT_EQ (listed.output.trim(), folder + "Bass.wav\n" + folder + "Drums.wav\n" + folder + "Keys.wav");
    }
}

// A link to a track that does not exist yet, and no window: the first automatic send creates the
// track, and the next one adds its version to that track rather than creating another of the
// same title.
TEST_F (AutomaticBounces, TwoExportsToANewTrackWithoutAWindowMakeOneTrackWithTwoVersions)
{
    constexpr juce::int64 exportLength = 6 * 48000;
    wire();
    signInAndLink();

    const Model::LinkedTrack newTrack { "a1", "p1", "", "The Artist", "First", "Chorus", "" };
    bounce->setLinkedTrack (newTrack);
    BounceController::Target target;
    target.setLink (newTrack);
    target.nextVersion = 1;
    target.orderIndex = (int) cloud.tracks ("p1").size();
    bounce->controller.setTarget (target);

    for (int number : { 1, 2 })
    {
        SCOPED_TRACE ("v" + juce::String (number));
        ASSERT_TRUE (waitUntilReady());
        render (exportLength, ExportStyle::auStyle);
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return uploadsStarted == number; }, 60000))
            << "notice " << (int) bounce->controller.notice;
        ASSERT_TRUE (waitForUploadEnd());
        ASSERT_EQ (bounce->uploader.stage, Uploader::done) << bounce->uploader.error;
        EXPECT_EQ (bounce->uploader.versionNumber, number);
    }

    juce::StringArray choruses;

    for (auto& track : cloud.tracks ("p1"))
        if (track.title == "Chorus")
            choruses.add (track.trackId);

    ASSERT_EQ (choruses.size(), 1) << choruses.joinIntoString (", ");
    EXPECT_EQ (cloud.versions (choruses[0]).size(), 2u);
    EXPECT_EQ (bounce->getLinkedTrack().trackId, choruses[0]);
}

// A DAW that raises no export flag (its export is recognised by its speed) pauses in the middle of a
// 20-s export at ten times real time, then goes on where it stopped. That is one export, paused:
// the take is kept in Review with the pause notice, never deleted as part of a stem export. A pause
// too short to restart the speed check changes nothing.
TEST_F (AutomaticBounces, AnExportWithoutAFlagThatPausesIsKeptNeverDeleted)
{
    struct Case
    {
        const char* name;
        int pauseMs;
        bool kept;
    };

    constexpr juce::int64 exportLength = 20 * 48000;
    wire();
    signInAndLink();

    for (auto& c : { Case { "400 ms", 400, true }, Case { "1 s", 1000, true }, Case { "100 ms", 100, false } })
    {
        SCOPED_TRACE (c.name);
        bounce->controller.notice = BounceController::Notice::none;
        exportLog().deleteFile();
        const auto uploadsBefore = uploadsStarted;
        ASSERT_TRUE (waitUntilReady());
        const auto stemsFolder = StemsLink::stemsFolder (announcedId());

        RenderOptions options = exportBlocks (exportLength);
        options.exportStyle = ExportStyle::none;
        options.speed = 10.0;
        daw.beforeBlock = [&c] (int block, juce::int64)
        {
            // The DAW's own pause (a plug-in loading samples), not a wait of the test.
            if (block == 1000)
                juce::Thread::sleep (c.pauseMs);
        };
        daw.renderOnThread (options);
        daw.beforeBlock = nullptr;

        if (! c.kept)
        {
            ASSERT_TRUE (TestSupport::pumpUntil ([&] { return uploadsStarted == uploadsBefore + 1; }, 60000))
                << "notice " << (int) bounce->controller.notice << "\n" << logMessages().joinIntoString ("\n");
            ASSERT_TRUE (waitForUploadEnd());
            continue;
        }

        ASSERT_TRUE (waitForNotice (BounceController::Notice::exportPaused)) << "notice " << (int) bounce->controller.notice
                                                                              << "\n" << logMessages().joinIntoString ("\n");
        EXPECT_EQ (bounce->controller.noticeText(), "The export paused, so this bounce may be incomplete: it waits in Review");
        EXPECT_EQ (uploadsStarted, uploadsBefore);
        EXPECT_EQ (bounce->capture.state.load(), CaptureEngine::finished);
        const auto take = bounce->capture.getResult();
        ASSERT_TRUE (take.file.existsAsFile());
        EXPECT_EQ (TestSupport::soxi (take.file, "-s"), juce::String (take.samples));
        EXPECT_GE (take.samples + take.startTrimmed, exportLength);
        EXPECT_TRUE (stemsFolder.isDirectory());

        const auto messages = logMessages();
        const auto log = messages.joinIntoString ("\n");
        EXPECT_FALSE (log.contains ("Stem export")) << log;
        EXPECT_TRUE (messages[0].startsWith ("transport run at ") && messages[0].endsWith ("x real time: an export")) << log;
        EXPECT_TRUE (messages[1].startsWith ("transport run at ") && messages[1].endsWith ("x real time: the export going on after a pause"))
            << log;
        EXPECT_TRUE (messages[2].startsWith ("recorded 20.0 s, started by render speed (")) << log;
        EXPECT_TRUE (log.endsWith ("not sent automatically: The export paused, so this bounce may be incomplete: it waits in Review")) << log;

        // The user lets it go: the next export is recorded afresh.
        bounce->controller.discard();
    }
}

// The same DAW pauses longer than every wait of the plug-in (the stall watch ends the take, which is
// sent once its settle time is over) and then goes on where it stopped, or a block before (a host
// that renders its last block again). One export is one version at most: the part after the pause
// is recorded, and waits in Review with a notice that says what it is and that the part before went
// as v3; the log says the same. Nothing is lost.
TEST_F (AutomaticBounces, AnExportWithoutAFlagThatPausesLongerThanEveryWaitIsOneVersionAtMost)
{
    struct Case
    {
        const char* name;
        juce::int64 back;   // samples the DAW renders again after the pause
    };

    constexpr juce::int64 exportLength = 20 * 48000;
    constexpr int pauseAtBlock = 1000;
    // The first track (and so the mix) carries sound after the pause too.
    earlyFrames = { 14 * 48000 + 3 };
    wire();
    signInAndLink();

    const Case cases[] = { { "where it stopped", 0 }, { "a block back", blockSize } };

    for (int i = 0; i < 2; ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);
        const auto label = "v" + juce::String (3 + i);
        bounce->controller.notice = BounceController::Notice::none;
        exportLog().deleteFile();
        const auto uploadsBefore = uploadsStarted;
        const auto finalizesBefore = callsTo ("pluginFinalizeUpload");
        ASSERT_TRUE (waitUntilReady());

        // The DAW's own pause: 6 s, and until the first part has gone and the plug-in is armed for
        // the next export (on a busy machine its settle time may run past 6 s).
        CaptureEngine::Result firstPart;
        RenderOptions options = exportBlocks (exportLength, [&c] (juce::int64 rendered, int) {
            const auto pausedAt = (juce::int64) pauseAtBlock * blockSize;
            return Timelines::positionAt (rate, exportStart + rendered - (rendered >= pausedAt ? c.back : 0), 120.0);
        });
        options.exportStyle = ExportStyle::none;
        options.speed = 10.0;
        daw.beforeBlock = [&] (int block, juce::int64)
        {
            if (block != pauseAtBlock)
                return;

            const auto until = juce::Time::getMillisecondCounter() + 6000;
            const auto deadline = until + 60000;

            while (juce::Time::getMillisecondCounter() < deadline
                   && (juce::Time::getMillisecondCounter() < until || bounce->capture.state.load() != CaptureEngine::idle
                       || ! bounce->capture.backgroundArmed.load()))
                juce::Thread::sleep (5);

            firstPart = bounce->capture.getResult();
        };
        daw.renderOnThread (options);
        daw.beforeBlock = nullptr;

        const auto notice = "The export went on after a pause: this bounce holds only the part after it, so it waits in Review "
                            "(the part before was sent as " + label + ")";
        ASSERT_TRUE (waitForNotice (BounceController::Notice::exportWentOn, 30000))
            << "notice " << (int) bounce->controller.notice << "\n" << logMessages().joinIntoString ("\n");
        EXPECT_EQ (bounce->controller.noticeText(), notice);
        ASSERT_TRUE (waitForUploadEnd());
        EXPECT_EQ (uploadsStarted, uploadsBefore + 1);
        EXPECT_EQ (callsTo ("pluginFinalizeUpload"), finalizesBefore + 1);

        // The rest waits in Review, with its stems; together the two parts hold the whole export.
        EXPECT_EQ (bounce->capture.state.load(), CaptureEngine::finished);
        const auto rest = bounce->capture.getResult();
        ASSERT_TRUE (rest.file.existsAsFile());
        EXPECT_EQ (rest.afterPause, CaptureEngine::wentOn);
        EXPECT_EQ (rest.partBefore, firstPart.take);
        EXPECT_GE (firstPart.samples + firstPart.startTrimmed + rest.samples + rest.startTrimmed, exportLength);
        EXPECT_TRUE (StemsLink::stemsFolder (bounce->stemsHost.armToken).isDirectory());

        // The log tells the first part sent, the export going on, and the rest kept, in that order.
        const auto messages = logMessages();
        const auto log = messages.joinIntoString ("\n");
        EXPECT_FALSE (log.contains ("Stem export")) << log;
        const auto sentAt = messages.indexOf ("sent automatically as " + label + ", with 3 stems");
        ASSERT_GE (sentAt, 1) << log;
        EXPECT_TRUE (messages[sentAt - 1].startsWith ("recorded 10.")) << log;
        int wentOnAt = -1;

        for (int k = sentAt + 1; k < messages.size() && wentOnAt < 0; ++k)
            if (messages[k].endsWith ("x real time: the export going on after a pause"))
                wentOnAt = k;

        ASSERT_GT (wentOnAt, sentAt) << log;
        int restAt = -1;

        // The first part's upload may end in between.
        for (int k = wentOnAt + 1; k < messages.size() && restAt < 0; ++k)
            if (messages[k].startsWith ("recorded "))
                restAt = k;

        ASSERT_GT (restAt, wentOnAt) << log;
        EXPECT_TRUE (messages[restAt].startsWith ("recorded 9.")) << log;
        EXPECT_EQ (messages[messages.size() - 1], "not sent automatically: " + juce::String (notice)) << log;

        // The user lets the rest go: the next export is recorded afresh.
        bounce->controller.discard();
    }
}

// The plug-in is removed (the session closed) while its automatic upload still sends the take
// (storage throttled): the upload stops with the plug-in, and the export log's last word says it was
// interrupted and where the take and its stems stay, which they do.
TEST_F (AutomaticBounces, AnUploadCutShortByClosingThePluginIsLoggedAsInterrupted)
{
    constexpr juce::int64 exportLength = 6 * 48000;
    wire();
    signInAndLink();
    ASSERT_TRUE (waitUntilReady());
    cloud.inject (FakeCloud::storageTarget, FakeCloud::Fault::throttle (20000), FakeCloud::always);

    render (exportLength, ExportStyle::auStyle);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] {
        return bounce->uploader.stage == Uploader::uploadingAudio && bounce->uploader.progress->load() > 0.0;
    }, 60000)) << "stage " << bounce->uploader.stage << ", notice " << (int) bounce->controller.notice;
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return logHas ("sent automatically as v3, with 3 stems"); }, 10000));

    const auto take = bounce->uploader.request.audioFile;
    ASSERT_TRUE (bounce->uploader.request.hasStems());
    const auto stemsFolder = bounce->uploader.request.stems->zip.getParentDirectory();
    const auto host = bounce->controller.hostDescription;
    bounce.reset();

    const auto lines = juce::StringArray::fromLines (exportLog().loadFileAsString().trimEnd());
    ASSERT_FALSE (lines.isEmpty());
    EXPECT_TRUE (lines[lines.size() - 1].endsWith ("  " + host + "  upload interrupted: the plug-in was closed before v3 was sent; "
                                                   "the take is kept at " + take.getFullPathName() + ", its stems in "
                                                   + stemsFolder.getFullPathName()))
        << lines.joinIntoString ("\n");
    EXPECT_EQ (TestSupport::soxi (take, "-s"), juce::String (exportLength - lateSamples));
    EXPECT_EQ (stemsFolder.findChildFiles (juce::File::findFiles, false, "slot-*.wav").size(), numStems);
    EXPECT_EQ (cloud.versions ("t1").size(), 2u) << "no version arrived";
}

INSTANTIATE_TEST_SUITE_P (Road, AutomaticBounce, ::testing::Values (
    RoadCase { "AuFlag", ExportStyle::auStyle, 0.0, "offline flag" },
    RoadCase { "Lv2Flag", ExportStyle::lv2Style, 0.0, "offline flag" },
    RoadCase { "Vst3FlagAndReprepare", ExportStyle::vst3Style, 0.0, "offline flag" },
    RoadCase { "NoFlagTenTimesRealTime", ExportStyle::none, 10.0, "render speed" }),
    [] (const auto& info) { return std::string (info.param.name); });
