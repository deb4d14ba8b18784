#include "UploadFixture.h"
#include "engine/StemsPackagerTestFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <unistd.h>

namespace
{
// The shape of a text, character by character: '%' an upper-case hexadecimal digit, '^' one of
// 8, 9, A and B, '#' a decimal digit, '*' a letter or digit; anything else stands for itself.
const char* const uuidShape = "%%%%%%%%-%%%%-4%%%-^%%%-%%%%%%%%%%%%";

// Compares position by position, so the shape fixes the length as well as the kind of each
// character. With "%4^" the text "A4B" passes, while "a4B" fails on its lower-case digit and "A4C"
// fails because C is not one of the four allowed by '^'.
bool matches (const juce::String& text, const std::string& shape)
{
    const auto s = text.toStdString();

    // Equal lengths are required first; the loop below indexes the shape with the text's positions
    // and relies on it.
    if (s.size() != shape.size())
        return false;

    for (size_t i = 0; i < s.size(); ++i)
    {
        const char c = s[i];
        const bool digit = c >= '0' && c <= '9';
        const bool upperHex = digit || (c >= 'A' && c <= 'F');
        const bool alnum = digit || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');

        // Each wildcard case returns on a mismatch and otherwise breaks out of the switch to go on
        // with the next character. A literal such as the '4' in the UUID shape lands in the
        // default case.
        switch (shape[i])
        {
            case '%': if (! upperHex) return false; break;
            case '^': if (c != '8' && c != '9' && c != 'A' && c != 'B') return false; break;
            case '#': if (! digit) return false; break;
            case '*': if (! alnum) return false; break;
            default:  if (c != shape[i]) return false; break;
        }
    }

    return true;
}

// Adds stems on disk, a view of the request order and a slow transfer to the fixture's signed-in
// uploader.
class UploaderTest : public UploadTest
{
protected:
    // The folder sits directly in the captures folder, which is what lets the uploader delete it
    // whole after an upload. Its name comes back as the ending of the copy kept under the reports
    // folder.
    juce::File stemsFolder() const { return captures().getChildFile ("Stems 1f2e"); }

    // Two stereo stems with their capture reports and the bounce's "master.json".
    StemsPackager::Input stemsInput (juce::int64 frames = 48000)
    {
        auto folder = stemsFolder();
        StemsPackager::Input input;
        input.samples = frames;
        input.name = "Song v3 stems";
        // The zip's place is only named here; the packager writes it during the upload, into the
        // same folder as its sources.
        input.zip = folder.getChildFile ("Song v3 stems.zip");

        for (int slot = 0; slot < 2; ++slot)
        {
            auto wav = folder.getChildFile ("slot-" + juce::String (slot) + ".wav");
            // The slot is part of the sample formula, so the two stems differ in content: frame 0
            // of the left channel is 0 in slot 0 and 1 in slot 1.
            PackagerFiles::write24 (wav, 2, 48000, frames, [slot] (juce::int64 f, int c) { return (int) ((f * 31 + c + slot) % 1000); });
            folder.getChildFile ("slot-" + juce::String (slot) + ".json").replaceWithText ("{\"slot\": " + juce::String (slot) + "}");
            input.stems.push_back ({ wav, slot == 0 ? "Bass" : "Drums", StemsPackager::noTimelineStart, {} });
        }

        folder.getChildFile ("master.json").replaceWithText ("{\"plugin\": \"Velmora Bounce\"}");
        return input;
    }

    // The targets of the requests the stand-in received, in order, without the token exchanges.
    juce::StringArray sequence() const
    {
        juce::StringArray targets;

        // Token exchanges are left out so that an expected list names the upload's own calls and
        // does not depend on when a token was fetched.
        for (auto& r : cloud.requests())
            if (r.target != FakeCloud::tokenTarget)
                targets.add (r.target);

        return targets;
    }

    // Computes the checksum with Python's zlib, independently of the code under test. The format
    // pads to eight lower-case hexadecimal digits, and trim() drops the line end that print adds.
    juce::String crcWithPython (const juce::File& file) const
    {
        return TestSupport::python ("import sys, zlib; print('%08x' % (zlib.crc32(open(sys.argv[1], 'rb').read()) & 0xffffffff))",
                                    { file.getFullPathName() })
            .output.trim();
    }

    // Returns once the PUT is under way: the stage alone could be seen before any byte has moved,
    // so progress above zero is awaited too. The throttle is injected before start() so that it is
    // in place when the PUT arrives.
    void startThrottled (juce::int64 takeBytes, juce::int64 bytesPerSecond)
    {
        cloud.inject (FakeCloud::storageTarget, Fault::throttle (bytesPerSecond));
        uploader->start (requestFor (take (takeBytes)));
        ASSERT_TRUE (TestSupport::pumpUntil ([this] { return uploader->stage == Uploader::uploadingAudio && uploader->progress->load() > 0.0; },
                                             30000));
    }
};
} // namespace

