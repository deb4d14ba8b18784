#include "engine/BounceController.h"
#include "engine/JsonReader.h"
#include "engine/JsonWriter.h"
#include "engine/TakeTrimmer.h"
#include "platform/AtomicFile.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <utility>

namespace
{
constexpr juce::int64 noPosition = std::numeric_limits<juce::int64>::min();
const char* const partOfAStemExport = "it was part of a stem export from your DAW";

// The framework's approximate equality of two sample rates, with its default tolerance.
bool sameRate (double a, double b)
{
    if (! std::isfinite (a) || ! std::isfinite (b))
        return a == b;

    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<double>::min()
        || difference <= std::numeric_limits<double>::epsilon() * juce::jmax (std::abs (a), std::abs (b));
}

juce::String oneDecimal (double value)
{
    return juce::String (value, 1);
}

// A byte count as a notice shows it: "4.3 GB", or whole megabytes (halves to even), at least 1.
juce::String size (juce::int64 bytes)
{
    if (bytes >= 1000000000)
        return oneDecimal ((double) bytes / 1.0e9) + " GB";

    return juce::String (juce::jmax ((juce::int64) 1, (juce::int64) std::nearbyint ((double) bytes / 1.0e6))) + " MB";
}

juce::var objectOf (std::initializer_list<std::pair<const char*, juce::var>> pairs)
{
    auto* object = new juce::DynamicObject();

    for (auto& [name, value] : pairs)
        object->setProperty (name, value);

    return juce::var (object);
}

// The segments of a stem's capture report, when the report says its timeline is complete.
std::vector<TimelineSegment> timelineOfReport (const juce::File& report)
{
    std::vector<TimelineSegment> segments;
    auto json = JsonReader::parse (report.loadFileAsString()).value_or (juce::var());

    if (! (bool) json.getProperty ("timelineComplete", false))
        return segments;

    if (auto* entries = json.getProperty ("timeline", {}).getArray())
        for (auto& entry : *entries)
            if (auto* pair = entry.getArray(); pair != nullptr && pair->size() >= 2)
                segments.push_back ({ JsonReader::toInt64 (pair->getReference (0)), JsonReader::toInt64 (pair->getReference (1)) });

    return segments;
}

// A stem's capture report says its recording lost audio (its writer fell behind the render).
bool reportSaysDroppedAudio (const juce::File& report)
{
    const auto json = JsonReader::parse (report.loadFileAsString()).value_or (juce::var());
    return JsonReader::toBool (json.getProperty ("droppedAudio", false));
}

juce::int64 roundHalfAway (double value)
{
    return (juce::int64) std::llround (value);
}
} // namespace

//==============================================================================
// What a cut of a take's start on a worker shares with its controller: the controller asks it to
// stop, and waits for its end, when it goes away first.
struct BounceController::Trim
{
    std::atomic<bool> cancelled { false };
    std::mutex lock;
    std::condition_variable endedSignal;
    bool ended = false;
    // How it ended: read by a controller that waited for the end.
    TakeTrimmer::Outcome outcome = TakeTrimmer::Outcome::failed;
    FileHandle::Identity rewrittenAs;

    void end (TakeTrimmer::Outcome how, FileHandle::Identity identity)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            outcome = how;
            rewrittenAs = identity;
            ended = true;
        }

        endedSignal.notify_all();
    }

    void cancelAndWait()
    {
        cancelled = true;
        std::unique_lock<std::mutex> guard (lock);
        endedSignal.wait (guard, [this] { return ended; });
    }
};

//==============================================================================
void BounceController::Target::setLink (const Model::LinkedTrack& link)
{
    artistId = link.artistId;
    projectId = link.projectId;
    trackId = link.trackId;
    artistName = link.artistName;
    projectName = link.projectName;
    trackTitle = link.trackTitle;
    coverUrl = link.coverUrl;
}

BounceController::BounceController (CaptureEngine& e, Uploader& u, StemsLink::Host& h, VelmoraClient& c,
                                    AccountSession& s, std::atomic<bool>& a, WorkerThreads& w)
    : engine (e), uploader (u), host (h), client (c), session (s), autoSend (a), workers (w)
{
    logFile = CaptureEngine::capturesFolder().getParentDirectory().getChildFile ("Export log.txt");
    startUpload = [this] (const Uploader::Request& request) { uploader.start (request); };
    seenSpeedDecisions = engine.speedDecisions.load();
    seenOfflineEdges = engine.offlineEdges.load();
    seenExportsNotRecorded = engine.exportsNotRecorded.load();
    startTimerHz (5);
}

BounceController::~BounceController()
{
    stopTimer();
    masterReference.clear();

    // A cut still running stops between two pieces and leaves the take as it was; a take discarded
    // while it was being cut goes now that the cut has let go of it.
    if (trim != nullptr)
    {
        trim->cancelAndWait();

        if (discardedMidCut)
            removeDiscardedTake (*discardedMidCut, trim->outcome, trim->rewrittenAs);
    }

    logClose();
}

// The plug-in is going away, and the network jobs with it (the processor stops them first): what
// the export log has not told yet is told now, and an automatic upload still under way (or waiting
// for its next try) ends as interrupted, with where its take and stems stay.
void BounceController::logClose()
{
    followUpload();

    if (std::exchange (uploadToLog, false))
    {
        // A call in flight may have been carried out without its answer coming back.
        const auto& request = uploader.request;
        const bool unanswered = uploader.stage == Uploader::finalizing || uploader.stage == Uploader::attachingStems;
        juce::String when;

        if (! uploader.finalized)
            when = unanswered ? "before Velmora confirmed " + request.label : "before " + request.label + " was sent";
        else
            when = "after " + sentLabel() + " was sent, before " + (unanswered ? "Velmora confirmed its stems" : "its stems");

        auto line = "upload interrupted: the plug-in was closed " + when + "; the take is kept at " + request.audioFile.getFullPathName();

        if (request.hasStems())
            line << ", its stems in " << request.stems->zip.getParentDirectory().getFullPathName();

        pendingLines.add (line);
    }

    observed = observe();
    upkeepLog();
}

void BounceController::setTarget (const Target& newTarget)
{
    target = newTarget;
    numberAfterCreatedVersion();
    forApproval = newTarget.forApproval;
}

// Only an open window learns a track's version count: without one, the version an upload has just
// created is what tells the number of the next. A window's number goes when it is higher (versions
// sent from elsewhere meanwhile). A version waiting for approval may not keep its number.
void BounceController::learnCreatedVersion()
{
    if (! uploader.finalized || uploader.pending || uploader.versionNumber <= 0 || uploader.trackID.isEmpty())
        return;

    const auto& sentTo = uploader.request.target;
    createdVersion = { sentTo.artistId, sentTo.projectId, uploader.trackID, uploader.versionNumber };
    numberAfterCreatedVersion();
}

