#include "bounce/ControllerFixture.h"

#include <thread>

using namespace StemsLink;

namespace
{
class Send : public ControllerTest
{
protected:
    static constexpr juce::int64 start = 96000;

    // master.json as Python reads it: its last key, and a few values.
    static juce::String masterOf (const juce::File& folder)
    {
        return TestSupport::python (R"(
import json, sys
raw = open(sys.argv[1], 'rb').read()
pairs = json.loads(raw, object_pairs_hook=lambda kv: kv)
d = dict(pairs)
print(pairs[-1][0], d['plugin'], d['samples'], d['file'], b'\r\n' in raw and b'\n' not in raw.replace(b'\r\n', b''))
)", { folder.getChildFile ("master.json").getFullPathName() }).output.trim();
    }
};
} // namespace

// What a send hands to the uploader: the take, the seven link texts, the title of a track still to
// be created, the order index, the notes and the label the panel shows.
TEST_F (Send, TheRequestCarriesTheTargetAndItsLabel)
{
    struct Case
    {
        const char* trackId;
        int nextVersion;
        bool forApproval;
        const char* label;
        const char* newTrackTitle;
    };

    const auto take = finishTake ({});

    for (auto c : { Case { "t1", 7, false, "v7", "" }, Case { "t1", 0, false, "the next version", "" },
                    Case { "t1", 7, true, "a new version", "" }, Case { "", 1, false, "v1", "Song" } })
    {
        setTarget (c.trackId, c.nextVersion, c.forApproval);
        controller().handled = false;

        ASSERT_TRUE (controller().send ("Louder drums", false));

        ASSERT_FALSE (uploads.empty());
        const auto& r = uploads.back();
        EXPECT_EQ (r.label, c.label);
        EXPECT_EQ (r.newTrackTitle, c.newTrackTitle);
        EXPECT_EQ (r.audioFile, take.file);
        EXPECT_EQ (r.target.artistId, "a1");
        EXPECT_EQ (r.target.projectId, "p1");
        EXPECT_EQ (r.target.trackId, c.trackId);
        EXPECT_EQ (r.target.artistName, "The Artist");
        EXPECT_EQ (r.target.projectName, "First");
        EXPECT_EQ (r.target.trackTitle, "Song");
        EXPECT_EQ (r.target.coverUrl, "https://velmora.example/cover.png");
        EXPECT_EQ (r.orderIndex, 2);
        EXPECT_EQ (r.notes, "Louder drums");
        EXPECT_FALSE (r.automatic);
        EXPECT_FALSE (r.stems.has_value());
        EXPECT_FALSE (r.stemsTooBig);
        EXPECT_TRUE (controller().handled);
    }

    // A manual send leaves the take with the engine and the link, for the panel to follow.
    EXPECT_EQ (engine().state.load(), CaptureEngine::finished);
}