TEST_F (UploaderTest, WithoutStemsThePipelineIsPresignPutFinalizeAndTheTakeIsDeleted)
{
    struct Case
    {
        const char* what;
        bool emptyStemsInput;
    };

    for (auto c : { Case { "no stems input", false }, Case { "an input without stems", true } })
    {
        SCOPED_TRACE (c.what);
        // Without this, sequence() would also list the first round's calls and dataOf() would read
        // the first round's presign.
        cloud.clearRequests();
        auto file = take (200000, juce::String ("Velmora Bounce ") + c.what + ".wav");
        // Taken before the upload, because a successful upload deletes the file.
        auto crc = crcWithPython (file);
        auto request = requestFor (file);

        // The second round hands over a stems input that has a zip path but an empty stem list. It
        // must behave exactly like no input: no packaging, no second presign and no attach.
        if (c.emptyStemsInput)
        {
            request.stems = StemsPackager::Input();
            request.stems->zip = stemsFolder().getChildFile ("none.zip");
        }

        uploader->start (request);
        ASSERT_TRUE (waitForEnd());
        EXPECT_EQ (uploader->stage, Uploader::done) << uploader->error;
        EXPECT_EQ (uploader->error, "");
        EXPECT_TRUE (uploader->finalized);
        EXPECT_FALSE (uploader->pending);
        EXPECT_FALSE (file.exists());
        EXPECT_FALSE (Uploader::reportsFolder().exists());
        EXPECT_EQ (sequence(), juce::StringArray ({ "pluginPresignUpload", "storage", "pluginFinalizeUpload" }));

        EXPECT_TRUE (matches (uploader->audio.objectKey, std::string ("audio_files/") + uuidShape + ".wav"));
        // A key for the stems is made even when there are none. The call sequence above shows that
        // it is never presigned.
        EXPECT_TRUE (matches (uploader->stems.objectKey, std::string ("stems/") + uuidShape + ".zip"));
        auto presign = dataOf ("pluginPresignUpload");
        EXPECT_EQ (presign["path"].toString(), uploader->audio.objectKey);
        EXPECT_EQ (presign["contentType"].toString(), "audio/wav");
        EXPECT_EQ ((juce::int64) presign["fileSize"], 200000);
        EXPECT_EQ (presign["trackID"].toString(), "t1");
        EXPECT_FALSE ((bool) presign["reissue"]);

        auto stored = cloud.object (uploader->audio.objectKey);
        ASSERT_TRUE (stored.has_value());
        EXPECT_EQ (stored->size, 200000);
        EXPECT_EQ (stored->crc32, crc);

        auto finalize = dataOf ("pluginFinalizeUpload");
        EXPECT_EQ (finalize["kind"].toString(), "addVersion");
        EXPECT_EQ (finalize["trackTitle"].toString(), "Song");
        auto versions = cloud.versions ("t1");
        ASSERT_FALSE (versions.empty());
        EXPECT_EQ (versions.back().number, uploader->versionNumber);
        EXPECT_EQ (versions.back().audioObjectKey, uploader->audio.objectKey);
        EXPECT_EQ (versions.back().notes, "Louder drums");
        EXPECT_FALSE (versions.back().automatic);
        EXPECT_TRUE (cloud.discards().isEmpty());
    }

    // The fixture starts t1 with two versions and each of the two rounds adds one: 2 + 2 = 4.
    EXPECT_EQ (cloud.versions ("t1").size(), 4u);
}

// By the time the version is in, the take's name may hold another file (another instance's take of
// the same name): only the take that was recorded is deleted.
TEST_F (UploaderTest, AFileThatIsNotTheRecordedTakeIsNotDeletedAfterTheUpload)
{
    auto file = take (200000);
    auto request = requestFor (file);
    const auto recorded = root.getChildFile ("recorded.wav");
    ASSERT_TRUE (recorded.replaceWithText ("the take that was recorded"));
    // The request names one file but carries the identity of another, as if the take had been
    // replaced under its name. The upload itself still goes through; the mismatch only holds back
    // the deletion.
    request.audioIdentity = FileHandle::openExisting (recorded.getFullPathName().toStdString()).identity();

    uploader->start (request);
    ASSERT_TRUE (waitForEnd());
    EXPECT_EQ (uploader->stage, Uploader::done) << uploader->error;
    EXPECT_TRUE (file.existsAsFile());
}

// The id is made on the client before the first call, so presign, finalize and the callback can
// all name a track that the service creates only at finalize.
TEST_F (UploaderTest, ANewTrackIsCreatedUnderOneTwentyCharacterIdThatEveryCallCarries)
{
    int finalizedCalls = 0;
    juce::String idAtFinalize;
    // The id is copied inside the callback to prove that trackID is already set when listeners
    // hear of the new version, not just when the upload has ended.
    uploader->onFinalized = [&]
    {
        ++finalizedCalls;
        idAtFinalize = uploader->trackID;
    };

    // An empty track id makes requestFor() fill in the title "Brand New", which turns the finalize
    // into a createTrack instead of an addVersion.
    auto request = requestFor (take(), "");
    request.automatic = true;
    uploader->start (request);
    ASSERT_TRUE (waitForEnd());
    ASSERT_EQ (uploader->stage, Uploader::done) << uploader->error;

    auto id = uploader->trackID;
    EXPECT_TRUE (matches (id, std::string (20, '*'))) << id;
    EXPECT_EQ (dataOf ("pluginPresignUpload")["trackID"].toString(), id);
    auto finalize = dataOf ("pluginFinalizeUpload");
    EXPECT_EQ (finalize["kind"].toString(), "createTrack");
    EXPECT_EQ (finalize["trackID"].toString(), id);
    EXPECT_EQ (finalize["trackTitle"].toString(), "Brand New");
    EXPECT_EQ ((int) finalize["orderIndex"], 1);
    EXPECT_TRUE ((bool) finalize["auto"]);
    EXPECT_EQ (finalizedCalls, 1);
    EXPECT_EQ (idAtFinalize, id);

    auto track = cloud.track (id);
    ASSERT_TRUE (track.has_value());
    EXPECT_EQ (track->title, "Brand New");
    ASSERT_EQ (track->versions.size(), 1u);
    EXPECT_TRUE (track->versions[0].automatic);
    // Two ids made in a row must differ; a fixed or repeated id would pass the shape check above.
    EXPECT_NE (Uploader::newTrackId(), Uploader::newTrackId());
}

