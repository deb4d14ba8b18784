#pragma once

#include "cloud/AccountSession.h"
#include "cloud/Model.h"
#include "cloud/Uploader.h"
#include "cloud/VelmoraClient.h"
#include "engine/CaptureEngine.h"
#include "engine/PreviewPlayer.h"
#include "engine/StemsLinkHost.h"
#include "engine/StemsPackager.h"
#include "engine/TakeTrimmer.h"
#include "engine/WorkerThreads.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Decides what happens to every finished take of the Bounce plug-in: on a 5 Hz tick on the message
// thread it stops stalled offline captures, background-arms the engine and announces the next
// capture id while automatic sending can work, ties that id to the take the engine starts, waits
// for the take's stems and trims the take's start to them, then sends the take, keeps it for
// review or drops it with a notice; it retries failed automatic uploads, keeps the storage quota
// fresh and writes the export log. The bounce panel calls its operations for manual sends.
// A cut of a take's start runs on the processor's workers: the window never waits for a rewrite,
// and nothing is sent, dropped or cut again until the cut has ended.
class BounceController : public juce::Timer
{
public:
    // Where sends go: the linked track's seven strings, then what the editor knows of the track.
    struct Target
    {
        juce::String artistId, projectId, trackId, artistName, projectName, trackTitle, coverUrl;
        int nextVersion = 0;
        int orderIndex = 0;
        bool forApproval = false;

        // The seven link strings from a linked track; the numbers and the flag stay as they are.
        void setLink (const Model::LinkedTrack& link);
    };

    // Why a take was not sent by itself.
    enum class Notice : int
    {
        none = 0,
        silent = 1,
        tooShort = 2,
        stemExport = 3,
        noStorage = 4,
        forApproval = 5,
        sendFailed = 6,
        sameTrack = 7,
        // The take could not be recorded (a full disk): it and its stems are gone, the next export
        // records afresh.
        recordingFailed = 8,
        // The link to the Stems plug-ins can't be used (set up, or a place in it taken): bounces go
        // without stems. Told once per cause; the text is the link's own.
        noStems = 9,
        // The stall rule ended the take, then the same export went on: the take may be cut short,
        // so it waits in Review.
        exportPaused = 10,
        // The writer could not keep up with the render and audio was lost: the take waits in Review,
        // a stem that lost audio is sent without.
        gaps = 11,
        // A take recorded while the stored sign-in was read waits in Review: none was stored, or the
        // keyring could not be read.
        notSignedIn = 12,
        signInUnreadable = 13,
        // An export began that the engine was not armed for; the text says why.
        notRecorded = 14,
        // An export recognised by its speed paused, and the DAW gave no position to tell whether it
        // then went on or started again: the take waits in Review.
        exportPausedUnclear = 15,
        // The take holds only the rest of an export that went on after a pause long enough to end
        // the take of its first part: it waits in Review, and the text says what became of that part.
        exportWentOn = 16
    };

    struct StemsStatus
    {
        int pending = 0;            // armed or recording
        int unheard = 0;            // included Stems plug-ins that may still report a stem of the take
        juce::StringArray ready;    // names of the finished stems with samples
        juce::StringArray unfinished;   // names of the pending and unheard stems, in natural order
        // The same names by what is known of each (last known, for one that has gone quiet since).
        juce::StringArray recording, armedOnly, notHeardFrom;
        bool waiting = false;       // pending or unheard, and the take finished less than stemsWaitMs ago
    };

    // The account's storage as last loaded.
    struct Quota
    {
        bool known = false;
        bool unlimited = false;
        juce::int64 bytesUsed = 0;
        juce::int64 storageLimit = 0;
        juce::uint32 quotaAt = 0;
        bool inFlight = false;
    };

    BounceController (CaptureEngine& engine, Uploader& uploader, StemsLink::Host& host, VelmoraClient& client,
                      AccountSession& session, std::atomic<bool>& autoSend, WorkerThreads& workers);
    ~BounceController() override;