// Once an upload has told the version it created, the next send to that track is numbered after
// it (its label and its stems zip), also when no window follows the track and before any tick has
// seen the upload end. A window that knows a higher number still gives it; another track keeps its
// own number, and a project whose versions go for approval keeps its label.
TEST_F (Send, TheNextSendIsNumberedAfterTheVersionAnUploadCreated)
{
    struct Case
    {
        const char* name;
        bool forApproval;
        const char* editorTrack;   // the track a window links afterwards; none: no window
        int editorNextVersion;     // what that window knows (0: still checking the versions)
        const char* label;
        const char* stems;
    };

    const Case cases[] = {
        { "no window", false, nullptr, 0, "v4", "Song v4 stems" },
        { "a window still checking the versions", false, "t1", 0, "v4", "Song v4 stems" },
        { "a window that knows an older count", false, "t1", 3, "v4", "Song v4 stems" },
        { "a window that knows a higher number", false, "t1", 9, "v9", "Song v9 stems" },
        { "a window on another track", false, "t2", 2, "v2", "Song v2 stems" },
        { "versions for approval", true, nullptr, 0, "a new version", "Song stems" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bounce = std::make_unique<AudioPluginAudioProcessor>();
        controller().stopTimer();
        controller().startUpload = [this] (const Uploader::Request& r) { uploads.push_back (r); };
        uploads.clear();
        setTarget ("t1", 3, c.forApproval);

        finishedStems (2);
        finishTake ({});
        ASSERT_TRUE (controller().send ({}, true));
        ASSERT_EQ (uploads.size(), 1u);
        EXPECT_EQ (uploads[0].label, c.forApproval ? "a new version" : "v3");

        // The upload created version 3 of the track.
        auto& uploader = bounce->uploader;
        uploader.request = uploads[0];
        uploader.trackID = "t1";
        uploader.finalized = true;
        uploader.pending = c.forApproval;
        uploader.versionNumber = 3;
        uploader.stemsAttached = true;
        uploader.stemCount = 2;
        uploader.stage = Uploader::done;

        if (c.editorTrack != nullptr)
            setTarget (c.editorTrack, c.editorNextVersion, c.forApproval);

        finishedStems (2);
        finishTake ({});
        controller().handled = false;
        ASSERT_TRUE (controller().send ({}, true));
        ASSERT_EQ (uploads.size(), 2u);
        EXPECT_EQ (uploads[1].label, juce::String (c.label));
        ASSERT_TRUE (uploads[1].hasStems());
        EXPECT_EQ (uploads[1].stems->name, juce::String (c.stems));
        EXPECT_EQ (uploads[1].stems->zip.getFileName(), juce::String (c.stems) + ".zip");
    }
}

// An automatic send with stems: "master.json" beside them, the take released to the upload.
TEST_F (Send, AnAutomaticSendWritesTheMasterReportAndReleasesTheTake)
{
    setTarget();
    const auto take = finishTake ({});
    const auto id = finishedStems (2);

    ASSERT_TRUE (controller().send ({}, true));

    ASSERT_EQ (uploads.size(), 1u);
    const auto& r = uploads[0];
    EXPECT_TRUE (r.automatic);
    ASSERT_TRUE (r.hasStems());
    EXPECT_EQ (r.stems->stems.size(), 2u);
    EXPECT_EQ (r.stems->zip, stemsFolder (id).getChildFile ("Song v4 stems.zip"));
    EXPECT_EQ (masterOf (stemsFolder (id)), "plugin Velmora Bounce 48000 " + take.file.getFileName() + " True");

    EXPECT_EQ (engine().state.load(), CaptureEngine::idle);
    EXPECT_EQ (host().armToken, 0u);
    EXPECT_EQ (host().region()->header.armToken.load(), 0u);
    EXPECT_TRUE (take.file.existsAsFile()) << "the uploader deletes it once it is sent";

    bounce->autoSend = true;
    controller().timerCallback();
    EXPECT_TRUE (exportLog().loadFileAsString().contains ("  sent automatically as v4, with 2 stems\n"));
}

TEST_F (Send, ATakeWithoutFinishedStemsGoesAloneAndWritesNoReport)
{
    setTarget();
    finishTake ({});
    const auto id = armTake();
    addStem (0, "Late", id, CaptureStatus::recording, start);
    stemsFolder (id).createDirectory();

    ASSERT_TRUE (controller().send ({}, true));
    ASSERT_EQ (uploads.size(), 1u);
    EXPECT_FALSE (uploads[0].stems.has_value());
    EXPECT_FALSE (stemsFolder (id).getChildFile ("master.json").exists());

    bounce->autoSend = true;
    controller().timerCallback();
    EXPECT_TRUE (exportLog().loadFileAsString().contains ("  sent automatically as v4\n"));
}

// Stems whose zip would pass 4,000,000,000 bytes stay behind; the take goes without them.
TEST_F (Send, StemsTooBigForAZipAreLeftOut)
{
    setTarget();
    finishTake ({});
    const auto id = finishedStems (1, 4800);
    // 700,000,000 stereo 24-bit frames: 4.2 GB of stem in the zip.
    engine().updateResult ([] (Result& r) { r.samples = 700000000; r.seconds = r.samples / rate; });

    ASSERT_TRUE (controller().send ({}, true));

    ASSERT_EQ (uploads.size(), 1u);
    EXPECT_FALSE (uploads[0].stems.has_value());
    EXPECT_TRUE (uploads[0].stemsTooBig);
    EXPECT_TRUE (stemsFolder (id).getChildFile ("master.json").existsAsFile());
    bounce->autoSend = true;
    controller().timerCallback();
    EXPECT_TRUE (exportLog().loadFileAsString().contains ("  sent automatically as v4\n"));
}

// Two Bounce plug-ins of one session linked to one track: the younger refuses to send, and says why.
TEST_F (Send, AYoungerBounceLinkedToTheSameTrackRefuses)
{
    setTarget();
    const Model::LinkedTrack song { "a1", "p1", "t1", "The Artist", "First", "Song", "" };
    const Model::LinkedTrack other { "a1", "p1", "t2", "The Artist", "First", "Other", "" };
    bounce->setLinkedTrack (song);
    finishTake ({});

    std::this_thread::sleep_for (std::chrono::milliseconds (5));
    AudioPluginAudioProcessor younger;
    younger.controller.stopTimer();
    std::vector<Uploader::Request> sentByYounger;
    younger.controller.startUpload = [&] (const Uploader::Request& r) { sentByYounger.push_back (r); };
    younger.controller.setTarget (controller().getTarget());
    ASSERT_TRUE (younger.stemsHost.region() != nullptr && younger.stemsHost.slot >= 0);
    ASSERT_TRUE (host().isLeader());
    ASSERT_FALSE (younger.stemsHost.isLeader());

    // Its own finished take.
    const auto file = captures().getChildFile ("younger.wav");
    writeWav (file, 2, 48000);
    younger.capture.updateResult ([&] (Result& r) { r.file = file; r.take = 1; r.sampleRate = rate; r.samples = 48000; r.peak = 0.5f; });
    younger.capture.adoptFileForTesting (file);
    younger.capture.state = CaptureEngine::finished;

    struct Case
    {
        const char* name;
        Model::LinkedTrack olderLink, youngerLink;
        bool refused;
    };

    for (auto& c : { Case { "same track", song, song, true }, Case { "another track", song, other, false },
                     Case { "no link on either", {}, {}, false } })
    {
        SCOPED_TRACE (c.name);
        bounce->setLinkedTrack (c.olderLink);
        younger.setLinkedTrack (c.youngerLink);
        younger.controller.notice = Notice::none;
        younger.controller.handled = false;
        sentByYounger.clear();

        EXPECT_EQ (younger.controller.send ({}, false), ! c.refused);
        EXPECT_TRUE (younger.controller.handled);
        EXPECT_EQ (sentByYounger.size(), c.refused ? 0u : 1u);
        EXPECT_EQ (younger.controller.notice, c.refused ? Notice::sameTrack : Notice::none);
        EXPECT_EQ (younger.capture.state.load(), CaptureEngine::finished);
    }

    // The older one sends to the track it shares.
    bounce->setLinkedTrack (song);
    younger.setLinkedTrack (song);
    EXPECT_TRUE (controller().send ({}, false));

    // By itself the younger refuses once, with the notice, and leaves the take for the user.
    younger.autoSend = true;
    younger.controller.notice = Notice::none;
    sentByYounger.clear();
    younger.capture.updateResult ([] (Result& r) { r.take = 2; });
    younger.controller.timerCallback();
    younger.controller.timerCallback();
    EXPECT_EQ (younger.controller.notice, Notice::sameTrack);
    EXPECT_TRUE (sentByYounger.empty());
    EXPECT_TRUE (file.existsAsFile());

    // Once the older one is gone, the younger sends.
    bounce.reset();
    younger.controller.handled = false;
    EXPECT_TRUE (younger.controller.send ({}, false));
    EXPECT_EQ (sentByYounger.size(), 1u);
}

// Discarding: the take and its stems go; a failed upload's files go, and its engine and link are
// released only when the user had sent it (an automatic send released them already).
TEST_F (Send, DiscardsDeleteTheTakeAndItsStems)
{
    setTarget();
    auto take = finishTake ({});
    auto id = finishedStems (1);
    controller().discard();
    EXPECT_TRUE (controller().handled);
    EXPECT_FALSE (take.file.exists());
    EXPECT_FALSE (stemsFolder (id).exists());
    EXPECT_EQ (engine().state.load(), CaptureEngine::idle);
    EXPECT_EQ (host().armToken, 0u);

    for (bool automatic : { true, false })
    {
        SCOPED_TRACE (automatic ? "automatic" : "manual");
        take = finishTake ({});
        id = finishedStems (1);
        ASSERT_TRUE (controller().send ({}, automatic));
        bounce->uploader.request = uploads.back();
        bounce->uploader.stage = Uploader::failed;

        // After an automatic send the link belongs to the next take by now: it stays with it.
        if (automatic)
            armTake();

        const auto engineState = engine().state.load();
        const auto token = host().armToken;
        controller().discardFailedUpload();

        EXPECT_EQ (bounce->uploader.stage, Uploader::idle);
        EXPECT_FALSE (take.file.exists());
        EXPECT_FALSE (stemsFolder (id).exists());
        EXPECT_EQ (engine().state.load(), automatic ? engineState : (int) CaptureEngine::idle);
        EXPECT_EQ (host().armToken, automatic ? token : 0u);
    }
}

// A failed upload's take whose name another instance's take has taken since (deleted and made again)
// stays: only the file that was sent is deleted.
TEST_F (Send, DiscardingAFailedUploadLeavesAFileThatTookTheTakesName)
{
    setTarget();
    const auto take = finishTake ({});
    ASSERT_TRUE (controller().send ({}, false));
    bounce->uploader.request = uploads.back();
    bounce->uploader.stage = Uploader::failed;

    const auto path = take.file.getFullPathName().toStdString();
    auto old = FileHandle::openExisting (path); // kept open: the newcomer can't get its inode
    ASSERT_TRUE (take.file.deleteFile());
    ASSERT_TRUE (take.file.replaceWithText ("newcomer"));

    controller().discardFailedUpload();
    EXPECT_EQ (take.file.loadFileAsString(), "newcomer");
    EXPECT_EQ (engine().state.load(), CaptureEngine::idle);
}

// Stems folders are deleted only where they belong: a folder "Stems <hex>" in the captures folder.
TEST_F (Send, OnlyStemsFoldersAreEverDeletedAsSuch)
{
    const auto keep = root.getChildFile ("Elsewhere");
    keep.getChildFile ("keep.txt").create();
    const auto inside = captures().getChildFile ("Stems 1f");
    inside.getChildFile ("slot-0.wav").create();
    const auto link = captures().getChildFile ("Stems 2f");
    ASSERT_TRUE (keep.createSymbolicLink (link, true));

    struct Case
    {
        juce::File folder;
        bool deleted;
    };

    for (auto& c : { Case { keep, false }, Case { captures().getChildFile ("Stems xyz"), false },
                     Case { captures().getChildFile ("Other 1f"), false }, Case { link, false },
                     Case { captures().getChildFile ("Stems "), false }, Case { inside, true } })
    {
        c.folder.createDirectory();
        EXPECT_EQ (BounceController::deleteStemsFolder (c.folder), c.deleted) << c.folder.getFullPathName();
    }

    EXPECT_TRUE (keep.getChildFile ("keep.txt").existsAsFile());
    EXPECT_FALSE (inside.exists());

    // A failed upload whose zip lies elsewhere keeps that folder.
    Uploader::Request request;
    request.audioFile = root.getChildFile ("take.wav");
    request.audioFile.create();
    request.stems = StemsPackager::Input();
    request.stems->zip = keep.getChildFile ("stems.zip");
    request.automatic = true;
    bounce->uploader.request = request;
    bounce->uploader.stage = Uploader::failed;
    controller().discardFailedUpload();
    EXPECT_TRUE (keep.getChildFile ("keep.txt").existsAsFile());
}

// A track title with control characters or hundreds of bytes still names a zip the system takes.
TEST_F (Send, AnyTrackTitleNamesAZipThatFitsAFileName)
{
    setTarget ("t1", 12);
    auto target = controller().getTarget();
    target.trackTitle = "Mix\x01\r\n" + juce::String::repeatedString (juce::String::fromUTF8 ("\xe6\x97\xa5"), 120);
    controller().setTarget (target);
    finishedStems (1);
    auto take = finishTake ({});

    auto stems = controller().stemsToSend (take);
    ASSERT_TRUE (stems.has_value());
    EXPECT_LE (stems->zip.getFileName().getNumBytesAsUTF8(), 255u);
    EXPECT_FALSE (stems->name.containsAnyOf ("\x01\r\n"));
    EXPECT_TRUE (stems->name.startsWith ("Mix"));
    EXPECT_TRUE (stems->zip.getFileName().endsWith (".zip"));
    EXPECT_TRUE (StemsPackager::build (*stems, {}).error.isEmpty());
}