TEST_F (UploaderTest, WithStemsTheZipIsSentAndAttachedTheReportsKeptAndTheStemsFolderDeleted)
{
    // 25 older copies: the new one and the 19 highest of these stay.
    auto reports = Uploader::reportsFolder();

    // The number is padded to two digits so that the names sort in the order of their numbers:
    // "02" comes before "10", which "2" would not.
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE (reports.getChildFile ("2020-01-01 00-00-" + juce::String (i).paddedLeft ('0', 2) + " Stems " + juce::String (i))
                         .createDirectory());

    auto request = requestFor (take());
    request.stems = stemsInput();
    uploader->start (request);
    ASSERT_TRUE (waitForEnd());
    ASSERT_EQ (uploader->stage, Uploader::done) << uploader->error;

    // The take is finalized before the zip is presigned, so the version already exists while its
    // stems are still on their way.
    EXPECT_EQ (sequence(), juce::StringArray ({ "pluginPresignUpload", "storage", "pluginFinalizeUpload", "pluginPresignUpload",
                                                "storage", "pluginAttachStems" }));
    EXPECT_EQ (uploader->stemCount, 2);
    EXPECT_TRUE (uploader->stemsPackaged);
    // Index 1 is the zip's presign; index 0 belongs to the take.
    EXPECT_EQ (dataOf ("pluginPresignUpload", 1)["path"].toString(), uploader->stems.objectKey);
    EXPECT_EQ (dataOf ("pluginPresignUpload", 1)["contentType"].toString(), "application/zip");

    auto attach = dataOf ("pluginAttachStems");
    EXPECT_EQ (attach["audioObjectKey"].toString(), uploader->audio.objectKey);
    EXPECT_EQ (attach["stemObjectKey"].toString(), uploader->stems.objectKey);
    auto zipObject = cloud.object (uploader->stems.objectKey);
    ASSERT_TRUE (zipObject.has_value());
    EXPECT_EQ ((juce::int64) attach["fileSize"], zipObject->size);
    EXPECT_EQ (cloud.versions ("t1").back().stemsObjectKey, uploader->stems.objectKey);

    // The zip that arrived is a valid stems zip.
    auto arrived = root.getChildFile ("arrived.zip");
    ASSERT_TRUE (cloud.copyObjectTo (uploader->stems.objectKey, arrived));
    auto listing = PackagerFiles::extractWithPython (arrived, root.getChildFile ("arrived"));
    // Each stem has 48000 frames of 2 channels at 3 bytes, 288000 bytes, plus 44 bytes of WAV
    // header: 288044. The entries carry the stems' names in place of the slot file names.
    EXPECT_EQ (listing, "Song v3 stems/Bass.wav|288044|0x800|0\nSong v3 stems/Drums.wav|288044|0x800|0");

    EXPECT_FALSE (request.audioFile.exists());
    EXPECT_FALSE (stemsFolder().exists());

    auto kept = reports.findChildFiles (juce::File::findDirectories, false, "*");
    EXPECT_EQ (kept.size(), 20);
    juce::File copy;

    // The copy's name begins with the time it was made, which the test can't know, so it is found
    // by its ending and its shape is checked afterwards.
    for (auto& folder : kept)
        if (folder.getFileName().endsWith (" Stems 1f2e"))
            copy = folder;

    ASSERT_TRUE (copy.isDirectory());
    EXPECT_TRUE (matches (copy.getFileName(), "####-##-## ##-##-## Stems 1f2e"));
    juce::StringArray copied;

    for (auto& f : copy.findChildFiles (juce::File::findFiles, false, "*"))
        copied.add (f.getFileName());

    // The order in which a folder lists its files is not guaranteed, so the names are sorted
    // before they are compared as one string.
    copied.sort (false);
    // Only the JSON reports are kept; the WAV files and the zip would make every kept copy as
    // large as the recording.
    EXPECT_EQ (copied.joinIntoString (","), "master.json,slot-0.json,slot-1.json");
    // With the new copy there are 26 folders and 20 stay, so the six lowest go: numbers 00 to 05.
    // Number 05 is the last one removed and 06 the first one kept.
    EXPECT_FALSE (reports.getChildFile ("2020-01-01 00-00-05 Stems 5").exists());
    EXPECT_TRUE (reports.getChildFile ("2020-01-01 00-00-06 Stems 6").exists());
}

TEST_F (UploaderTest, AZipOutsideACapturesStemsFolderIsDeletedAloneAfterTheUpload)
{
    auto request = requestFor (take());
    request.stems = stemsInput();
    auto elsewhere = root.getChildFile ("My stems");
    // Moves the finished stems folder out of the captures folder. The request still holds the old
    // paths, so the stems and the zip are pointed at the new place below.
    ASSERT_TRUE (stemsFolder().moveFileTo (elsewhere));

    for (auto& stem : request.stems->stems)
        stem.wav = elsewhere.getChildFile (stem.wav.getFileName());

    request.stems->zip = elsewhere.getChildFile ("Song v3 stems.zip");
    uploader->start (request);
    ASSERT_TRUE (waitForEnd());
    ASSERT_EQ (uploader->stage, Uploader::done) << uploader->error;

    // Outside the captures folder the uploader removes just the zip it wrote. The WAV files and
    // reports stay where they are, so no copy of the reports is needed either.
    EXPECT_FALSE (request.stems->zip.exists());
    EXPECT_TRUE (elsewhere.getChildFile ("slot-0.wav").existsAsFile());
    EXPECT_TRUE (elsewhere.getChildFile ("master.json").existsAsFile());
    EXPECT_FALSE (Uploader::reportsFolder().exists());
}

TEST_F (UploaderTest, ARefusedPutIsRetriedWithTheSameKeyAndAFreshAddress)
{
    // The fault hits one PUT only, so the retry below gets through.
    cloud.inject (FakeCloud::storageTarget, Fault::reply (403, "signature mismatch"));
    auto file = take();
    uploader->start (requestFor (file));
    ASSERT_TRUE (waitForEnd());

    EXPECT_EQ (uploader->stage, Uploader::failed);
    // A refused PUT is recorded as status 0, not 403; the code appears in the error text alone.
    EXPECT_EQ (uploader->lastStatus, 0);
    EXPECT_EQ (uploader->error, "The upload was refused (403). Try again.");
    // The refused address is dropped while the key and the presigned mark stay. That is what makes
    // the retry ask for a new address under the same key and mark the call as a reissue.
    EXPECT_EQ (uploader->audio.uploadURL, "");
    EXPECT_TRUE (uploader->audio.presigned);
    EXPECT_TRUE (file.exists());
    auto key = uploader->audio.objectKey;
    auto first = cloud.presigns().at (0);

    uploader->retry();
    EXPECT_EQ (uploader->error, "");
    ASSERT_TRUE (waitForEnd());
    ASSERT_EQ (uploader->stage, Uploader::done) << uploader->error;

    auto presigns = cloud.presigns();
    ASSERT_EQ (presigns.size(), 2u);
    EXPECT_EQ (presigns[1].path, key);
    EXPECT_TRUE (presigns[1].reissue);
    EXPECT_TRUE ((bool) dataOf ("pluginPresignUpload", 1)["reissue"]);
    EXPECT_EQ (uploader->audio.objectKey, key);
    EXPECT_EQ (callsTo ("pluginFinalizeUpload"), 1u);
    EXPECT_EQ (uploader->lastStatus, 0); // kept from the failed step

    // The first address no longer takes anything.
    auto again = take (1000, "again.wav");
    juce::StringArray headers;
    for (auto& h : first.requiredHeaders)
        headers.add (h.first + ": " + h.second);
    FileUpload::Outcome outcome;
    // The worker writes the outcome and the test reads it only after join(), so the variable needs
    // no lock.
    std::thread worker ([&] { outcome = FileUpload::put (first.uploadURL, headers.joinIntoString ("\r\n"), again, {}); });
    worker.join();
    EXPECT_FALSE (outcome.succeeded());
    EXPECT_GE (outcome.status, 400);
    // The second file has 1000 bytes, so a stored size of 200000 shows that the first address did
    // not overwrite the object.
    EXPECT_EQ (cloud.object (key)->size, 200000);
}