    void timerCallback() override;

    bool send (const juce::String& notes, bool automatic);
    void report (const juce::String& reason, juce::int64 neededBytes);
    void discard();
    void discardFailedUpload();
    void releaseStems();
    StemsStatus stemsStatus() const;
    // What is known of the stems still unfinished once the wait for them has ended, which are left
    // out: "still recording after 10 s", or, when they differ, "Bass still recording; Keys not heard
    // from after 10 s". With names, a single kind reads "Bass, Keys still recording after 10 s".
    juce::String unfinishedText (const StemsStatus& status, bool withNames) const;
    void setNotice (Notice n);
    juce::String noticeText() const;

    // The session ended without the user signing out (revoked, refresh refused): while automatic
    // sending is on, the export log says that exports wait for a new sign-in.
    void sessionLost();

    // The processor reads the stored sign-in (a session restored with automatic sending on). Until
    // the read ends, exports are recorded as if signed in, and their takes wait for it; a take
    // recorded meanwhile stays in Review when the read finds no sign-in or fails (unreadable).
    void signInReadStarted();
    void signInReadEnded (bool unreadable);

    // Background-arms the engine and announces the next capture id while automatic sending can
    // work, else disarms and withdraws it. The tick runs it; so does a restore, at once, so that an
    // export right after a session opens finds the engine armed.
    void upkeepArming();

    // The take's usable stems as the packager takes them; none without one. Each stem's timeline
    // comes from the capture report beside its WAV; with withTimelines false no file is read and
    // the timelines stay empty (enough for a plan, or for readTimelines on another thread).
    std::optional<StemsPackager::Input> stemsToSend (const CaptureEngine::Result& take, bool withTimelines = true) const;
    // Fills each stem's timeline from its capture report ("slot-<n>.json" beside "slot-<n>.wav"),
    // when the report says the timeline is complete. Reads files only: any thread.
    static void readTimelines (StemsPackager::Input& input);
    // Takes out of the input the stems whose capture report says they lost audio; their names.
    static juce::StringArray leaveOutStemsWithGaps (StemsPackager::Input& input);
    void alignStartWithStems();

    // The current take's start is being cut on a worker: the take is neither sent nor dropped
    // until that has ended (a send asked for meanwhile goes then).
    bool trimming() const { return trimmingTake != 0; }

    // Uploads started by send so far: a window that asked for a send while the take's start was
    // being cut sees it go.
    int sendsStarted = 0;

    const Target& getTarget() const { return target; }
    void setTarget (const Target& newTarget);

    // Deletes a stems folder, but only a direct child of the captures folder named "Stems <hex>".
    static bool deleteStemsFolder (const juce::File& folder);

    // Time constants (tests shorten them).
    int stallMs = 1500;
    int stemsWaitMs = 10000;
    int settleMs = 3000;
    int strayMs = 2000;
    double minSeconds = 5.0;
    int retryDelaysMs[3] = { 30000, 120000, 600000 };
    int quotaRefreshMs = 600000;

    std::function<void (const Uploader::Request&)> startUpload;
    // The processor's preview: a take cut while it is loaded there is unloaded before the cut and
    // loaded again after it. Null: nothing previews.
    PreviewPlayer* preview = nullptr;

    // The millisecond counter the tick reads; tests play a pause of the DAW tick by tick through it.
    std::function<juce::uint32()> clockForTesting;

    // Read by the bounce panel; `handled` also set by it when it deals with a take itself.
    bool handled = false;
    Notice notice = Notice::none;
    juce::uint32 noticeAt = 0;
    juce::int64 neededBytes = 0;
    juce::String failedTakeError;   // the error of the last take that could not be recorded
    juce::String linkProblem;       // why stems can't be recorded now; empty while they can
    Quota quota;
    juce::String hostDescription;
    juce::File logFile;