void BounceController::numberAfterCreatedVersion()
{
    if (createdVersion.number > 0 && target.artistId == createdVersion.artistId && target.projectId == createdVersion.projectId
        && target.trackId == createdVersion.trackId)
        target.nextVersion = juce::jmax (target.nextVersion, createdVersion.number + 1);
}

//==============================================================================
int BounceController::effectiveState() const
{
    const auto s = engine.state.load();
    return s == CaptureEngine::capturing && engine.speculative.load() ? (int) CaptureEngine::idle : s;
}

StemsLink::Region* BounceController::leadingRegion() const
{
    auto* region = host.region();
    return region != nullptr && host.isLeader (*region) ? region : nullptr;
}

bool BounceController::uploadInFlight() const
{
    return uploader.stage >= Uploader::presigningAudio && uploader.stage <= Uploader::attachingStems;
}

// Stems plug-ins publish their recordings on a timer of their own, which a busy machine (or a host
// that runs no timers while it renders) holds up: a live, included Stems plug-in that does not
// report under the take's capture id may still do so until a tick of its that began after the take
// was seen has run to its end, which the next tick's heartbeat shows.
int BounceController::stemsNotHeardFrom (std::vector<UnfinishedStem>* unfinished) const
{
    auto* region = host.region();

    if (region == nullptr || host.armToken == 0)
        return 0;

    const auto wallNow = StemsLink::nowMs();
    int count = 0;

    for (int i = 0; i < StemsLink::numMemberSlots; ++i)
    {
        const auto& member = region->members[i];
        const auto heartbeat = member.heartbeat.load();

        if (! StemsLink::isLive (member.memberId.load(), heartbeat, wallNow) || member.included.load() == 0
            || member.captureId.load() == host.armToken)
            continue;

        auto& first = firstTickSince[(size_t) i];

        if (heartbeat >= finishedWallMs && first < finishedWallMs)
            first = heartbeat;

        if (heartbeat < finishedWallMs || heartbeat <= first)
        {
            ++count;

            if (unfinished != nullptr)
                unfinished->push_back ({ i, member.memberId.load(), StemsLink::readText (member.stemName), StemKnown::notHeardFrom });
        }
    }

    return count;
}

// A Stems plug-in whose stem of the take was still to come and that then stopped answering (its
// timer held up, its heartbeat stale) may yet come back: it is waited for as one not heard from,
// until the wait for stems ends. One that left its slot (removed from the session) is not.
int BounceController::stemsGoneQuiet (std::vector<UnfinishedStem>& unfinished) const
{
    auto* region = host.region();

    if (region == nullptr || host.armToken == 0 || expectedFor != host.armToken)
    {
        expectedStems.clear();
        expectedFor = region != nullptr ? host.armToken : 0;
    }

    if (region == nullptr || host.armToken == 0)
        return 0;

    auto listedAt = [&unfinished] (int slot)
    {
        return std::find_if (unfinished.begin(), unfinished.end(), [slot] (auto& stem) { return stem.slot == slot; });
    };

    for (auto& stem : unfinished)
    {
        auto known = std::find_if (expectedStems.begin(), expectedStems.end(), [&stem] (auto& e) { return e.slot == stem.slot; });

        if (known == expectedStems.end())
            expectedStems.push_back (stem);
        else
            *known = stem;
    }

    const auto wallNow = StemsLink::nowMs();
    int quiet = 0;

    for (auto stem = expectedStems.begin(); stem != expectedStems.end();)
    {
        if (listedAt (stem->slot) != unfinished.end())
        {
            ++stem;
            continue;
        }

        const auto& member = region->members[stem->slot];
        const auto id = member.memberId.load();

        if (id == stem->memberId && ! StemsLink::isLive (id, member.heartbeat.load(), wallNow))
        {
            unfinished.push_back (*stem);
            ++quiet;
            ++stem;
        }
        else
        {
            // Finished, failed, or no stem of this take after all.
            stem = expectedStems.erase (stem);
        }
    }

    return quiet;
}

// A sign-in still being read counts: what is recorded meanwhile waits for it.
bool BounceController::canSendAutomatically() const
{
    return autoSend.load() && (session.isSignedIn() || signInReads > 0) && target.artistId.isNotEmpty()
        && target.projectId.isNotEmpty() && ! target.forApproval;
}

// Background arming is wanted while automatic sending can work, except during a stem export.
bool BounceController::wantsArming() const
{
    return canSendAutomatically() && ! stemExportRunning;
}

// Why an export that begins now is not recorded: what keeps automatic sending from working, or
// (when it works) the previous take the engine still holds. Empty when nothing does.
BounceController::Unarmed BounceController::whyNotArmed (bool want) const
{
    if (! autoSend.load())
        return {};

    if (! want)
    {
        if (! session.isSignedIn() && signInReads == 0)
            return { signInUnreadable ? "the saved sign-in couldn't be read" : "not signed in to Velmora" };

        if (target.artistId.isEmpty() || target.projectId.isEmpty())
            return { "no track linked" };

        if (target.forApproval)
            return { "collaborators send for approval, press Arm before you export" };

        return stemExportRunning ? Unarmed { partOfAStemExport, true } : Unarmed {};
    }

    switch (effectiveState())
    {
        case CaptureEngine::idle:
        case CaptureEngine::armed:
        case CaptureEngine::capturing:
            return {};
        case CaptureEngine::finished:
            if (uploadInFlight())
                return { "the previous bounce was still being sent", true };

            return { handled ? "the previous bounce waits in Review" : "the previous bounce was still being finished", true };
        default:
            return { "the previous bounce was still being finished", true };
    }
}

void BounceController::upkeepArming()
{
    const auto t = now();

    if (stemExportRunning && CaptureEngine::millisecondsSince (engine.lastProcessMs.load(), t) > (juce::uint32) settleMs)
        stemExportRunning = false;

    const bool want = wantsArming();
    const bool armed = want && effectiveState() == CaptureEngine::idle;
    engine.setBackgroundArmed (armed);
    upkeepHeader (want);
    unarmed = armed ? Unarmed {} : whyNotArmed (want);
}

// An export the engine saw begin and did not record is told, after what the tick decided about the
// take before it, with the reason that held when it began: the upkeep before it, which followed the
// previous tick's decisions, or the stem export that this export turned out to be part of. The
// window keeps the notice of what happened to that take, which says more.
void BounceController::followUnrecordedExports (const Unarmed& before)
{
    const auto count = observed.exportsNotRecorded;

    // The take before it is not decided yet: what becomes of it is told first, at a later tick.
    if (count == seenExportsNotRecorded || (autoSend.load() && takeUndecided()))
        return;

    const auto missed = count - seenExportsNotRecorded;
    seenExportsNotRecorded = count;

    if (! autoSend.load())
        return;

    auto why = stemExportRunning ? Unarmed { partOfAStemExport, true } : before;

    if (why.why.isEmpty())
        why = whyNotArmed (true);

    if (why.why.isEmpty())
        why = { "the plug-in was not ready for it" };

    logRenderEvents();
    pendingLines.add ((missed == 1 ? juce::String ("the export was") : juce::String (missed) + " exports were")
                      + " not recorded: " + why.why);

    if (why.forTheTake && noticeTake != 0 && noticeTake == lastTake)
        return;

    notRecordedWhy = why.why;
    notice = Notice::notRecorded;
    noticeAt = now();
    noticeTake = 0;
}