TEST_F (UploaderTest, CancelDuringAPutStopsItAtOnceAndGivesTheKeyBack)
{
    // 8 MiB at 256 KiB per second would take about 32 seconds. The two-second limit below can
    // therefore be met only by breaking the transfer off.
    startThrottled (8 << 20, 256 * 1024);
    auto key = uploader->audio.objectKey;

    uploader->cancel();
    // The stage is idle as soon as cancel() returns, before the pool's job has ended.
    EXPECT_EQ (uploader->stage, Uploader::idle);
    auto cancelledAt = juce::Time::getMillisecondCounterHiRes();

    ASSERT_TRUE (TestSupport::pumpUntil ([this] { return pool.getNumJobs() == 0; }, 10000));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - cancelledAt, 2000.0);
    // The key is given back by a request of its own, so its arrival has to be pumped for after the
    // PUT has stopped.
    ASSERT_TRUE (TestSupport::pumpUntil ([this, key] { return cloud.discards().contains (key); }, 10000));

    EXPECT_EQ (uploader->stage, Uploader::idle);
    EXPECT_TRUE (uploader->audio.released);
    EXPECT_EQ (callsTo ("pluginFinalizeUpload"), 0u);
    EXPECT_FALSE (cloud.object (key).has_value());
    // A cancelled upload leaves the take on disk, so it can be sent again.
    EXPECT_TRUE (uploader->request.audioFile.exists());
}

TEST_F (UploaderTest, DestroyingTheUploaderDuringAPutStopsTheTransferWithoutWaitingItOut)
{
    startThrottled (8 << 20, 256 * 1024);
    auto key = uploader->audio.objectKey;

    // The clock starts before reset(), so the limit also covers time spent inside the destructor.
    // A destructor that waited for the 32-second transfer would break it.
    auto destroyedAt = juce::Time::getMillisecondCounterHiRes();
    uploader.reset();
    ASSERT_TRUE (TestSupport::pumpUntil ([this] { return pool.getNumJobs() == 0; }, 10000));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - destroyedAt, 2000.0);
    EXPECT_FALSE (cloud.object (key).has_value());
}

TEST_F (UploaderTest, AnAttachRefusedWithAServerErrorIsRetriedAlone)
{
    cloud.inject ("pluginAttachStems", Fault::reply (500, "Internal error"));
    auto request = requestFor (take());
    request.stems = stemsInput();
    uploader->start (request);
    ASSERT_TRUE (waitForEnd());

    EXPECT_EQ (uploader->stage, Uploader::failed);
    EXPECT_EQ (uploader->lastStatus, 500);
    EXPECT_EQ (uploader->error, "Internal error");
    // Nothing local goes before the last step has succeeded, not even the take, whose version is
    // already in at this point.
    EXPECT_TRUE (stemsFolder().exists());
    EXPECT_TRUE (request.audioFile.exists());

    uploader->retry();
    ASSERT_TRUE (waitForEnd());
    ASSERT_EQ (uploader->stage, Uploader::done) << uploader->error;
    // The retry adds a single attach at the end. The zip is not packaged, presigned or sent a
    // second time.
    EXPECT_EQ (sequence(), juce::StringArray ({ "pluginPresignUpload", "storage", "pluginFinalizeUpload", "pluginPresignUpload",
                                                "storage", "pluginAttachStems", "pluginAttachStems" }));
    EXPECT_FALSE (stemsFolder().exists());
}

// An attach that the service answers with 200 at once but whose reply trickles past the call's
// deadline: the notice says the answer came too slowly, not that Velmora can't be reached, and
// the step is retried like one that got no answer. An attach without any answer still says so.
TEST_F (UploaderTest, AnAttachReplyTricklingPastItsDeadlineSaysItCameTooSlowly)
{
    VelmoraApi::setDeadlinesForTesting ({ 2000, 2000 });

    struct Row { const char* name; Fault fault; const char* error; };
    const Row rows[] = {
        { "the answer trickles", Fault::trickle (500), VelmoraApi::tooSlowText },
        { "no answer", Fault::drop(), VelmoraApi::unreachableText },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        cloud.clearRequests();
        cloud.inject ("pluginAttachStems", row.fault);
        // The take and the stems are written anew for each row, because the row before ended done
        // and had its local files deleted.
        auto request = requestFor (take());
        request.stems = stemsInput();
        uploader->start (request);
        ASSERT_TRUE (waitForEnd());

        EXPECT_EQ (uploader->stage, Uploader::failed);
        EXPECT_EQ (uploader->error, juce::String (row.error));
        EXPECT_EQ (uploader->lastStatus, 0) << "retried as before";
        EXPECT_FALSE (uploader->stemsAttached);
        EXPECT_TRUE (stemsFolder().getChildFile ("slot-0.wav").existsAsFile());

        uploader->retry();
        ASSERT_TRUE (waitForEnd());
        ASSERT_EQ (uploader->stage, Uploader::done) << uploader->error;
        // One failed attach and one from the retry; the count starts from the clearRequests() at
        // the top of the row.
        EXPECT_EQ (callsTo ("pluginAttachStems"), 2u);
    }
}