    // The target's for-approval flag, readable from any thread (the host saves the state on its own).
    std::atomic<bool> forApproval { false };

private:
    juce::uint32 now() const { return clockForTesting ? clockForTesting() : juce::Time::getMillisecondCounter(); }
    static bool passed (juce::uint32 nowMs, juce::uint32 since, int limitMs) { return nowMs - since > (juce::uint32) limitMs; }

    int effectiveState() const;
    // The link region while this plug-in leads, read once for the caller's whole step (after a cut
    // the host hands out no region); null otherwise.
    StemsLink::Region* leadingRegion() const;
    bool uploadInFlight() const;
    bool canSendAutomatically() const;
    bool wantsArming() const;
    // Why an export that begins now would not be recorded, and whether that is the previous take's
    // doing (it waits in Review, is still being finished or sent, or a stem export holds arming).
    struct Unarmed
    {
        juce::String why;
        bool forTheTake = false;
    };
    Unarmed whyNotArmed (bool want) const;
    // What the tick knows of the engine, read once at its start: the counts of its events first,
    // then its state, so that an event counted here never belongs to a take the state does not show
    // yet. Every step of the tick decides from this one reading.
    struct Observation
    {
        int offlineEdges = 0;
        int speedDecisions = 0;
        CaptureEngine::Decision decision;
        int exportsNotRecorded = 0;
        int state = CaptureEngine::idle;   // the effective state
    };
    Observation observe() const;
    void followUnrecordedExports (const Unarmed& before);
    // The take the engine holds has not been decided yet: it is being finished, or waits for its
    // stems, its cut or its settle time.
    bool takeUndecided() const;
    // The offline edges and render-speed decisions not logged yet, up to the counts given: each edge
    // gets its line, the decisions one line with the values of the last of them.
    void logRenderEvents (int edgesUpTo, int decisionsUpTo, const CaptureEngine::Decision& last);
    void logRenderEvents();
    void noteTakeDuringSignInRead();
    bool sameTrackAsAnOlderBounce() const;
    // A stem of the current take not finished yet: its member slot, the member's id there, its name,
    // and what is known of it.
    enum class StemKnown
    {
        armed,
        recording,
        notHeardFrom
    };

    struct UnfinishedStem
    {
        int slot = -1;
        juce::uint64 memberId = 0;
        juce::String name;
        StemKnown known = StemKnown::notHeardFrom;
    };
    int stemsNotHeardFrom (std::vector<UnfinishedStem>* unfinished = nullptr) const;
    int stemsGoneQuiet (std::vector<UnfinishedStem>& unfinished) const;
    std::vector<StemsLink::StemCapture> usableStems (double sampleRate) const;

    void followLinkProblem();
    void upkeepHeader (bool want);
    void adoptCaptureId (juce::uint32 nowMs);
    void followFinished();
    void followFailed();
    void sendWhenReady (const CaptureEngine::Result& take);
    bool exportWentOnAfterStall() const;
    void keepWithGaps();
    bool exportEndedAfterStall() const;
    void drop (Notice n);
    // What became of the take before a pause, for the notice of the take that holds the rest.
    void noteFate (int take, const juce::String& what);
    juce::String fateOfPartBefore (const CaptureEngine::Result& rest) const;
    void startTrim (const CaptureEngine::Result& take, juce::int64 cut);
    void trimEnded (int take, juce::int64 cut, TakeTrimmer::Outcome outcome, FileHandle::Identity rewrittenAs);
    void followCut (int take, juce::int64 cut, TakeTrimmer::Outcome outcome, FileHandle::Identity rewrittenAs, bool reopenPreview);
    void releasePreviewOf (const juce::File& file);
    static void removeDiscardedTake (const std::pair<juce::File, FileHandle::Identity>& take, TakeTrimmer::Outcome outcome,
                                     FileHandle::Identity rewrittenAs);
    void retryFailedUpload (juce::uint32 nowMs);
    void followUpload();
    juce::String sentLabel() const;
    juce::String failureText() const;
    void upkeepLog();
    void logClose();
    void appendToLog (const juce::StringArray& lines);
    void refreshUsage (juce::uint32 nowMs);
    juce::String labelFor() const;
    void learnCreatedVersion();
    void numberAfterCreatedVersion();

