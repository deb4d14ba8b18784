/*
 * Drives an upload as a loop around advance(), which looks at the finished-step flags and starts
 * the first step still open. Each step makes a cloud call or queues a pool job and returns; its
 * reply handler on the message thread sets that step's flag and calls advance() again, or calls
 * fail(), which leaves the flags for retry() to resume from. Pool threads work on copies and touch
 * only the two shared atomics, progress and the cancel flag. Object keys that were presigned but
 * never came into use are given back to the cloud, and local files go only in the last step.
 */
#include "cloud/Uploader.h"
#include "cloud/NetworkJob.h"
#include "engine/CaptureEngine.h"
#include "engine/JsonReader.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <limits>
#include <random>

namespace
{
constexpr int reportsKept = 20;
constexpr const char* storageUnreachableText = "Can't reach Velmora's storage. Check your internet connection.";
constexpr const char* unreadableReplyText = "Velmora's answer couldn't be read. Check your internet connection.";
constexpr const char* badStorageHeaderText = "Velmora asked for an upload header that can't be sent. Try again later.";

// The progress callback of a transfer or packaging job (called on its pool thread): stores the
// fraction done while the attempt goes on; false once it was cancelled or the pool is stopping.
std::function<bool (double)> keepGoing (std::shared_ptr<std::atomic<bool>> flag, std::shared_ptr<std::atomic<double>> fraction)
{
    // The stop check is fetched once, when the job calls keepGoing, and then asked at each
    // progress report. The cancel flag is tested before the fraction is stored because all
    // attempts share one progress value: a cancelled job must not overwrite what a newer attempt
    // shows.
    return [flag, fraction, stop = NetworkJob::stopCheck()] (double done)
    {
        if (flag->load() || (stop && stop()))
            return false;

        fraction->store (done);
        return true;
    };
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* result = new juce::DynamicObject();

    for (auto& [name, value] : members)
        result->setProperty (name, value);

    return juce::var (result);
}

juce::int64 sizeOf (const juce::String& path)
{
    // An empty or relative path gives 0 before a juce::File is made from it, as that class expects
    // absolute paths. A file that is missing also counts as 0.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return 0;

    juce::File file (path);
    return file.existsAsFile() ? file.getSize() : 0;
}

// Only a capture's own stems folder ("Stems <capture id in hex>" directly in the captures folder)
// is ever deleted with everything in it.
bool isStemsFolder (const juce::File& folder)
{
    // Every condition must hold, because finish() deletes the folder recursively on a yes: "Stems
    // 1f" directly in the captures folder passes, while "Stems 1F", "Stems " and a symbolic link
    // do not.
    auto name = folder.getFileName();
    auto id = name.fromFirstOccurrenceOf ("Stems ", false, false);

    return folder.getParentDirectory() == CaptureEngine::capturesFolder() && name.startsWith ("Stems ")
        && id.isNotEmpty() && id.length() <= 16 && id.containsOnly ("0123456789abcdef") && ! folder.isSymbolicLink();
}

// The name keepReports gives a copy: "YYYY-MM-DD HH-MM-SS Stems <capture id in hex>".
bool isReportsCopy (const juce::File& folder)
{
    auto name = folder.getFileName();
    auto id = name.fromFirstOccurrenceOf (" Stems ", false, false);
    auto stamp = name.upToFirstOccurrenceOf (" Stems ", false, false);
    auto digitsAt = [&stamp] (std::initializer_list<int> positions)
    {
        for (auto i : positions)
            if (! juce::CharacterFunctions::isDigit (stamp[i]))
                return false;
        return true;
    };

    return stamp.length() == 19 && digitsAt ({ 0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18 })
        && stamp[4] == '-' && stamp[7] == '-' && stamp[10] == ' ' && stamp[13] == '-' && stamp[16] == '-'
        && id.isNotEmpty() && id.length() <= 16 && id.containsOnly ("0123456789abcdef")
        && folder.isDirectory() && ! folder.isSymbolicLink();
}

// Only the copies keepReports made count and go: anything else in "Reports" is someone else's.
void keepNewestReports (const juce::File& reports)
{
    juce::Array<juce::File> folders;

    for (auto& folder : reports.findChildFiles (juce::File::findDirectories, false, "*"))
        if (isReportsCopy (folder))
            folders.add (folder);

    // Names begin with a fixed-width date and time, largest unit first, so descending text order
    // is newest first. With 23 copies, indexes 20 to 22 are the three oldest and are deleted.
    std::sort (folders.begin(), folders.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFileName().compare (b.getFileName()) > 0; });