BounceController::Observation BounceController::observe() const
{
    Observation o;
    o.offlineEdges = engine.offlineEdges.load();
    o.speedDecisions = engine.speedDecisions.load();
    o.decision = engine.lastDecision();
    o.exportsNotRecorded = engine.exportsNotRecorded.load();
    o.state = effectiveState();
    return o;
}

// Stopping: its writer still finishes it. Finished and not handled: the tick has seen it (it follows
// a finished take before it looks at exports) and waits for its stems, its cut or its settle time.
bool BounceController::takeUndecided() const
{
    return observed.state == CaptureEngine::stopping || (observed.state == CaptureEngine::finished && ! handled);
}

void BounceController::signInReadStarted()
{
    ++signInReads;
}

// Without a sign-in, the engine is disarmed at once; a take it began before that is the read's.
void BounceController::signInReadEnded (bool unreadable)
{
    signInReads = juce::jmax (0, signInReads - 1);
    signInUnreadable = unreadable;

    if (signInReads == 0 && ! session.isSignedIn())
    {
        upkeepArming();
        noteTakeDuringSignInRead();
    }
}

// The take the engine is recording, or holds undecided, was recorded while the sign-in was read.
void BounceController::noteTakeDuringSignInRead()
{
    const auto e = effectiveState();

    if (e == CaptureEngine::capturing || e == CaptureEngine::stopping)
        takeRecordedDuringSignInRead = engine.takeCounter.load();
    else if (e == CaptureEngine::finished)
        if (const auto take = engine.getResult().take; take != lastTake || ! handled)
            takeRecordedDuringSignInRead = take;
}

//==============================================================================
void BounceController::timerCallback()
{
    const auto t = now();

    // An offline export whose audio stopped arriving: the DAW ended it without lowering its flag,
    // or only paused it (a slow plug-in, a disk hiccup), which its next blocks would tell.
    if (const auto lastBlock = engine.lastBlockMs.load();
        engine.state.load() == CaptureEngine::capturing && ! engine.speculative.load() && engine.offline.load()
        && CaptureEngine::millisecondsSince (lastBlock, t) > (juce::uint32) stallMs)
    {
        stalledTake = engine.takeCounter.load();
        stalledLastBlockMs = lastBlock;
        stalledOfflineEdges = engine.offlineEdges.load();
        stalledUnderFlag = engine.exportFlagged.load();
        stalledExportEnds = engine.exportEnds.load();
        engine.requestStop();

        if (auto* region = leadingRegion())
            region->header.linkState = StemsLink::LinkState::stop;

        return;
    }

    observed = observe();
    followLinkProblem();

    if (signInReads > 0)
        noteTakeDuringSignInRead();

    // What held when exports began since the last tick: that tick's upkeep, after its decisions.
    const auto unarmedBefore = unarmed;
    upkeepArming();
    adoptCaptureId (t);

    followUpload();
    learnCreatedVersion();

    if (observed.state == CaptureEngine::finished)
        followFinished();
    else if (observed.state == CaptureEngine::failed)
        followFailed();

    followUnrecordedExports (unarmedBefore);
    retryFailedUpload (t);
    // An export that begins before the next tick meets the engine as this tick's decisions left it.
    if (! engine.backgroundArmed.load())
        unarmed = whyNotArmed (wantsArming());

    upkeepLog();

    if (effectiveState() == CaptureEngine::idle && host.armToken != 0 && ! uploadInFlight())
        host.endTake();

    refreshUsage (t);
}

// Without a link every bounce goes without stems: the user hears it once per cause, in the window
// and, as soon as automatic sending is on, in the export log.
void BounceController::followLinkProblem()
{
    if (auto text = host.problemText(); text != linkProblem)
    {
        linkProblem = text;
        linkProblemLogged = false;

        if (text.isNotEmpty())
        {
            notice = Notice::noStems;
            noticeAt = now();
            noticeTake = 0;
        }
    }

    if (linkProblem.isNotEmpty() && ! linkProblemLogged && autoSend.load())
    {
        linkProblemLogged = true;
        pendingLines.add (linkProblem);
    }
}

void BounceController::upkeepHeader (bool want)
{
    auto* region = host.region();

    if (region == nullptr)
        return;

    if (! host.isLeader (*region))
    {
        host.nextIdPublished = false;
        return;
    }

    host.nextIdPublished = want;

    if (! want)
        region->header.nextCaptureId = 0;
    else if (region->header.nextCaptureId.load() == 0)
        host.drawNextCaptureId();
}

void BounceController::adoptCaptureId (juce::uint32 t)
{
    auto* region = leadingRegion();
    const auto announced = region != nullptr ? region->header.nextCaptureId.load() : (juce::uint64) 0;
    const auto e = effectiveState();

    // A take the engine started by itself records with the stems announced for the next capture.
    // An export short enough to start and end between two ticks (or in a host that runs no timers
    // while it renders) is only seen while the writer finishes it or once it is finished (a slow
    // disk can keep it stopping for seconds): its stems are adopted the same way, never dropped
    // as strays.
    const bool unseenAutoTake = e == CaptureEngine::stopping
                             || ((e == CaptureEngine::finished || e == CaptureEngine::failed) && engine.getResult().take != lastTake);

    if ((e == CaptureEngine::capturing || unseenAutoTake) && engine.autoStarted.load() && announced != 0
        && host.armToken != announced)
    {
        if (region != nullptr && region->header.nextCaptureId.load() != 0)
        {
            host.armToken = region->header.nextCaptureId.load();
            region->header.armToken = host.armToken;
        }

        straySince = 0;
        return;
    }

    if (announced == 0 || e == CaptureEngine::capturing || host.armToken == announced)
    {
        straySince = 0;
        return;
    }

    bool recording = false;

    for (auto& capture : host.captures (announced))
        recording = recording || capture.status == StemsLink::CaptureStatus::recording
                 || capture.status == StemsLink::CaptureStatus::finished;

    if (! recording)
        straySince = 0;
    else if (straySince == 0)
        straySince = t;
    else if (passed (t, straySince, strayMs))
    {
        deleteStemsFolder (StemsLink::stemsFolder (announced));
        host.drawNextCaptureId();
        straySince = 0;
    }
}