TEST_F (UploaderTest, AFinalizeThatLosesItsReplyLeavesExactlyOneVersionAfterTheRetry)
{
    cloud.inject ("pluginFinalizeUpload", Fault::commitThenDrop());
    int finalizedCalls = 0;
    uploader->onFinalized = [&] { ++finalizedCalls; };
    uploader->start (requestFor (take()));
    ASSERT_TRUE (waitForEnd());

    EXPECT_EQ (uploader->stage, Uploader::failed);
    EXPECT_EQ (uploader->lastStatus, 0);
    EXPECT_FALSE (uploader->finalized);
    EXPECT_EQ (finalizedCalls, 0);
    EXPECT_EQ (cloud.versions ("t1").size(), 3u); // the stand-in made it; the reply was lost

    uploader->retry();
    ASSERT_TRUE (waitForEnd());
    ASSERT_EQ (uploader->stage, Uploader::done) << uploader->error;
    // Two versions at the start plus one make 3, both before and after the retry: the repeated
    // finalize is answered with the version already made and adds no second one.
    EXPECT_EQ (cloud.versions ("t1").size(), 3u);
    EXPECT_EQ (uploader->versionNumber, 3);
    EXPECT_EQ (finalizedCalls, 1);
    // The retry resumes at the finalize, so the take goes over the wire once.
    EXPECT_EQ (callsTo ("storage"), 1u);
}

TEST_F (UploaderTest, ALateReplyOfAnEarlierUploadChangesNothing)
{
    // The first upload's presign answers late, after a second upload has started.
    cloud.inject ("pluginPresignUpload", Fault::delay (1500));
    auto firstTake = take (1000, "first.wav");
    uploader->start (requestFor (firstTake));
    // The key and the cancel flag are taken now, because the second start() replaces both with
    // those of the new upload.
    auto firstKey = uploader->audio.objectKey;
    auto firstFlag = uploader->cancelled;

    auto secondTake = take (2000, "second.wav");
    uploader->start (requestFor (secondTake));
    // Starting a new upload cancels the one in progress through that upload's own flag; the new
    // upload's flag is not touched, or it could not finish.
    EXPECT_TRUE (firstFlag->load());
    ASSERT_TRUE (waitForEnd());
    ASSERT_EQ (uploader->stage, Uploader::done) << uploader->error;
    auto secondKey = uploader->audio.objectKey;

    // The late presign is given back, and nothing of the finished upload moves.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return cloud.discards().contains (firstKey); }, 10000));
    // Goes on pumping after the key came back, so that a late reply acting on the finished upload
    // would show in the checks below.
    TestSupport::pump (200);
    EXPECT_EQ (uploader->stage, Uploader::done);
    EXPECT_EQ (uploader->audio.objectKey, secondKey);
    EXPECT_EQ (uploader->error, "");
    // Exactly one key is given back. The second upload's key is in use by a version and must not
    // be in the list.
    EXPECT_EQ (cloud.discards(), juce::StringArray (firstKey));
    EXPECT_FALSE (cloud.object (firstKey).has_value());
    EXPECT_TRUE (firstTake.exists());
    EXPECT_FALSE (secondTake.exists());
    EXPECT_EQ (cloud.versions ("t1").size(), 3u);
    EXPECT_EQ (cloud.versions ("t1").back().audioObjectKey, secondKey);
}

TEST_F (UploaderTest, AFailedStemsPackageIsRebuiltOnRetryWithoutSendingTheTakeAgain)
{
    auto request = requestFor (take());
    request.stems = stemsInput();
    auto wavs = stemsFolder().getChildFile ("hidden");
    wavs.createDirectory();

    // The request keeps the old paths while the files are gone. Unlike an empty stem list, which
    // counts as no stems, a list whose files are all missing is a failure.
    for (auto& stem : request.stems->stems)
        stem.wav.moveFileTo (wavs.getChildFile (stem.wav.getFileName()));

    uploader->start (request);
    ASSERT_TRUE (waitForEnd());
    EXPECT_EQ (uploader->stage, Uploader::failed);
    // Packaging happens on this machine, so there is no HTTP status to report and -1 stands in its
    // place.
    EXPECT_EQ (uploader->lastStatus, -1);
    EXPECT_EQ (uploader->error, "The stems couldn't be prepared: No stem was recorded.");
    // The take was finalized before packaging began. The retry relies on this to resume at the
    // packaging.
    EXPECT_TRUE (uploader->finalized);

    // Puts the files back at the paths the uploader still holds, since retry() works from the
    // stored request.
    for (auto& stem : request.stems->stems)
        wavs.getChildFile (stem.wav.getFileName()).moveFileTo (stem.wav);

    uploader->retry();
    ASSERT_TRUE (waitForEnd());
    ASSERT_EQ (uploader->stage, Uploader::done) << uploader->error;
    EXPECT_EQ (uploader->stemCount, 2);
    EXPECT_EQ (uploader->lastStatus, -1);
    EXPECT_EQ (callsTo ("pluginFinalizeUpload"), 1u);
    EXPECT_EQ (callsTo ("storage"), 2u); // the take once, the zip once
}

TEST_F (UploaderTest, CancelWhileFinalizingKeepsTheVersionAndEndsIdle)
{
    // Holds the reply back for a second, so that cancel() below lands while the stage is still
    // finalizing.
    cloud.inject ("pluginFinalizeUpload", Fault::delay (1000));
    auto request = requestFor (take());
    request.stems = stemsInput();
    uploader->start (request);
    ASSERT_TRUE (waitForStage (Uploader::finalizing));

    uploader->cancel();
    // A finalize on its way may already have made the version, so cancel() only notes the wish.
    // The upload goes idle once the reply is in, without starting on the stems.
    EXPECT_EQ (uploader->stage, Uploader::finalizing);
    EXPECT_TRUE (uploader->cancelAfterFinalize);
    ASSERT_TRUE (waitForStage (Uploader::idle));

    EXPECT_TRUE (uploader->finalized);
    EXPECT_EQ (cloud.versions ("t1").size(), 3u);
    TestSupport::pump (300);
    EXPECT_TRUE (cloud.discards().isEmpty()); // the take is the version; the zip was never presigned
    EXPECT_EQ (callsTo ("pluginAttachStems"), 0u);
    EXPECT_TRUE (stemsFolder().exists());
}