    for (int i = reportsKept; i < folders.size(); ++i)
        folders.getReference (i).deleteRecursively();
}

// Copies the capture reports of a sent capture into "Reports/<date time> Stems <id>".
void keepReports (const juce::File& stemsFolder)
{
    auto reports = Uploader::reportsFolder();
    auto destination = reports.getChildFile (juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H-%M-%S ")
                                             + stemsFolder.getFileName());

    // The destination is created inside the loop, so a capture without any JSON file leaves no
    // empty folder behind. For later files createDirectory finds the folder there and still
    // reports success.
    for (auto& file : stemsFolder.findChildFiles (juce::File::findFiles, false, "*.json"))
        if (destination.createDirectory().wasOk())
            file.copyFileTo (destination.getChildFile (file.getFileName()));

    keepNewestReports (reports);
}
} // namespace

//==============================================================================
Uploader::Uploader (VelmoraClient& cloudClient, NetworkPool& networkPool)
    : progress (std::make_shared<std::atomic<double>> (0.0)),
      cancelled (std::make_shared<std::atomic<bool>> (false)),
      client (cloudClient),
      pool (networkPool)
{
}

Uploader::~Uploader()
{
    masterReference.clear();
    // A transfer or packaging job still running stops within a poll interval instead of keeping
    // the host waiting for the network pool; its reply then finds the uploader gone.
    cancelled->store (true);
}