//==============================================================================
void BounceController::followFinished()
{
    const auto t = now();
    auto r = engine.getResult();

    if (r.take != lastTake)
    {
        lastTake = r.take;
        finishedAt = t;
        finishedWallMs = StemsLink::nowMs();
        handled = false;

        if (auto* region = leadingRegion())
            region->header.linkState = StemsLink::LinkState::stop;

        // The DAW's render events that led up to the take come before it; later ones after it.
        logRenderEvents (r.offlineEdgesAtStart, r.speedDecisionsAtStart, r.decisionAtStart);
        pendingLines.add ("recorded " + oneDecimal (r.seconds) + " s, started by " + r.detectedBy
                          + (r.renderSpeed > 0.0 ? " (" + oneDecimal (r.renderSpeed) + "x real time)" : juce::String()));
    }

    logRenderEvents();

    if (! stemsStatus().waiting)
    {
        alignStartWithStems();
        r = engine.getResult();
    }

    // Its file and length are changing: the take is decided once the cut has ended.
    if (handled || trimming())
        return;

    // Nothing is decided without automatic sending (the take waits in Review), but a take with
    // holes says so there.
    if (! autoSend.load())
    {
        if (r.droppedAudio)
            keepWithGaps();

        return;
    }

    // The rest of an export whose first part the stall rule ended (and the tick then decided, or
    // that was never recorded) is never sent as a version of its own: one export, one version at
    // most. It waits in Review, and says what became of the first part.
    if (r.afterPause == CaptureEngine::wentOn)
    {
        handled = true;
        partBeforeFate = fateOfPartBefore (r);
        setNotice (Notice::exportWentOn);
        return;
    }

    // A take the stall rule cut may be only the first part of an export that paused (a plug-in
    // loading samples, a network drive), however long the pause: it is never sent, nor dropped as
    // too short, while that export may go on, that is while the DAW's export flag stays up. When
    // its blocks come again it waits in Review with a word; so it does once the settle time has run
    // out with the flag still up. A DAW that let go of the export (lowered its flag, released or
    // prepared again) with no block of it since has ended it, and an export recognised by its
    // speed alone has no flag that could tell: the take is then decided as any other.
    if (stalledTake != 0 && r.take == stalledTake)
    {
        if (exportWentOnAfterStall() || (! exportEndedAfterStall() && t - finishedAt >= (juce::uint32) settleMs))
        {
            handled = true;
            setNotice (Notice::exportPaused);
            return;
        }

        if (! exportEndedAfterStall())
            return;
    }

    if (target.forApproval)
    {
        handled = true;
        setNotice (r.droppedAudio ? Notice::gaps : Notice::forApproval);
        return;
    }

    if (! engine.autoStarted.load())
    {
        if (r.peak <= 0.0f)
        {
            handled = true;
            setNotice (Notice::silent);
            return;
        }

        sendWhenReady (r);
        return;
    }

    // An export that paused and went on where it had stopped is one export, never part of a stem
    // export: it waits in Review as a paused export under the DAW's flag does. So does one whose DAW
    // gave no position to tell; a pause never deletes a take.
    if (r.pausesWentOn > 0 || r.pausesUnclear > 0 || r.afterPause == CaptureEngine::unclear)
    {
        handled = true;
        setNotice (r.pausesUnclear > 0 || r.afterPause == CaptureEngine::unclear ? Notice::exportPausedUnclear
                                                                                 : Notice::exportPaused);
        return;
    }

    if (engine.exportStarts.load() > r.exportStartsAtStart)
    {
        stemExportRunning = true;
        drop (Notice::stemExport);
        return;
    }

    if (t - finishedAt < (juce::uint32) settleMs)
        return;

    if (r.peak <= 0.0f)
        drop (Notice::silent);
    else if (r.seconds < minSeconds)
        drop (Notice::tooShort);
    else
        sendWhenReady (r);
}

// A take that could not be recorded (a full disk) is told once, in a notice and the export log; it
// and its stems are deleted and the engine is made ready, so the next export records afresh. The
// bounce panel deals with it itself while automatic sending is off.
void BounceController::followFailed()
{
    const auto r = engine.getResult();

    if (r.take == lastTake || ! autoSend.load())
        return;

    lastTake = r.take;
    failedTakeError = r.error;
    drop (Notice::recordingFailed);
}

void BounceController::noteFate (int take, const juce::String& what)
{
    if (take != 0)
        lastFate = { take, what };
}

juce::String BounceController::fateOfPartBefore (const CaptureEngine::Result& rest) const
{
    if (rest.partBefore == 0)
        return "wasn't recorded";

    return rest.partBefore == lastFate.take ? lastFate.what : juce::String();
}

bool BounceController::exportWentOnAfterStall() const
{
    const auto sinceLastBlock = engine.lastProcessMs.load() - stalledLastBlockMs;
    return sinceLastBlock > (juce::uint32) stallMs && sinceLastBlock < 0x80000000u
        && engine.offlineEdges.load() == stalledOfflineEdges;
}

bool BounceController::exportEndedAfterStall() const
{
    return ! stalledUnderFlag || engine.exportEnds.load() != stalledExportEnds;
}

void BounceController::sendWhenReady (const CaptureEngine::Result& take)
{
    // Audio the writer could not take in time left holes in the take: it is no version to send.
    if (take.droppedAudio)
    {
        keepWithGaps();
        return;
    }

    // A take recorded while the stored sign-in was read goes once it is in; without one it stays.
    if (! session.isSignedIn())
    {
        if (signInReads > 0)
        {
            takeRecordedDuringSignInRead = take.take;
            return;
        }

        if (take.take == takeRecordedDuringSignInRead)
        {
            handled = true;
            setNotice (signInUnreadable ? Notice::signInUnreadable : Notice::notSignedIn);
            return;
        }
    }

    if (stemsStatus().waiting || uploadInFlight())
        return;

    if (quota.known && ! quota.unlimited)
    {
        auto needed = juce::jmax ((juce::int64) 0, take.file == juce::File() ? (juce::int64) 0 : take.file.getSize());

        if (auto stems = stemsToSend (take))
            if (auto zipBytes = StemsPackager::plan (*stems).bytes; zipBytes <= StemsPackager::maxZipBytes)
                needed += zipBytes;

        if (quota.bytesUsed + needed > quota.storageLimit)
        {
            handled = true;
            neededBytes = needed;
            setNotice (Notice::noStorage);
            report ("storage", needed);
            return;
        }
    }

    send ({}, true);
}

void BounceController::keepWithGaps()
{
    handled = true;
    setNotice (Notice::gaps);
}

void BounceController::drop (Notice n)
{
    handled = true;
    setNotice (n);

    switch (n)
    {
        case Notice::silent:          noteFate (lastTake, "was silent and deleted"); break;
        case Notice::tooShort:        noteFate (lastTake, "was shorter than " + juce::String ((int) minSeconds) + " s and deleted"); break;
        case Notice::stemExport:      noteFate (lastTake, "was deleted as part of a stem export"); break;
        case Notice::recordingFailed: noteFate (lastTake, "couldn't be recorded"); break;
        default:                      break;
    }

    engine.reset (true);
    releaseStems();
}