    CaptureEngine& engine;
    Uploader& uploader;
    StemsLink::Host& host;
    VelmoraClient& client;
    AccountSession& session;
    std::atomic<bool>& autoSend;
    WorkerThreads& workers;

    Target target;
    // The version the last finished upload created, and its track.
    struct CreatedVersion
    {
        juce::String artistId, projectId, trackId;
        int number = 0;
    };
    CreatedVersion createdVersion;
    int lastTake = 0;
    int alignedTake = 0;
    // The take whose start a worker is cutting (0: none), the job's shared state, and a send asked
    // for meanwhile.
    struct Trim;
    int trimmingTake = 0;
    bool previewReleased = false;
    std::optional<std::pair<juce::File, FileHandle::Identity>> discardedMidCut;
    std::shared_ptr<Trim> trim;
    struct SendRequest
    {
        int take = 0;   // the take it was asked for, whichever take's cut held it up
        juce::String notes;
        bool automatic = false;
    };
    std::optional<SendRequest> sendAfterTrim;
    juce::uint32 finishedAt = 0;
    // Wall-clock time (the link's clock) at which the current take was first seen, and for each
    // member slot the heartbeat of its first tick seen since then (its report is in once a later
    // tick began).
    juce::int64 finishedWallMs = 0;
    mutable std::array<juce::int64, StemsLink::numMemberSlots> firstTickSince {};
    // The stems seen unfinished for the take of `expectedFor` (its capture id): one whose Stems
    // plug-in then stops answering (its heartbeat goes stale) is still waited for, and named when
    // it is left out.
    mutable std::vector<UnfinishedStem> expectedStems;
    mutable juce::uint64 expectedFor = 0;
    bool stemExportRunning = false;
    // The take the stall rule stopped, the time of its last block and the offline edges counted
    // then: export blocks stamped well after that block, with no new edge, are the same export
    // going on after a pause. Whether it ran under the DAW's export flag, and the export ends
    // counted then: while that flag stays up, the export may go on.
    int stalledTake = 0;
    juce::uint32 stalledLastBlockMs = 0;
    int stalledOfflineEdges = 0;
    bool stalledUnderFlag = false;
    int stalledExportEnds = 0;
    juce::uint32 straySince = 0;
    bool automaticUpload = false;
    int retryCount = 0;
    juce::uint32 nextRetryAt = 0;
    bool failureReported = false;
    bool uploadToLog = false;      // an automatic upload whose end the log has not told yet
    bool linkProblemLogged = false;
    juce::StringArray pendingLines;
    int seenSpeedDecisions = 0;
    int seenOfflineEdges = 0;
    int seenExportsNotRecorded = 0;
    // Why the engine was left unarmed at the last upkeep (empty: armed), and why the last export
    // that was not recorded wasn't.
    Unarmed unarmed;
    juce::String notRecordedWhy;
    // The take the current notice tells about (0: it tells about no take, or the user has decided
    // that take since).
    int noticeTake = 0;
    Observation observed;
    // The last take decided (sent, dropped or discarded) and what became of it; what became of the
    // part before the pause, for the exportWentOn notice.
    struct Fate
    {
        int take = 0;
        juce::String what;
    };
    Fate lastFate;
    juce::String partBeforeFate;
    // Reads of the stored sign-in under way, whether the last one failed, and the take recorded
    // while one was (0: none), which is not sent without a sign-in.
    int signInReads = 0;
    bool signInUnreadable = false;
    int takeRecordedDuringSignInRead = 0;
    int lastUploaderStage = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (BounceController)
    JUCE_DECLARE_NON_COPYABLE (BounceController)
};