TEST_F (UploaderTest, CancelAfterAFailedFinalizeGivesTheTakesKeyBack)
{
    cloud.inject ("pluginFinalizeUpload", Fault::reply (400, "Notes are too long."));
    uploader->start (requestFor (take()));
    ASSERT_TRUE (waitForEnd());
    EXPECT_EQ (uploader->stage, Uploader::failed);
    EXPECT_EQ (uploader->lastStatus, 400);
    EXPECT_EQ (uploader->error, "Notes are too long.");

    // No version was made from this key, so cancelling the failed upload may give it back. After a
    // successful finalize the same discard would take the audio from under a version.
    auto key = uploader->audio.objectKey;
    uploader->cancel();
    EXPECT_EQ (uploader->stage, Uploader::idle);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return cloud.discards().contains (key); }, 10000));
    EXPECT_TRUE (uploader->audio.released);

    // A second cancel gives nothing back twice.
    uploader->cancel();
    TestSupport::pump (300);
    // The released mark is set by the first cancel, and the count of one shows that the second
    // sent no further discard.
    EXPECT_EQ (cloud.discards().size(), 1);
}

TEST_F (UploaderTest, RetryDoesNothingUnlessTheUploadFailed)
{
    uploader->retry();
    EXPECT_EQ (uploader->stage, Uploader::idle);
    TestSupport::pump (100);
    EXPECT_TRUE (cloud.requests().empty());

    uploader->start (requestFor (take()));
    ASSERT_TRUE (waitForEnd());
    ASSERT_EQ (uploader->stage, Uploader::done);
    // Counts every request, token exchanges included, so any traffic caused by the second retry()
    // would show.
    auto calls = cloud.requests().size();
    uploader->retry();
    TestSupport::pump (300);
    EXPECT_EQ (uploader->stage, Uploader::done);
    EXPECT_EQ (cloud.requests().size(), calls);
}

TEST_F (UploaderTest, APresignReplyThatCouldRedirectOrSmuggleHeadersWritesNothing)
{
    auto victim = root.getChildFile ("victim.txt");
    auto reply = [] (const juce::String& url, const juce::String& headers)
    { return "{\"result\": {\"uploadURL\": \"" + url + "\", \"requiredHeaders\": {" + headers + "}}}"; };

    struct Case
    {
        const char* what;
        juce::String body;
        juce::String error;
    };

    const auto badHeader = juce::String ("Velmora asked for an upload header that can't be sent. Try again later.");
    const auto storage = cloud.storagePrefix() + "x";
    // In the first case the C++ literal yields the JSON escapes for CR and LF, which become a real
    // line break only when the reply is parsed. The last two cases have acceptable headers or
    // none, and fail on the address.
    const Case cases[] = {
        { "a value with a line break", reply (storage, "\"X-A\": \"1\\r\\nHost: evil.example\""), badHeader },
        { "the host header", reply (storage, "\"Host\": \"evil.example\""), badHeader },
        { "a name with a colon", reply (storage, "\"X-A: b\": \"c\""), badHeader },
        { "a file address", reply ("file://" + victim.getFullPathName(), "\"Content-Type\": \"audio/wav\""),
          "The upload couldn't start." },
        { "plain http elsewhere", reply ("http://velmora.example/upload", ""), "The upload couldn't start." },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        cloud.clearRequests();
        cloud.inject ("pluginPresignUpload", Fault::textReply (200, c.body));
        uploader->start (requestFor (take()));
        ASSERT_TRUE (waitForEnd());
        EXPECT_EQ (uploader->stage, Uploader::failed);
        EXPECT_EQ (uploader->error, c.error);
        EXPECT_EQ (uploader->lastStatus, 0) << "a transfer that couldn't start, not the presign's 200";
        EXPECT_EQ (callsTo ("storage"), 0u);
        EXPECT_FALSE (victim.exists());
        EXPECT_TRUE (uploader->audio.presigned); // a retry asks for a new address
    }
}

TEST_F (UploaderTest, AGigabyteSparseTakeStreamsWithFlatMemoryAndItsExactLength)
{
    const juce::int64 size = juce::int64 (1) << 30;
    auto file = captures().getChildFile ("Velmora Bounce sparse.wav");
    ASSERT_TRUE (file.create());
    // Extending an empty file with truncate() gives it a length of 1 GiB without writing the data,
    // so the test needs hardly any disk space.
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), size), 0);

    // Finds the line of /proc/self/status that starts with the field and reads its number, in kB.
    // atoll() skips the blanks before the digits and stops at the unit. Returns -1 when there is
    // no such line.
    auto residentKb = [] (const char* field)
    {
        std::ifstream status ("/proc/self/status");
        std::string line;
        while (std::getline (status, line))
            if (line.rfind (field, 0) == 0)
                return (juce::int64) std::atoll (line.c_str() + std::strlen (field));
        return juce::int64 (-1);
    };

    // Writing 5 to clear_refs resets the kernel's peak (VmHWM) to the current resident size, so
    // memory used by earlier tests does not count. The temporary stream is closed at the end of
    // the statement, which puts the write before the first reading.
    std::ofstream ("/proc/self/clear_refs") << "5";
    auto before = residentKb ("VmRSS:");
    uploader->start (requestFor (file));
    ASSERT_TRUE (waitForEnd (240000));
    auto peak = residentKb ("VmHWM:");

    ASSERT_EQ (uploader->stage, Uploader::done) << uploader->error;
    auto puts = cloud.requestsTo (FakeCloud::storageTarget);
    ASSERT_EQ (puts.size(), 1u);
    EXPECT_EQ (puts[0].header ("Content-Length"), "1073741824");
    EXPECT_EQ (puts[0].bodySize, size);
    EXPECT_EQ (cloud.object (uploader->audio.objectKey)->size, size);
    EXPECT_EQ ((juce::int64) dataOf ("pluginPresignUpload")["fileSize"], size);
    // Both readings are in kB, so the limit is 64 MiB, a sixteenth of the take. Loading the file
    // whole would exceed it by far.
    EXPECT_LT (peak - before, 64 * 1024) << "peak " << peak << " kB, before " << before << " kB";
}