//==============================================================================
void BounceController::retryFailedUpload (juce::uint32 t)
{
    if (uploader.stage != Uploader::failed)
    {
        nextRetryAt = 0;
        return;
    }

    if (! automaticUpload)
        return;

    const auto status = uploader.lastStatus;
    const bool retryable = status == 0 || status >= 500 || status == 429;

    if (retryable && retryCount < 3)
    {
        if (nextRetryAt == 0)
        {
            const auto delay = retryDelaysMs[retryCount];
            nextRetryAt = t + (juce::uint32) delay;
            // Never 0, which means "none scheduled".
            nextRetryAt += nextRetryAt == 0 ? 1u : 0u;
            pendingLines.add ("the upload failed (" + uploader.error + "), trying again in " + juce::String (delay / 1000) + " s");
        }
        else if (nextRetryAt <= t)
        {
            ++retryCount;
            nextRetryAt = 0;
            uploader.retry();
        }

        return;
    }

    if (! failureReported)
    {
        failureReported = true;
        setNotice (Notice::sendFailed);
        report ("failed", 0);

        if (std::exchange (uploadToLog, false))
            pendingLines.add ("upload failed: " + failureText());
    }
}

// The end of an automatic upload goes into the log beside the line of its start, so the log never
// shows a bounce as sent that then failed or was cancelled.
void BounceController::followUpload()
{
    if (! uploadToLog)
        return;

    if (uploader.stage == Uploader::done)
    {
        uploadToLog = false;
        const bool withStems = uploader.request.hasStems() && uploader.stemsAttached;
        pendingLines.add ("upload done: sent as " + sentLabel()
                          + (withStems ? ", with " + juce::String (uploader.stemCount) + " stems"
                                       : uploader.request.withoutStemsLink ? ", without its stems" : juce::String()));
    }
    else if (uploader.stage == Uploader::idle)
    {
        uploadToLog = false;
        pendingLines.add ("upload cancelled" + (uploader.finalized ? " after " + sentLabel() + " was sent" : juce::String()));
    }
}

juce::String BounceController::sentLabel() const
{
    return uploader.versionNumber > 0 ? "v" + juce::String (uploader.versionNumber) : juce::String ("a new version");
}

// Why the upload failed, as the notice and the log say it: once the version exists, it was sent and
// only its stems were not.
juce::String BounceController::failureText() const
{
    if (uploader.finalized)
        return juce::String (uploader.versionNumber > 0 ? sentLabel() : juce::String ("The new version"))
             + " was sent without its stems: " + uploader.error;

    return "The bounce couldn't be sent: " + uploader.error;
}

void BounceController::refreshUsage (juce::uint32 t)
{
    const auto stage = uploader.stage;
    const bool justDone = stage == Uploader::done && lastUploaderStage != Uploader::done;
    lastUploaderStage = stage;

    if (! autoSend.load() || ! session.isSignedIn())
        return;

    if (! (justDone || ! quota.known || passed (t, quota.quotaAt, quotaRefreshMs)) || quota.inFlight)
        return;

    quota.inFlight = true;
    quota.quotaAt = t;
    juce::WeakReference<BounceController> self (this);

    client.call ("pluginAccount", juce::var (new juce::DynamicObject()), [self] (const VelmoraApi::Result& result) {
        if (self == nullptr)
            return;

        auto& q = self->quota;
        q.inFlight = false;

        if (result.error.isNotEmpty())
            return;

        q.known = true;
        q.bytesUsed = JsonReader::toInt64 (result.json["bytesUsed"]);
        q.storageLimit = JsonReader::toInt64 (result.json["storageLimit"]);
        q.unlimited = JsonReader::toBool (result.json.getProperty ("unlimited", false));
    });
}

//==============================================================================
void BounceController::upkeepLog()
{
    if (! autoSend.load())
    {
        seenSpeedDecisions = engine.speedDecisions.load();
        seenOfflineEdges = engine.offlineEdges.load();
        pendingLines.clear();
        return;
    }

    logRenderEvents();
    const auto lines = std::exchange (pendingLines, {});

    if (! lines.isEmpty())
        appendToLog (lines);
}

// While a take is being finished, what the DAW did after it began (the next export) waits for the
// take's own line.
void BounceController::logRenderEvents()
{
    if (observed.state == CaptureEngine::stopping)
        logRenderEvents (engine.offlineEdgesAtStart.load(), engine.speedDecisionsAtStart.load(), engine.decisionAtTakeStart());
    else
        logRenderEvents (observed.offlineEdges, observed.speedDecisions, observed.decision);
}

void BounceController::logRenderEvents (int edgesUpTo, int decisionsUpTo, const CaptureEngine::Decision& last)
{
    if (! autoSend.load())
        return;

    if (decisionsUpTo - seenSpeedDecisions > 0)
    {
        seenSpeedDecisions = decisionsUpTo;
        juce::String what = "playback";

        if (last.faster)
        {
            switch (last.afterPause)
            {
                case CaptureEngine::wentOn:  what = "the export going on after a pause"; break;
                case CaptureEngine::unclear: what = "an export after a pause, the same or a new one: the DAW gave no position to tell"; break;
                default:                     what = "an export"; break;
            }
        }

        pendingLines.add ("transport run at " + oneDecimal (last.speed) + "x real time: " + what);
    }

    for (; edgesUpTo - seenOfflineEdges > 0; ++seenOfflineEdges)
        pendingLines.add ("the DAW switched to offline rendering");
}

