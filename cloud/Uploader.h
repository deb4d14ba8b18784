#pragma once

#include "cloud/FileUpload.h"
#include "cloud/Model.h"
#include "cloud/NetworkPool.h"
#include "cloud/VelmoraClient.h"
#include "engine/StemsPackager.h"
#include "platform/FileHandle.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Sends one bounce as the next version of a track: presigns and PUTs the take, finalizes the version
// (creating the track when it does not exist yet), packages the stems into a zip, presigns and PUTs
// the zip and attaches it; then deletes the take, keeps copies of the capture reports in "Reports"
// and deletes the stems folder. A state machine on the message thread: each step is one cloud call
// or one job on the network pool, and each reply advances it or stops it in `failed`, from which
// `retry` resumes without repeating finished steps. Every reply carries the cancel flag of its own
// attempt, so a late reply of an earlier attempt never changes a later one.
class Uploader
{
public:
    struct Request
    {
        juce::File audioFile;
        // The take's file as it was recorded: only that file is deleted once it is sent, never one
        // that took its name since. {0, 0}: whichever file has the name, when nobody holds it.
        FileHandle::Identity audioIdentity;
        Model::LinkedTrack target;
        juce::String newTrackTitle;  // for a track that does not exist yet (target.trackId empty)
        int orderIndex = 0;
        juce::String notes;
        juce::String label;          // "v4", "a new version" or "the next version" (shown by others)
        std::optional<StemsPackager::Input> stems;
        bool stemsTooBig = false;
        bool automatic = false;
        bool withoutStemsLink = false;  // no stems could be recorded (the plug-ins' link can't be used)

        bool hasStems() const { return stems.has_value() && ! stems->stems.empty(); }
    };

    struct Transfer
    {
        juce::String objectKey;
        juce::String contentType;
        juce::String localPath;
        bool presigned = false;
        bool uploaded = false;
        bool released = false;
        juce::String uploadURL;      // emptied when a PUT fails
        juce::String headers;        // "Name: value" CR LF, one a line
    };

    enum Stage : int
    {
        idle = 0,
        presigningAudio = 1,
        uploadingAudio = 2,
        finalizing = 3,
        packagingStems = 4,
        sendingStems = 5,
        attachingStems = 6,
        done = 7,
        failed = 8
    };

    Uploader (VelmoraClient& client, NetworkPool& pool);
    ~Uploader();

    void start (const Request& newRequest);
    void retry();
    void cancel();
    void release (const juce::String& objectKey);
    void advance();

    // "audio_files/<UUID>.wav", "stems/<UUID>.zip": a random version-4 UUID in upper case.
    static juce::String newObjectKey (const juce::String& prefix, const juce::String& extension);
    // 20 letters and digits: the id under which the finalize call creates a new track.
    static juce::String newTrackId();
    // "Reports" beside the captures folder.
    static juce::File reportsFolder();

    // Fired after every successful finalize (the processor re-links a track it just created).
    std::function<void()> onFinalized;

    // Message thread only; read by the bounce controller and the bounce panel.
    Request request;
    int stage = idle;
    int lastStatus = 0;          // failed call's status; 0 for a file transfer, -1 for the stems package
    juce::String error;
    juce::String trackID;
    Transfer audio, stems;
    bool finalized = false;
    bool stemsPackaged = false;
    bool stemsAttached = false;
    bool cancelAfterFinalize = false;
    bool pending = false;
    int versionNumber = 0;
    int stemCount = 0;

    // Shared with the running job: its progress (0 to 1) and this attempt's cancel flag.
    std::shared_ptr<std::atomic<double>> progress;
    std::shared_ptr<std::atomic<bool>> cancelled;

private:
    using Flag = std::shared_ptr<std::atomic<bool>>;

    void presign (bool ofStems);
    void presigned (const VelmoraApi::Result& result, bool ofStems, const juce::String& key, bool reissue, const Flag& flag);
    void startPut (bool ofStems);
    void putEnded (const FileUpload::Outcome& outcome, bool ofStems, const juce::String& key, const Flag& flag);
    void finalize();
    void finalizeEnded (const VelmoraApi::Result& result, const Flag& flag);
    void packageStems();
    void packaged (const StemsPackager::Output& output, const Flag& flag);
    void attachStems();
    void attachEnded (const VelmoraApi::Result& result, const juce::String& key, const Flag& flag);
    void finish();
    void fail (int status, const juce::String& text);
    void releaseUnusedKeys();
    Transfer& transferOf (bool ofStems) { return ofStems ? stems : audio; }

    VelmoraClient& client;
    NetworkPool& pool;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Uploader)
    JUCE_DECLARE_NON_COPYABLE (Uploader)
};