// A finalize answered 200 with a body that can't be read says nothing of the version: it used to
// pass as version 0 and the stems then failed with a confusing 404.
TEST_F (UploaderTest, AnUnreadableFinalizeReplyIsAFailureRetriedLikeNoAnswer)
{
    // Covers text that isn't JSON, a missing number, a number sent as text, zero and an empty
    // body. The last number is 2^32 + 3: cut to 32 bits it would read as 3 and pass for a
    // believable version.
    const juce::String bodies[] = { "<html>OK</html>", "{\"result\": {}}", "{\"result\": {\"versionNumber\": \"3\"}}",
                                    "{\"result\": {\"versionNumber\": 0}}", "",
                                    // Beyond int range: no clamp to a version 2147483647.
                                    "{\"result\": {\"versionNumber\": 4294967299}}" };

    for (auto& body : bodies)
    {
        SCOPED_TRACE (body);
        cloud.clearRequests();
        cloud.inject ("pluginFinalizeUpload", Fault::textReply (200, body));
        auto request = requestFor (take());
        request.stems = stemsInput();
        uploader->start (request);
        ASSERT_TRUE (waitForEnd());

        EXPECT_EQ (uploader->stage, Uploader::failed);
        EXPECT_EQ (uploader->lastStatus, 0) << "retried like a call that got no answer";
        EXPECT_FALSE (uploader->finalized);
        EXPECT_TRUE (uploader->error.isNotEmpty());
        EXPECT_EQ (callsTo ("pluginAttachStems"), 0u);

        uploader->retry();
        ASSERT_TRUE (waitForEnd());
        ASSERT_EQ (uploader->stage, Uploader::done) << uploader->error;
        // The count of versions grows from round to round, so the number is compared with the
        // count and not with a fixed value.
        EXPECT_EQ (uploader->versionNumber, (int) cloud.versions ("t1").size());
        EXPECT_EQ (cloud.versions ("t1").back().stemsObjectKey, uploader->stems.objectKey);
    }
}

// The take and the stems are deleted once the stems are attached: a 200 whose body can't be read
// confirms nothing. It used to count as attached, and the version was left without its stems.
TEST_F (UploaderTest, AnUnreadableAttachReplyIsAFailureRetriedAndNothingLocalIsDeleted)
{
    // Text that isn't JSON, an empty body, an object without "result", an array, and JSON that
    // breaks off: none of them confirms the attach.
    const juce::String bodies[] = { "<html>OK</html>", "", "{\"ok\": true}", "[]", "{\"result\": " };

    for (auto& body : bodies)
    {
        SCOPED_TRACE (body);
        cloud.clearRequests();
        cloud.inject ("pluginAttachStems", Fault::textReply (200, body));
        auto request = requestFor (take());
        request.stems = stemsInput();
        uploader->start (request);
        ASSERT_TRUE (waitForEnd());

        EXPECT_EQ (uploader->stage, Uploader::failed);
        EXPECT_EQ (uploader->lastStatus, 0) << "retried like a call that got no answer";
        EXPECT_FALSE (uploader->stemsAttached);
        EXPECT_TRUE (uploader->error.isNotEmpty());
        EXPECT_TRUE (request.audioFile.existsAsFile());
        EXPECT_TRUE (stemsFolder().getChildFile ("slot-0.wav").existsAsFile());
        EXPECT_TRUE (request.stems->zip.existsAsFile());
        // The injected reply took the place of the attach, so the version has no stems yet and
        // only the retry's call can add them.
        EXPECT_TRUE (cloud.versions ("t1").back().stemsObjectKey.isEmpty());

        uploader->retry();
        ASSERT_TRUE (waitForEnd());
        ASSERT_EQ (uploader->stage, Uploader::done) << uploader->error;
        EXPECT_EQ (callsTo ("pluginAttachStems"), 2u);
        EXPECT_EQ (cloud.versions ("t1").back().stemsObjectKey, uploader->stems.objectKey);
        EXPECT_FALSE (request.audioFile.exists());
        EXPECT_FALSE (stemsFolder().exists());
    }
}

// Cancelled while a repeated presign is in flight, and that presign then fails: the key presigned
// the first time is still given back.
TEST_F (UploaderTest, CancelDuringARepeatedPresignThatFailsStillGivesTheKeyBack)
{
    // The PUT fails after its presign succeeded, which leaves a key that was granted and belongs
    // to no version.
    cloud.inject (FakeCloud::storageTarget, Fault::reply (503, "busy"));
    uploader->start (requestFor (take()));
    ASSERT_TRUE (waitForEnd());
    ASSERT_EQ (uploader->stage, Uploader::failed);
    auto key = uploader->audio.objectKey;

    // The failure comes after 300 ms, which leaves time to cancel while the repeated presign is
    // still unanswered.
    cloud.inject ("pluginPresignUpload", Fault::reply (500, "down").after (300));
    uploader->retry();
    ASSERT_EQ (uploader->stage, Uploader::presigningAudio);
    uploader->cancel();
    EXPECT_EQ (uploader->stage, Uploader::idle);

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return cloud.discards().contains (key); }, 10000));
    EXPECT_TRUE (uploader->audio.released);
    // Index 1 is the presign sent by retry(). Its reissue mark shows that it repeated the first
    // key and did not ask for another.
    EXPECT_TRUE ((bool) dataOf ("pluginPresignUpload", 1)["reissue"]);
}