void BounceController::appendToLog (const juce::StringArray& lines)
{
    if (logFile == juce::File())
        return;

    // Past 200 KB the older half goes, up to and including the first line feed after the middle.
    if (logFile.existsAsFile() && logFile.getSize() > 204800)
    {
        auto text = logFile.loadFileAsString();
        auto half = text.length() > 1 ? text.substring (text.length() / 2) : text;
        auto newline = half.indexOfChar ('\n');
        auto kept = newline < 0 ? juce::String() : half.substring (newline + 1);
        kept = kept.replace ("\r\n", "\n").replace ("\n", "\r\n");
        AtomicFile::replace (logFile.getFullPathName().toStdString(), kept.toRawUTF8(), kept.getNumBytesAsUTF8());
    }

    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S");
    juce::String text;

    for (auto& line : lines)
        text << stamp << "  " << hostDescription << "  " << line << "\n";

    logFile.getParentDirectory().createDirectory();
    juce::FileOutputStream out (logFile, 16384);

    if (out.openedOk())
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

//==============================================================================
bool BounceController::sameTrackAsAnOlderBounce() const
{
    auto* region = host.region();
    const auto hash = host.linkHash.load();

    if (region == nullptr || host.slot < 0 || hash == 0)
        return false;

    const auto wallNow = StemsLink::nowMs();

    for (int i = 0; i < StemsLink::numHostSlots; ++i)
    {
        if (i == host.slot)
            continue;

        auto& other = region->hosts[i];
        const auto id = other.hostId.load();
        const auto startedAt = other.startedAt.load();

        if (StemsLink::isLive (id, other.heartbeat.load(), wallNow) && other.linkHash.load() == hash
            && (startedAt < host.startedAt || (startedAt == host.startedAt && id < host.hostId)))
            return true;
    }

    return false;
}

juce::String BounceController::labelFor() const
{
    if (target.forApproval)
        return "a new version";

    return target.nextVersion > 0 ? "v" + juce::String (target.nextVersion) : juce::String ("the next version");
}

bool BounceController::send (const juce::String& notes, bool automatic)
{
    handled = true;

    if (sameTrackAsAnOlderBounce())
    {
        setNotice (Notice::sameTrack);
        return false;
    }

    alignStartWithStems();

    // The take goes once its start is cut, as it is then; a cut of an earlier take (discarded)
    // holds up this take's own alignment, and so its send.
    if (trimming())
    {
        sendAfterTrim = SendRequest { engine.getResult().take, notes, automatic };

        if (! automatic && noticeTake == sendAfterTrim->take)
            noticeTake = 0;

        return true;
    }

    // The take goes as it is now: stems that come in later never cut it while the uploader reads it.
    alignedTake = engine.getResult().take;
    followUpload(); // the end of an earlier upload is logged before a new one starts
    learnCreatedVersion(); // whether or not a tick has seen that upload since
    automaticUpload = automatic;
    uploadToLog = automatic;
    retryCount = 0;
    nextRetryAt = 0;
    failureReported = false;

    const auto r = engine.getResult();
    // Stems that had not finished when the wait for them ended go without a word no more.
    const auto stems = stemsStatus();
    const auto unfinished = stems.waiting ? juce::StringArray() : stems.unfinished;
    Uploader::Request request;
    request.audioFile = r.file;
    request.audioIdentity = engine.finishedTakeIdentity();
    request.target = { target.artistId, target.projectId, target.trackId, target.artistName,
                       target.projectName, target.trackTitle, target.coverUrl };
    request.newTrackTitle = target.trackId.isEmpty() ? target.trackTitle : juce::String();
    request.orderIndex = target.orderIndex;
    request.notes = notes;
    request.label = labelFor();
    request.automatic = automatic;
    request.stems = stemsToSend (r);
    const auto stemsWithGaps = request.stems ? leaveOutStemsWithGaps (*request.stems) : juce::StringArray();

    if (request.stems && request.stems->stems.empty())
        request.stems.reset();

    request.withoutStemsLink = ! request.stems && linkProblem.isNotEmpty();

    // The version goes without them, and the window and the log say why.
    if (! stemsWithGaps.isEmpty())
    {
        notice = Notice::gaps;
        noticeAt = now();
        noticeTake = lastTake;
        pendingLines.add ("left out the " + juce::String (stemsWithGaps.size() == 1 ? "stem " : "stems ")
                          + stemsWithGaps.joinIntoString (", ") + ": " + noticeText());
    }

    if (! unfinished.isEmpty())
        pendingLines.add ("left out the " + juce::String (unfinished.size() == 1 ? "stem " : "stems ")
                          + unfinished.joinIntoString (", ") + ": " + unfinishedText (stems, false));

    if (request.stems)
    {
        auto master = r.toJson();
        master.getDynamicObject()->setProperty ("plugin", "Velmora Bounce");
        JsonWriter::writeFile (request.stems->zip.getParentDirectory().getChildFile ("master.json"), master);

        if (StemsPackager::plan (*request.stems).bytes > StemsPackager::maxZipBytes)
        {
            request.stems.reset();
            request.stemsTooBig = true;
        }
    }

    startUpload (request);
    ++sendsStarted;
    noteFate (r.take, "was sent as " + request.label);

    // The user has decided the take: a notice it had no longer holds the window.
    if (! automatic && noticeTake == r.take)
        noticeTake = 0;

    if (automatic)
    {
        pendingLines.add ("sent automatically as " + request.label
                          + (request.stems ? ", with " + juce::String ((int) request.stems->stems.size()) + " stems"
                                           : request.withoutStemsLink ? ", without its stems" : juce::String()));

        // The take now belongs to the upload: the uploader deletes its file once it is sent.
        if (auto s = engine.state.load(); s == CaptureEngine::finished || s == CaptureEngine::failed)
            engine.state = CaptureEngine::idle;

        host.endTake();
    }

    return true;
}

void BounceController::report (const juce::String& reason, juce::int64 bytes)
{
    client.call ("pluginReportBlocked",
                 objectOf ({ { "reason", reason }, { "artistID", target.artistId }, { "projectID", target.projectId },
                             { "trackID", target.trackId }, { "trackTitle", target.trackTitle }, { "neededBytes", bytes } }),
                 [] (const VelmoraApi::Result&) {});
}

void BounceController::discard()
{
    handled = true;

    if (const auto s = engine.state.load(); s == CaptureEngine::finished || s == CaptureEngine::failed)
    {
        const auto take = engine.getResult().take;
        noteFate (take, "was discarded");

        if (noticeTake == take)
            noticeTake = 0;
    }

    // A cut of the take's start holds the take's lock, which the window must never wait for: the
    // cut is told to stop, the engine lets go of the take at once (ready for the next one), and the
    // take goes once the cut has let go of it.
    if (trim != nullptr && engine.state.load() == CaptureEngine::finished && engine.getResult().take == trimmingTake)
    {
        trim->cancelled = true;
        discardedMidCut = { engine.getResult().file, engine.finishedTakeIdentity() };
        engine.reset (false);
    }
    else
    {
        engine.reset (true);
    }

    releaseStems();
}

void BounceController::releaseStems()
{
    if (host.armToken != 0)
        deleteStemsFolder (StemsLink::stemsFolder (host.armToken));

    host.endTake();
}

void BounceController::discardFailedUpload()
{
    const auto request = uploader.request;
    uploader.cancel();
    // Only the take that was sent: a take of another instance that has the name now stays.
    if (request.audioFile != juce::File())
        FileHandle::removeLocked (request.audioFile.getFullPathName().toStdString(), request.audioIdentity,
                                  CaptureEngine::lockWaitMs);

    if (request.stems)
        deleteStemsFolder (request.stems->zip.getParentDirectory());

    if (! request.automatic)
    {
        if (auto s = engine.state.load(); s == CaptureEngine::finished || s == CaptureEngine::failed)
            engine.state = CaptureEngine::idle;

        host.endTake();
    }
}

bool BounceController::deleteStemsFolder (const juce::File& folder)
{
    const auto name = folder.getFileName();
    const auto hex = name.fromFirstOccurrenceOf ("Stems ", false, false);

    if (folder.getParentDirectory() != CaptureEngine::capturesFolder() || ! name.startsWith ("Stems ") || hex.isEmpty()
        || ! hex.containsOnly ("0123456789abcdef") || folder.isSymbolicLink() || ! folder.isDirectory())
        return false;

    return folder.deleteRecursively (false);
}

//==============================================================================
BounceController::StemsStatus BounceController::stemsStatus() const
{
    StemsStatus status;
    std::vector<UnfinishedStem> unfinished;
    auto* region = host.region();

    for (auto& capture : host.captures (host.armToken))
    {
        if (capture.status == StemsLink::CaptureStatus::armed || capture.status == StemsLink::CaptureStatus::recording)
        {
            ++status.pending;
            unfinished.push_back ({ capture.slot, region != nullptr ? region->members[capture.slot].memberId.load() : 0, capture.name,
                                    capture.status == StemsLink::CaptureStatus::armed ? StemKnown::armed : StemKnown::recording });
        }
        else if (capture.status == StemsLink::CaptureStatus::finished && capture.samples > 0)
        {
            status.ready.add (capture.name);
        }
    }

    status.unheard = stemsNotHeardFrom (&unfinished);
    status.unheard += stemsGoneQuiet (unfinished);

    for (auto& stem : unfinished)
    {
        status.unfinished.add (stem.name);
        (stem.known == StemKnown::armed ? status.armedOnly : stem.known == StemKnown::recording ? status.recording : status.notHeardFrom)
            .add (stem.name);
    }

    for (auto* names : { &status.unfinished, &status.recording, &status.armedOnly, &status.notHeardFrom })
        names->sortNatural();
    status.waiting = status.pending + status.unheard > 0 && now() - finishedAt < (juce::uint32) stemsWaitMs;
    return status;
}

juce::String BounceController::unfinishedText (const StemsStatus& status, bool withNames) const
{
    const std::pair<const juce::StringArray*, const char*> kinds[] = { { &status.recording, "still recording" },
                                                                       { &status.armedOnly, "armed but not recording" },
                                                                       { &status.notHeardFrom, "not heard from" } };
    juce::StringArray clauses;
    int kindsGiven = 0;

    for (auto& [names, what] : kinds)
        kindsGiven += names->isEmpty() ? 0 : 1;

    for (auto& [names, what] : kinds)
        if (! names->isEmpty())
            clauses.add ((withNames || kindsGiven > 1 ? names->joinIntoString (", ") + " " : juce::String()) + what);

    if (clauses.isEmpty())
        return {};

    return clauses.joinIntoString ("; ") + " after " + juce::String (juce::roundToInt (stemsWaitMs / 1000.0)) + " s";
}

void BounceController::setNotice (Notice n)
{
    notice = n;
    noticeAt = now();
    noticeTake = lastTake;
    pendingLines.add ("not sent automatically: " + noticeText());
}

void BounceController::sessionLost()
{
    if (autoSend.load())
        pendingLines.add ("signed out by Velmora: exports are no longer sent until you sign in again");
}

juce::String BounceController::noticeText() const
{
    switch (notice)
    {
        case Notice::silent:      return "Silent bounce: not sent automatically";
        case Notice::tooShort:    return "Export shorter than " + juce::String ((int) minSeconds) + " s: not sent to Velmora";
        case Notice::stemExport:  return "Stem export from your DAW: not sent to Velmora";
        case Notice::noStorage:   return "Not enough storage: " + size (neededBytes) + " needed, "
                                       + size (juce::jmax ((juce::int64) 0, quota.storageLimit - quota.bytesUsed)) + " left";
        case Notice::forApproval: return "Collaborators send for approval: this bounce waits in Review";
        case Notice::sendFailed:  return failureText();
        case Notice::sameTrack:   return "Another Velmora Bounce in this session sends to this track. Link this one to another track";
        case Notice::recordingFailed: return "The bounce couldn't be recorded: " + failedTakeError;
        case Notice::noStems:     return linkProblem;
        case Notice::exportPaused: return "The export paused, so this bounce may be incomplete: it waits in Review";
        case Notice::gaps:        return "Part of the export couldn't be recorded in time, so this bounce has gaps";
        case Notice::notSignedIn: return "Not signed in to Velmora: this bounce waits in Review";
        case Notice::signInUnreadable:
            return "Your saved sign-in couldn't be read (the system keyring is locked or not answering): this bounce waits in Review";
        case Notice::notRecorded: return "Export not recorded: " + notRecordedWhy;
        case Notice::exportPausedUnclear:
            return "The export paused, and your DAW gave no position to tell whether it then went on or started again: "
                   "this bounce waits in Review";
        case Notice::exportWentOn:
            return "The export went on after a pause: this bounce holds only the part after it, so it waits in Review"
                 + (partBeforeFate.isEmpty() ? juce::String() : " (the part before " + partBeforeFate + ")");
        case Notice::none:        break;
    }

    return {};
}

//==============================================================================
std::vector<StemsLink::StemCapture> BounceController::usableStems (double sampleRate) const
{
    std::vector<StemsLink::StemCapture> usable;

    for (auto& capture : host.captures (host.armToken))
        if (capture.status == StemsLink::CaptureStatus::finished && capture.samples > 0 && sameRate (capture.sampleRate, sampleRate))
            usable.push_back (capture);

    return usable;
}

std::optional<StemsPackager::Input> BounceController::stemsToSend (const CaptureEngine::Result& take, bool withTimelines) const
{
    const auto folder = StemsLink::stemsFolder (host.armToken);
    StemsPackager::Input input;

    for (auto& capture : usableStems (take.sampleRate))
        input.stems.push_back ({ folder.getChildFile ("slot-" + juce::String (capture.slot) + ".wav"), capture.name,
                                 capture.timelineStart, {} });

    if (input.stems.empty())
        return std::nullopt;

    input.timelineStart = take.timelineStartSamples;

    if (take.timelineComplete)
        input.timeline = take.timeline;

    input.samples = take.samples;
    auto title = target.trackTitle
               + (target.nextVersion > 0 && ! target.forApproval ? " v" + juce::String (target.nextVersion) : juce::String())
               + " stems";
    input.name = StemsPackager::legalName (title);

    if (input.name.isEmpty())
        input.name = "Stems";

    input.zip = folder.getChildFile (input.name + ".zip");

    if (withTimelines)
        readTimelines (input);

    return input;
}

juce::StringArray BounceController::leaveOutStemsWithGaps (StemsPackager::Input& input)
{
    juce::StringArray names;

    for (auto stem = input.stems.begin(); stem != input.stems.end();)
    {
        if (reportSaysDroppedAudio (stem->wav.withFileExtension ("json")))
        {
            names.add (stem->name);
            stem = input.stems.erase (stem);
        }
        else
        {
            ++stem;
        }
    }

    return names;
}

void BounceController::readTimelines (StemsPackager::Input& input)
{
    for (auto& stem : input.stems)
        stem.timeline = timelineOfReport (stem.wav.withFileExtension ("json"));
}

void BounceController::alignStartWithStems()
{
    if (engine.state.load() != CaptureEngine::finished || trimming())
        return;

    const auto r = engine.getResult();

    if (r.take == alignedTake)
        return;

    const auto usable = usableStems (r.sampleRate);

    // The take is aligned once its stems are known: before the first usable stem is in, a later
    // call tries again (send makes its own call the last one).
    if (usable.empty())
        return;

    alignedTake = r.take;

    // The earliest stem decides: a later one gets silence in front on the take's timeline, and
    // nothing any plug-in rendered is cut.
    juce::int64 earliest = noPosition;

    for (auto& stem : usable)
        if (stem.timelineStart != noPosition)
            earliest = earliest == noPosition ? stem.timelineStart : juce::jmin (earliest, stem.timelineStart);

    if (! r.timelineComplete || r.sampleRate <= 0.0 || r.timeline.empty() || earliest == noPosition)
        return;

    const auto& first = r.timeline.front();
    const auto beat0 = r.ppq.empty() ? std::numeric_limits<double>::quiet_NaN() : r.ppq.front();

    // Back to the sixteenth note the stems' start lies on, when it is at most 50 ms before.
    if (std::isfinite (beat0) && r.bpm > 0.0)
    {
        const auto samplesPerBeat = 60.0 / r.bpm * r.sampleRate;
        const auto beat = beat0 + (double) (earliest - first.timeline) / samplesPerBeat;
        const auto d = roundHalfAway ((beat - std::floor (4.0 * beat) / 4.0) * samplesPerBeat);

        if (d >= 0 && d <= (juce::int64) std::floor (0.05 * r.sampleRate))
            earliest -= d;
    }

    const auto cut = earliest - first.timeline + first.sample;

    if (cut <= 0 || cut > (juce::int64) std::floor (r.sampleRate))
        return;

    const auto current = engine.getResult();

    if (cut < current.samples)
        startTrim (current, cut);
}

void BounceController::startTrim (const CaptureEngine::Result& take, juce::int64 cut)
{
    auto job = std::make_shared<Trim>();
    juce::WeakReference<BounceController> self (this);
    const auto number = take.take;

    // The take's file is locked by the trimmer while it cuts, as the start-up repair of another
    // instance expects; the result follows on the message thread once the cut has ended.
    releasePreviewOf (take.file);
    const bool launched = workers.launch ("Velmora trim", [job, self, owner = &workers, file = take.file, cut, bits = take.bits, number]
    {
        FileHandle::Identity rewrittenAs;
        const auto outcome = TakeTrimmer::trimStart (file, cut, bits, &rewrittenAs, [&job, owner] {
            return ! job->cancelled.load() && ! owner->stopping();
        });

        job->end (outcome, rewrittenAs);

        juce::MessageManager::callAsync ([self, number, cut, outcome, rewrittenAs]
        {
            if (auto* controller = self.get())
                controller->trimEnded (number, cut, outcome, rewrittenAs);
        });
    });

    // Without a worker (the plug-in is going away) the take keeps its start, as after a failed cut.
    if (launched)
    {
        trimmingTake = number;
        trim = job;
    }
}

// A rewrite that got as far as replacing the take left a new file under its name: that one goes.
// Any other file that took the name since stays.
void BounceController::removeDiscardedTake (const std::pair<juce::File, FileHandle::Identity>& take,
                                            TakeTrimmer::Outcome outcome, FileHandle::Identity rewrittenAs)
{
    const auto identity = outcome == TakeTrimmer::Outcome::rewritten ? rewrittenAs : take.second;
    FileHandle::removeLocked (take.first.getFullPathName().toStdString(), identity, CaptureEngine::lockWaitMs);
}

// An in-place cut writes the new "data" header inside the frames it drops: a preview that opened
// the take before would read those bytes as audio (a full-scale click). It lets go of the take
// before the cut starts and opens it again once the cut has ended.
void BounceController::releasePreviewOf (const juce::File& file)
{
    if (preview != nullptr && preview->isLoaded (file))
    {
        preview->unload();
        previewReleased = true;
    }
}

// Where every cut of a take's start ends, on the message thread: a take discarded meanwhile goes,
// the take's result follows its file when the take is still the engine's finished take, and a send
// asked for meanwhile goes now for the take it was asked for, also when that is a later take than
// the one cut (the previous take's cut held it up).
void BounceController::trimEnded (int take, juce::int64 cut, TakeTrimmer::Outcome outcome,
                                  FileHandle::Identity rewrittenAs)
{
    if (take != trimmingTake)
        return;

    trimmingTake = 0;
    trim.reset();
    const auto pendingSend = std::exchange (sendAfterTrim, std::nullopt);
    const bool reopenPreview = std::exchange (previewReleased, false);

    if (const auto discarded = std::exchange (discardedMidCut, std::nullopt))
        removeDiscardedTake (*discarded, outcome, rewrittenAs);
    else
        followCut (take, cut, outcome, rewrittenAs, reopenPreview);

    if (pendingSend && engine.state.load() == CaptureEngine::finished && engine.getResult().take == pendingSend->take)
        send (pendingSend->notes, pendingSend->automatic);
}

// A take let go meanwhile (a new take armed) is left alone.
void BounceController::followCut (int take, juce::int64 cut, TakeTrimmer::Outcome outcome, FileHandle::Identity rewrittenAs,
                                  bool reopenPreview)
{
    if (engine.state.load() != CaptureEngine::finished || engine.getResult().take != take)
        return;

    // A window that opened the take while it was being cut reads it again too.
    const auto file = engine.getResult().file;

    if (preview != nullptr && (reopenPreview || preview->isLoaded (file)))
        preview->load (file);

    if (outcome == TakeTrimmer::Outcome::rewritten)
        engine.takeRewrittenAs (rewrittenAs);

    if (outcome != TakeTrimmer::Outcome::failed)
    {
        engine.updateResult ([take, cut] (CaptureEngine::Result& result) {
            if (result.take != take)
                return;

            result.samples -= cut;
            result.seconds = result.sampleRate > 0.0 ? (double) result.samples / result.sampleRate : 0.0;
            result.startTrimmed += cut;

            const auto samplesPerBeat = result.bpm > 0.0 ? result.sampleRate * 60.0 / result.bpm : 0.0;
            std::vector<TimelineSegment> segments;
            std::vector<double> beats;

            for (size_t i = 0; i < result.timeline.size(); ++i)
            {
                const bool last = i + 1 == result.timeline.size();

                if (! last && result.timeline[i + 1].sample <= cut)
                    continue;

                auto segment = result.timeline[i];
                auto beat = i < result.ppq.size() ? result.ppq[i] : std::numeric_limits<double>::quiet_NaN();

                if (segment.sample - cut < 0)
                {
                    const auto into = cut - segment.sample;
                    segment.timeline += into;
                    beat += samplesPerBeat > 0.0 ? (double) into / samplesPerBeat : 0.0;
                    segment.sample = 0;
                }
                else
                {
                    segment.sample -= cut;
                }

                segments.push_back (segment);
                beats.push_back (beat);
            }

            result.timeline = segments;
            result.ppq = beats;

            // The host timeline position of the file's first sample.
            if (! segments.empty())
                result.timelineStartSamples = segments.front().timeline - segments.front().sample;
            else if (result.timelineStartSamples != noPosition)
                result.timelineStartSamples += cut;

            if (result.startSeconds != -1.0 && result.sampleRate > 0.0)
                result.startSeconds += (double) cut / result.sampleRate;
        });

        pendingLines.add ("started the version where its stems start: " + juce::String (cut)
                          + " samples the DAW rendered before the bounce dropped");
    }
}