juce::String Uploader::newObjectKey (const juce::String& prefix, const juce::String& extension)
{
    std::random_device device;
    juce::uint8 bytes[16];

    // Four draws of 32 bits fill the 16 bytes, each draw split into bytes from the lowest up.
    for (int i = 0; i < 16; i += 4)
    {
        auto r = (juce::uint32) device();

        for (int k = 0; k < 4; ++k)
            bytes[i + k] = (juce::uint8) (r >> (8 * k));
    }

    // The two masks keep the random low bits and fix the high ones: 0xAB in byte 6 becomes 0x4B,
    // and 0xFF in byte 8 becomes 0xBF.
    bytes[6] = (juce::uint8) ((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = (juce::uint8) ((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant

    // Group size 0 gives 32 digits without spaces, which the substrings below cut into groups of
    // 8, 4, 4, 4 and 12.
    auto hex = juce::String::toHexString (bytes, 16, 0).toUpperCase();
    auto uuid = hex.substring (0, 8) + "-" + hex.substring (8, 12) + "-" + hex.substring (12, 16) + "-"
              + hex.substring (16, 20) + "-" + hex.substring (20);
    return prefix + "/" + uuid + "." + extension;
}

juce::String Uploader::newTrackId()
{
    static const juce::String alphabet ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    auto& random = juce::Random::getSystemRandom();
    juce::String id;

    for (int i = 0; i < 20; ++i)
        id += alphabet[random.nextInt (alphabet.length())];

    return id;
}

juce::File Uploader::reportsFolder()
{
    return CaptureEngine::capturesFolder().getParentDirectory().getChildFile ("Reports");
}

//==============================================================================
void Uploader::start (const Request& newRequest)
{
    // The old flag is set and then replaced, not reset: jobs and replies of the previous attempt
    // hold the old one and keep seeing it as cancelled, whatever happens to the new one.
    cancelled->store (true);
    cancelled = std::make_shared<std::atomic<bool>> (false);

    request = newRequest;
    error = {};
    // The id for a new track is drawn once per request and kept through retries, so a repeated
    // finalize names the same track and does not ask for a second one.
    trackID = request.target.trackId.isNotEmpty() ? request.target.trackId : newTrackId();

    audio = { newObjectKey ("audio_files", "wav"), "audio/wav", request.audioFile.getFullPathName(), false, false, false, {}, {} };
    stems = { newObjectKey ("stems", "zip"), "application/zip", {}, false, false, false, {}, {} };

    finalized = stemsPackaged = stemsAttached = cancelAfterFinalize = pending = false;
    versionNumber = stemCount = 0;
    advance();
}

void Uploader::retry()
{
    // Only a failed upload can resume. Keys and step flags stay as they were: after a failed PUT
    // of the zip, for example, advance() finds the audio finalized and the stems packaged and goes
    // straight to presigning the stems again.
    if (stage != failed)
        return;

    error = {};
    cancelled = std::make_shared<std::atomic<bool>> (false);
    advance();
}

void Uploader::cancel()
{
    // A finalize already sent may create the version whatever happens here, so its reply is
    // awaited. The stage stays at finalizing, and finalizeEnded() completes the cancel once it
    // knows whether the audio key is in use.
    if (stage == finalizing)
    {
        cancelAfterFinalize = true;
        return;
    }

    cancelled->store (true);

    // After a failure no reply is on its way that would give the keys back, so it is done here. A
    // presign or PUT still running releases its own key when its handler finds the flag set.
    if (stage == idle || stage == done || stage == failed)
        releaseUnusedKeys();

    stage = idle;
}

void Uploader::release (const juce::String& objectKey)
{
    if (objectKey.isEmpty())
        return;

    // The key can belong to an earlier attempt whose reply came late. It then matches neither
    // current transfer, so the new attempt's keys are not marked as released, yet the old key is
    // still discarded.
    if (objectKey == audio.objectKey)
        audio.released = true;

    if (objectKey == stems.objectKey)
        stems.released = true;

    client.call ("pluginDiscardUpload", object ({ { "path", objectKey } }), [] (const VelmoraApi::Result&) {});
}

void Uploader::releaseUnusedKeys()
{
    // A key may be discarded only while nothing refers to it: the audio until the version is
    // finalized, the stems until they are attached.
    if (audio.presigned && ! finalized && ! audio.released)
        release (audio.objectKey);

    if (stems.presigned && ! stemsAttached && ! stems.released)
        release (stems.objectKey);
}

void Uploader::advance()
{
    progress->store (0.0);

    // The order of these tests is the order of the upload. The stems wait until the version is
    // finalized, since they are attached to it, and a request without stems goes from there
    // straight to finish().
    if (! audio.uploaded)
        presign (false);
    else if (! finalized)
        finalize();
    else if (request.hasStems() && ! stemsPackaged)
        packageStems();
    else if (request.hasStems() && ! stems.uploaded)
        presign (true);
    else if (request.hasStems() && ! stemsAttached)
        attachStems();
    else
        finish();
}

void Uploader::fail (int status, const juce::String& text)
{
    lastStatus = status;
    error = text;
    stage = failed;
}

//==============================================================================
void Uploader::presign (bool ofStems)
{
    // Presigning the stems has no stage of its own and already counts as sendingStems.
    stage = ofStems ? sendingStems : presigningAudio;
    auto& transfer = transferOf (ofStems);
    auto data = object ({ { "path", transfer.objectKey },
                          { "contentType", transfer.contentType },
                          { "fileSize", sizeOf (transfer.localPath) },
                          { "artistID", request.target.artistId },
                          { "projectID", request.target.projectId },
                          { "trackID", trackID },
                          { "reissue", transfer.presigned } });

    juce::WeakReference<Uploader> weak (this);
    // The key and the reissue state are captured by value, because start() may have replaced both
    // transfers before the reply arrives. reissue is false for a key's first presign and true when
    // a retry asks again for the same key.
    client.call ("pluginPresignUpload", data, [weak, ofStems, key = transfer.objectKey, reissue = transfer.presigned, flag = cancelled] (const VelmoraApi::Result& result)
                 {
                     if (auto* uploader = weak.get())
                         uploader->presigned (result, ofStems, key, reissue, flag);
                 });
}

void Uploader::presigned (const VelmoraApi::Result& result, bool ofStems, const juce::String& key, bool reissue,
                          const Flag& flag)
{
    // Cancelled meanwhile: a fresh presign is given back, and so is a key presigned before this
    // one, whether or not the repeated presign went through (nothing else would release it).
    if (flag->load())
    {
        if (result.error.isEmpty() || reissue)
            release (key);

        return;
    }

    if (result.error.isNotEmpty())
        return fail (result.status, result.error);

    auto& transfer = transferOf (ofStems);
    // Set before the headers are examined: if one is refused, the key still counts as presigned,
    // so a cancel releases it and a retry asks for a reissue.
    transfer.presigned = true;
    transfer.uploadURL = JsonReader::toText (result.json["uploadURL"]);
    transfer.headers = {};

    // Each header becomes one line of the transfer's header text: a name or value that could end a
    // line early or replace what the transfer sets itself is refused here, before anything is sent.
    if (auto* required = result.json["requiredHeaders"].getDynamicObject())
    {
        for (auto& header : required->getProperties())
        {
            auto name = header.name.toString();
            auto value = JsonReader::toText (header.value);

            if (! FileUpload::isAcceptableHeader (name, value))
            {
                transfer.uploadURL = {};
                transfer.headers = {};
                // The upload couldn't start: a failed file transfer, not the presign's 200.
                return fail (0, badStorageHeaderText);
            }

            transfer.headers << name << ": " << value << "\r\n";
        }
    }

    stage = ofStems ? sendingStems : uploadingAudio;
    progress->store (0.0);
    startPut (ofStems);
}

void Uploader::startPut (bool ofStems)
{
    // Everything the job needs is copied into locals, so that [=] captures those and not the
    // uploader, which may be gone or on another request while the job runs. The weak reference is
    // resolved only back on the message thread.
    auto& transfer = transferOf (ofStems);
    auto url = transfer.uploadURL;
    auto headers = transfer.headers;
    auto path = transfer.localPath;
    auto key = transfer.objectKey;
    auto flag = cancelled;
    auto fraction = progress;
    juce::WeakReference<Uploader> weak (this);

    NetworkJob::add (pool, [=]
    {
        auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
        auto outcome = FileUpload::put (url, headers, file, keepGoing (flag, fraction));

        juce::MessageManager::callAsync ([weak, outcome, ofStems, key, flag]
        {
            if (auto* uploader = weak.get())
                uploader->putEnded (outcome, ofStems, key, flag);
        });
    });
}

void Uploader::putEnded (const FileUpload::Outcome& outcome, bool ofStems, const juce::String& key, const Flag& flag)
{
    // Being stopped is not a failure, so no error is set. The key is released even if the whole
    // file arrived before the cancel, because nothing will refer to it any more.
    if (flag->load() || outcome.stopped)
        return release (key);

    auto& transfer = transferOf (ofStems);

    if (outcome.succeeded())
    {
        transfer.uploaded = true;
        return advance();
    }

    // uploaded stays false, so a retry presigns the same key again and does not reuse this URL.
    transfer.uploadURL = {};
    fail (0, outcome.error.isNotEmpty() ? outcome.error : juce::String (storageUnreachableText));
}

//==============================================================================
void Uploader::finalize()
{
    stage = finalizing;
    // Decided by the request's target, not by trackID, which start() fills in for new tracks too
    // and which is therefore never empty here.
    auto newTrack = request.target.trackId.isEmpty();
    auto data = object ({ { "kind", newTrack ? "createTrack" : "addVersion" },
                          { "artistID", request.target.artistId },
                          { "projectID", request.target.projectId },
                          { "trackID", trackID },
                          { "trackTitle", newTrack ? request.newTrackTitle : request.target.trackTitle },
                          { "orderIndex", request.orderIndex },
                          { "audioObjectKey", audio.objectKey },
                          { "notes", request.notes },
                          { "auto", request.automatic } });

    juce::WeakReference<Uploader> weak (this);
    client.call ("pluginFinalizeUpload", data, [weak, flag = cancelled] (const VelmoraApi::Result& result)
                 {
                     if (auto* uploader = weak.get())
                         uploader->finalizeEnded (result, flag);
                 });
}

void Uploader::finalizeEnded (const VelmoraApi::Result& result, const Flag& flag)
{
    // cancel() leaves the flag alone during this stage, so a set flag means that start() has begun
    // another request, whose fields this reply must not change.
    if (flag->load())
        return;

    // A success whose body can't be read says nothing of the version: a failure of the call, tried
    // again like one that got no answer (finalizing the same take again gives the same version).
    // A number beyond int range is not clamped into a version that doesn't exist: unreadable too.
    auto number = result.json["versionNumber"];
    // A number sent as text or as a floating-point value is refused, as are 0 and negatives.
    // 2147483647 is still accepted, 2147483648 is not.
    auto readable = (number.isInt() || number.isInt64()) && (juce::int64) number > 0
                 && (juce::int64) number <= std::numeric_limits<int>::max();
    auto ok = result.error.isEmpty() && readable;

    if (ok)
    {
        versionNumber = JsonReader::toInt (number);
        pending = JsonReader::toBool (result.json["pending"]);
        finalized = true;

        // Called after the version fields are set, so the listener can read them, and before the
        // pending cancel is handled: a version that was made is reported even when the user has
        // cancelled.
        if (onFinalized)
            onFinalized();
    }

    // After a success, finalized is true and the audio key stays with its version; after a failure
    // the key is released. Either way no stems are sent and no error is shown.
    if (cancelAfterFinalize)
    {
        stage = idle;
        releaseUnusedKeys();
        return;
    }

    if (ok)
        advance();
    else if (result.error.isEmpty())
        fail (0, unreadableReplyText);
    else
        fail (result.status, result.error);
}

//==============================================================================
void Uploader::packageStems()
{
    stage = packagingStems;
    // Copied, because the job reads it on a pool thread while start() may replace the request.
    // advance() comes here only when hasStems() is true, so the optional holds a value.
    auto input = *request.stems;
    auto flag = cancelled;
    auto fraction = progress;
    juce::WeakReference<Uploader> weak (this);

    NetworkJob::add (pool, [=]
    {
        auto output = StemsPackager::build (input, keepGoing (flag, fraction));

        // Spares a pointless message; packaged() tests the flag again, since a cancel can still
        // come between the posting and its delivery.
        if (flag->load())
            return;

        juce::MessageManager::callAsync ([weak, output, flag]
        {
            if (auto* uploader = weak.get())
                uploader->packaged (output, flag);
        });
    });
}

void Uploader::packaged (const StemsPackager::Output& output, const Flag& flag)
{
    if (flag->load())
        return;

    if (output.error.isNotEmpty())
        return fail (-1, "The stems couldn't be prepared: " + output.error);

    // The zip's path is known only now. The stems' presign, PUT and attach all read it from here,
    // which is why packaging has to come before them.
    stems.localPath = output.zip.getFullPathName();
    stemCount = output.count;
    stemsPackaged = true;
    advance();
}

//==============================================================================
void Uploader::attachStems()
{
    stage = attachingStems;
    auto data = object ({ { "artistID", request.target.artistId },
                          { "projectID", request.target.projectId },
                          { "trackID", trackID },
                          { "audioObjectKey", audio.objectKey },
                          { "stemObjectKey", stems.objectKey },
                          { "fileSize", sizeOf (stems.localPath) } });

    juce::WeakReference<Uploader> weak (this);
    client.call ("pluginAttachStems", data, [weak, key = stems.objectKey, flag = cancelled] (const VelmoraApi::Result& result)
                 {
                     if (auto* uploader = weak.get())
                         uploader->attachEnded (result, key, flag);
                 });
}

void Uploader::attachEnded (const VelmoraApi::Result& result, const juce::String& key, const Flag& flag)
{
    if (flag->load())
    {
        // A cancel can't undo an attach that went through, so the key is released only when the
        // call failed; otherwise the version refers to it.
        if (result.error.isNotEmpty())
            release (key);

        return;
    }

    if (result.error.isNotEmpty())
        return fail (result.status, result.error);

    // Only a reply that can be read confirms the stems: the take and the stems are deleted next,
    // so anything less is a failure, tried again like a call that got no answer.
    if (! result.readable)
        return fail (0, unreadableReplyText);

    stemsAttached = true;
    advance();
}

//==============================================================================
void Uploader::finish()
{
    // Reached only once the version is finalized and any stems are attached, so the local files
    // are no longer needed for a retry.
    if (request.audioFile != juce::File())
        FileHandle::removeLocked (request.audioFile.getFullPathName().toStdString(), request.audioIdentity);

    if (request.hasStems())
    {
        auto folder = request.stems->zip.getParentDirectory();

        if (isStemsFolder (folder))
        {
            // The reports lie inside the folder that is deleted next, so they must be copied
            // first.
            keepReports (folder);
            folder.deleteRecursively();
        }
        else
        {
            request.stems->zip.deleteFile(); // ours; whatever else that folder holds is not
        }
    }

    stage = done;
}