TEST_F (UploaderTest, CancelDuringAPresignGivesTheFreshKeyBackDestroySendsNothing)
{
    for (auto destroy : { false, true })
    {
        SCOPED_TRACE (destroy ? "destroyed" : "cancelled");
        cloud.clearRequests();
        cloud.inject ("pluginPresignUpload", Fault::delay (300));
        uploader->start (requestFor (take()));
        // start() sets the stage before it returns, so the key can be read and the upload stopped
        // without pumping any messages first.
        ASSERT_EQ (uploader->stage, Uploader::presigningAudio);
        auto key = uploader->audio.objectKey;

        if (destroy)
        {
            uploader.reset();
            ASSERT_TRUE (TestSupport::pumpUntil ([this] { return callsTo ("pluginPresignUpload") == 1 && pool.getNumJobs() == 0; }, 10000));
            TestSupport::pump (100);
            EXPECT_EQ (callsTo (FakeCloud::storageTarget), 0u) << "nothing is sent for an uploader that is gone";
            // reset() left the pointer empty, and another round would call start() through it.
            uploader = std::make_unique<Uploader> (*client, pool);
        }
        else
        {
            uploader->cancel();
            ASSERT_TRUE (TestSupport::pumpUntil ([&] { return cloud.discards().contains (key); }, 10000));
            EXPECT_EQ (uploader->stage, Uploader::idle);
            EXPECT_EQ (callsTo (FakeCloud::storageTarget), 0u);
        }
    }
}

TEST_F (UploaderTest, CancelOrDestroyWhilePackagingStopsTheJobAndLeavesNoZip)
{
    for (auto destroy : { false, true })
    {
        SCOPED_TRACE (destroy ? "destroyed" : "cancelled");
        cloud.clearRequests();
        auto request = requestFor (take());
        // Two minutes at 48 kHz are 5,760,000 frames, about 34.5 MB for each of the two stems.
        request.stems = stemsInput (48000 * 120); // long enough to be caught packaging
        uploader->start (request);
        // Progress above zero shows that the package is being written, so stopping here has to
        // clean up a zip already begun.
        ASSERT_TRUE (TestSupport::pumpUntil ([this] { return uploader->stage == Uploader::packagingStems && uploader->progress->load() > 0.0; },
                                             30000));
        auto key = uploader->audio.objectKey;
        auto stoppedAt = juce::Time::getMillisecondCounterHiRes();

        if (destroy)
            uploader.reset();
        else
            uploader->cancel();

        ASSERT_TRUE (TestSupport::pumpUntil ([this] { return pool.getNumJobs() == 0; }, 10000));
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - stoppedAt, 2000.0);
        TestSupport::pump (100);
        EXPECT_FALSE (request.stems->zip.exists()) << "a stopped package leaves no zip behind";
        EXPECT_TRUE (request.audioFile.exists());
        EXPECT_EQ (callsTo ("pluginPresignUpload"), 1u) << "the zip was never presigned";
        // Packaging starts after the finalize, so the take's key belongs to a version by now.
        // Giving it back would remove that version's audio.
        EXPECT_FALSE (cloud.discards().contains (key)) << "the take is a version: its key stays";

        if (destroy)
            uploader = std::make_unique<Uploader> (*client, pool);
        else
            EXPECT_EQ (uploader->stage, Uploader::idle);
    }
}

// Only the copies the uploader itself made are pruned from "Reports": a folder of the user's, a
// file, or a link to a folder elsewhere stays whatever its name sorts like.
TEST_F (UploaderTest, PruningReportsTouchesOnlyTheUploadersOwnCopies)
{
    auto reports = Uploader::reportsFolder();
    auto outside = root.getChildFile ("outside");
    ASSERT_TRUE (outside.getChildFile ("keep.txt").create());

    // 22 folders in the form of the uploader's own copies. With the one this upload adds there are
    // 23, so three of them have to go.
    for (int i = 0; i < 22; ++i)
        ASSERT_TRUE (reports.getChildFile ("2020-01-01 00-00-" + juce::String (i).paddedLeft ('0', 2) + " Stems a" + juce::String (i))
                         .createDirectory());

    // Each name misses the form of a copy somewhere: no date, another word than "Stems", a
    // one-digit month, or an ending that is no hexadecimal number. Several sort before the real
    // copies and would be the first to go if order alone decided.
    const char* foreign[] = { "0000 my notes", "2019-12-31 23-59-59 Backup", "2020-01-01 00-00-00 Stems xyz",
                              "2020-1-01 00-00-00 Stems 1", "Stems 1f" };

    for (auto* name : foreign)
        ASSERT_TRUE (reports.getChildFile (name).getChildFile ("mine.txt").create());

    ASSERT_TRUE (reports.getChildFile ("notes.txt").create());
    // The link carries a name in the right form with the oldest date, so only its being a link
    // keeps it. Following it while deleting would empty the folder outside.
    ASSERT_TRUE (outside.createSymbolicLink (reports.getChildFile ("2000-01-01 00-00-00 Stems 1"), true));

    auto request = requestFor (take());
    request.stems = stemsInput();
    uploader->start (request);
    ASSERT_TRUE (waitForEnd());
    ASSERT_EQ (uploader->stage, Uploader::done) << uploader->error;

    int copies = 0;

    // The prefix also matches the foreign "2020-01-01 00-00-00 Stems xyz", which is the extra one
    // in the expected count. The link begins with 2000 and the one-digit month breaks the prefix,
    // so neither is counted.
    for (auto& folder : reports.findChildFiles (juce::File::findDirectories, false, "*"))
        copies += folder.getFileName().contains (" Stems 1f2e") || folder.getFileName().startsWith ("2020-01-01 00-00-") ? 1 : 0;

    EXPECT_EQ (copies, 20 + 1) << "20 of the uploader's own, plus the foreign folder that only looks like one";

    for (auto* name : foreign)
        EXPECT_TRUE (reports.getChildFile (name).getChildFile ("mine.txt").existsAsFile()) << name;

    EXPECT_TRUE (reports.getChildFile ("notes.txt").existsAsFile());
    // Checked apart from the link itself: the link could survive while the contents of its target
    // were deleted through it.
    EXPECT_TRUE (outside.getChildFile ("keep.txt").existsAsFile());
    EXPECT_TRUE (reports.getChildFile ("2000-01-01 00-00-00 Stems 1").isSymbolicLink());
}
