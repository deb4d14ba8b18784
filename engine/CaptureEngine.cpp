#include "engine/CaptureEngine.h"

#include "engine/TakeTrimmer.h"
#include "platform/AtomicFile.h"
#include "platform/DataFolders.h"
#include "platform/HandleOutputStream.h"
#include "platform/ThreadScheduling.h"

#include <cerrno>
#include <cmath>
#include <cxxabi.h>
#include <filesystem>

namespace
{
// Frames per write to the file: 192 KB of stereo 24-bit. An export renders many times faster than
// real time, and every system call (and every pass over the samples) costs the render's CPU: the
// writer converts straight out of the FIFO and hands the file large pieces.
constexpr int scratchFrames = 32768;
// A piece smaller than that waits in the FIFO at most this long (a take in real time), so the
// header updates still find what was recorded up to a moment ago.
constexpr juce::uint32 maxHoldMs = 100;
constexpr double measureAudioMs = 2500.0;
constexpr double measureWallMs = 1250.0;
constexpr double playbackGapMs = 250.0;
constexpr int speculativeTake = CaptureEngine::capturing | CaptureEngine::StateWord::speculativeFlag;
const char* const writerNotStarted = "Couldn't start the recording thread";

juce::uint32 millisecondCounter() noexcept
{
    return juce::Time::getMillisecondCounter();
}

bool compareAndSet (CaptureEngine::StateWord& value, int expected, int desired) noexcept
{
    return value.compare_exchange_strong (expected, desired);
}
} // namespace

//==============================================================================
juce::var CaptureEngine::Result::toJson() const
{
    auto* object = new juce::DynamicObject();
    juce::var json (object);

    juce::Array<juce::var> segments;

    for (size_t i = 0; i < timeline.size(); ++i)
    {
        auto beat = i < ppq.size() && std::isfinite (ppq[i]) ? juce::var (ppq[i]) : juce::var();
        segments.add (juce::Array<juce::var> { juce::var (timeline[i].sample), juce::var (timeline[i].timeline), beat });
    }

    object->setProperty ("file", file.getFileName());
    object->setProperty ("sampleRate", sampleRate);
    object->setProperty ("channels", channels);
    object->setProperty ("offline", offline);
    object->setProperty ("samples", samples);
    object->setProperty ("timelineStartSamples", timelineStartSamples);
    object->setProperty ("peak", (double) peak);
    object->setProperty ("droppedAudio", droppedAudio);
    object->setProperty ("blocks", blocks);
    object->setProperty ("blocksWithoutPosition", blocksWithoutPosition);
    object->setProperty ("startTrimmed", startTrimmed);
    object->setProperty ("timelineComplete", timelineComplete);
    object->setProperty ("detectedBy", detectedBy);
    object->setProperty ("renderSpeed", renderSpeed);
    object->setProperty ("timeline", segments);
    object->setProperty ("bpm", bpm);
    object->setProperty ("error", error);
    return json;
}

CaptureEngine::BlockInfo CaptureEngine::BlockInfo::fromPlayHead (juce::AudioPlayHead* playHead)
{
    BlockInfo info;

    if (playHead == nullptr)
        return info;

    if (auto position = playHead->getPosition())
    {
        if (auto samples = position->getTimeInSamples())
            info.timeInSamples = *samples;
        if (auto seconds = position->getTimeInSeconds())
            info.timeInSeconds = *seconds;
        if (auto ppq = position->getPpqPosition())
            info.ppq = *ppq;
        if (auto tempo = position->getBpm())
            info.bpm = *tempo;
        info.playing = position->getIsPlaying();
    }

    return info;
}

//==============================================================================
CaptureEngine::CaptureEngine (double fifoLengthSeconds)
    : juce::Thread ("Velmora capture writer"), fifoSeconds (fifoLengthSeconds)
{
    startWriter();
}

// The writer is told to finish and waited for however long its disk takes: a thread killed by
// force unwinds through code that cannot take it and takes the whole host down, and would leave
// the writer using what this destructor frees. Once told, it skips its durability syncs (the
// take's header is already right), so only a sync already under way delays the host.
CaptureEngine::~CaptureEngine()
{
    signalThreadShouldExit();
    writerWake.wake();
    waitForThreadToExit (-1);
    writer.reset();
}

std::atomic<int> CaptureEngine::refusedWriterStartsForTesting { 0 };

// Starts the writer thread unless one runs. A writer that ended by a failure is started again here,
// before the next take; while none runs, `result` tells why (see publishWriterFailure), so a take
// the audio side cannot start fails with that error.
bool CaptureEngine::startWriter()
{
    const juce::ScopedLock sl (writerStartLock);

    if (writerAlive.load())
        return true;

    // A writer that has just failed may still be on its way out of run().
    waitForThreadToExit (-1);

    auto refused = refusedWriterStartsForTesting.load();

    while (refused > 0 && ! refusedWriterStartsForTesting.compare_exchange_weak (refused, refused - 1))
    {
    }

    writerAlive = true;

    if (refused <= 0 && startThread())
        return true;

    // The failure first: a take the audio side fails once it sees no writer reports it. A finished or
    // failed take keeps its result until it is handled (reset publishes the failure then).
    if (const auto s = state.load(); s != finished && s != failed)
        publishWriterFailure (writerNotStarted);

    writerAlive = false;
    return false;
}

void CaptureEngine::publishWriterFailure (const juce::String& reason, const juce::File& file, FileHandle::Identity identity)
{
    const juce::ScopedLock sl (resultLock);
    result = Result();
    result.file = file;
    finishedIdentity = identity;
    // A number of its own: whoever follows the takes sees a new failed take.
    result.take = ++takeCounter;
    result.sampleRate = sampleRate.load();
    result.channels = channels.load();
    result.error = reason;
}

// Audio side: a take that no writer would record fails at once (its result already says why),
// instead of filling the FIFO for nobody and waiting at every block.
bool CaptureEngine::failTakeWithoutWriter (int& s) noexcept
{
    if (writerAlive.load())
        return false;

    if (state.compare_exchange_strong (s, failed))
        s = failed;

    return true;
}

juce::File CaptureEngine::capturesFolder()
{
    return juce::File (juce::String (DataFolders::applicationData()))
        .getChildFile ("Velmora Bounce")
        .getChildFile ("Captures");
}

//==============================================================================
void CaptureEngine::prepare (double newSampleRate, int inputChannels)
{
    rearmExportRecognition();

    // Hosts prepare again right before an export, after raising their flag and rendering a stopped
    // pre-roll: a take that holds only that pre-roll goes on, as long as its format stays.
    const bool sameFormat = newSampleRate == sampleRate.load() && (inputChannels < 2 ? 1 : 2) == channels.load()
                         && (int) (fifoSeconds * newSampleRate) == fifo.getCapacity();

    if (auto s = state.loadWord(); s == speculativeTake)
        compareAndSet (state, speculativeTake, idle);
    else if (s == capturing && ! (sameFormat && takeInPreRoll.load()))
        compareAndSet (state, capturing, stopping);

    // Only a FIFO that changes its format has to wait for the writer. Hosts prepare again right after
    // an export (one plug-in after the other): waiting here would make the DAW wait for every take's
    // last samples and its durability sync, which the writer finishes by itself.
    for (int i = 0; i < 200 && ! sameFormat && state.load() == stopping && writerAlive.load(); ++i)
        juce::Thread::sleep (10);

    const juce::ScopedLock sl (formatLock);

    // The writer is still finishing a take from this FIFO: it applies the new format itself once the
    // take is complete (see finishTake), so the take is never cut or corrupted.
    if (state.load() == stopping)
    {
        pendingRate = newSampleRate;
        pendingChannels = inputChannels;
        formatPending = true;
        return;
    }

    formatPending = false;
    resizeFifo (newSampleRate, inputChannels);
}

void CaptureEngine::resizeFifo (double newSampleRate, int inputChannels)
{
    auto size = juce::jmax (0, (int) (fifoSeconds * newSampleRate));
    auto ch = inputChannels < 2 ? 1 : 2;

    if (size != fifo.getCapacity() || ch != fifo.getNumChannels())
        fifo.setSize (ch, size);

    sampleRate = newSampleRate;
    channels = ch;
    fifoHoldsThreeSeconds = size >= (int) (3.0 * newSampleRate);
    // A second of audio, or a third of a FIFO that holds less than three seconds.
    batchFrames = juce::jmax (1, juce::jmin ((int) newSampleRate, size / 3));
}

//==============================================================================
void CaptureEngine::arm()
{
    const bool writing = startWriter();
    auto s = state.loadWord();

    if (onArmForTesting)
        onArmForTesting();

    // One compare-and-swap and nothing before it: an export the audio side starts in between keeps
    // its state and its flags, and a speculative take that the audio side confirms in between (the
    // same word) stays the export it has become. The take that starts from armed sets the offline,
    // self-started and speed-confirmed flags itself. Without a writer the arm fails at once: the
    // result says why.
    if (s != idle && s != finished && s != failed && s != speculativeTake)
        return;

    if (! writing)
        publishWriterFailure (writerNotStarted);

    if (state.compare_exchange_strong (s, writing ? armed : failed) && writing)
        writerWake.wake();
}

void CaptureEngine::disarm()
{
    compareAndSet (state, armed, idle);
}

// Nothing while the take is speculative: neither compare-and-swap matches the word.
void CaptureEngine::requestStop()
{
    if (! compareAndSet (state, capturing, stopping))
        compareAndSet (state, armed, idle);
}

void CaptureEngine::stopAutoStartedTake() noexcept
{
    if (autoStarted && state.loadWord() == capturing && ! compareAndSet (state, capturing, stopping))
        compareAndSet (state, armed, idle);
}

void CaptureEngine::rearmExportRecognition() noexcept
{
    ++exportEnds;
    exportRecognitionRearmed = true;
}

void CaptureEngine::setBackgroundArmed (bool shouldBeArmed)
{
    if (shouldBeArmed)
        startWriter();

    if (backgroundArmed.exchange (shouldBeArmed) != shouldBeArmed)
        writerWake.wake();
}

void CaptureEngine::setTargetFile (const juce::File& file)
{
    const juce::ScopedLock sl (lock);
    targetFile = file;
}

bool CaptureEngine::moveTake (const juce::File& from, const juce::File& to)
{
    const juce::ScopedLock sl (lock);

    if (targetFile == from)
        targetFile = to;

    const juce::ScopedLock rl (resultLock);
    const bool open = takeOpen && currentFile == from;
    const bool done = ! takeOpen && result.file == from;

    if (! open && ! done)
        return true;

    const auto fromPath = from.getFullPathName().toStdString();
    const auto toPath = to.getFullPathName().toStdString();

    // Only a file this engine holds moves: the open take (its lock is ours), or the finished one
    // once its lock is taken and it is still the file this engine wrote. A newcomer in the same
    // slot records under the old name; its recording is never taken along.
    FileHandle finishedTake;

    if (open)
    {
        if (! takeHandle.isAt (fromPath))
            return false;
    }
    else
    {
        finishedTake = FileHandle::openExisting (fromPath);

        if (finishedTake.isValid() && ! finishedTake.tryLock())
            return false;

        // The take is gone (deleted, or replaced by a newcomer's finished recording): nothing of
        // ours to move.
        if (! finishedTake.isValid() || finishedTake.identity() != finishedIdentity)
        {
            result.file = to;
            return true;
        }
    }

    // Never over a file that another writer is still writing: its lock is held through the rename.
    auto existing = FileHandle::openExisting (toPath);

    if (existing.isValid() && ! existing.tryLock())
        return false;

    // rename(2) keeps the open file open: the writer goes on writing it under its new name.
    if (! AtomicFile::renameOver (fromPath, toPath))
        return false;

    const bool synced = FileHandle::syncFolder (to.getParentDirectory().getFullPathName().toStdString());

    if (open)
    {
        currentFile = to;
        moveNotDurable = moveNotDurable || ! synced;
    }
    else
    {
        result.file = to;

        // A finished take whose new name may not survive a power cut fails like any take whose
        // file could not be written.
        if (! synced && result.error.isEmpty())
        {
            result.error = "Couldn't write the whole take to " + to.getFullPathName() + ": the disk may be full";
            compareAndSet (state, finished, failed);
        }
    }

    return true;
}

std::pair<float, float> CaptureEngine::takePeaks()
{
    return { peakLeft.exchange (0.0f), peakRight.exchange (0.0f) };
}

FileHandle::Identity CaptureEngine::finishedTakeIdentity() const
{
    const juce::ScopedLock sl (resultLock);
    return finishedIdentity;
}

void CaptureEngine::adoptFileForTesting (const juce::File& file)
{
    const juce::ScopedLock sl (resultLock);
    result.file = file;
    finishedIdentity = FileHandle::openExisting (file.getFullPathName().toStdString()).identity();
}

void CaptureEngine::takeRewrittenAs (FileHandle::Identity identity)
{
    const juce::ScopedLock sl (resultLock);
    finishedIdentity = identity;
}

CaptureEngine::Result CaptureEngine::getResult() const
{
    const juce::ScopedLock sl (resultLock);
    return result;
}

void CaptureEngine::reset (bool deleteFile)
{
    auto s = state.load();

    if (s != finished && s != failed)
        return;

    if (deleteFile)
    {
        juce::File file;
        FileHandle::Identity identity;

        {
            const juce::ScopedLock sl (resultLock);
            file = result.file;
            identity = finishedIdentity;
        }

        // Only the file this engine wrote, once its lock is taken: another instance's take that has
        // taken the name since, or is still being written under it, stays.
        if (file != juce::File() && identity != FileHandle::Identity {})
            FileHandle::removeLocked (file.getFullPathName().toStdString(), identity, lockWaitMs);
    }

    // The next take needs a writer: one that failed is started again now, or its failure becomes
    // the result that the next take reports.
    if (! startWriter())
        publishWriterFailure (writerNotStarted);

    state.compare_exchange_strong (s, idle);
}

//==============================================================================
// Audio side
//==============================================================================
void CaptureEngine::process (const juce::AudioBuffer<float>& buffer, const BlockInfo& info) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto n = juce::jmin (channels.load(), buffer.getNumChannels());

    if (n <= 0 || numSamples <= 0)
        return;

    // A block that goes into the FIFO has its peaks measured by the same pass that copies it.
    float blockPeaks[SampleFifo::maxChannels] = { 0.0f, 0.0f };
    const bool silent = buffer.hasBeenCleared();
    const bool written = handleBlock (buffer, info, blockPeaks);

    if (! silent && ! written)
    {
        blockPeaks[0] = SampleFifo::peakOf (buffer.getReadPointer (0), numSamples);
        blockPeaks[1] = n < 2 ? blockPeaks[0] : SampleFifo::peakOf (buffer.getReadPointer (1), numSamples);
    }
    else if (n < 2)
    {
        blockPeaks[1] = blockPeaks[0];
    }

    raisePeak (peakLeft, blockPeaks[0]);
    raisePeak (peakRight, blockPeaks[1]);
}

bool CaptureEngine::handleBlock (const juce::AudioBuffer<float>& buffer, const BlockInfo& info, float (&blockPeaks)[2]) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    // The whole word: `s` carries the speculative flag while the take is speculative.
    auto s = state.loadWord();
    const auto now = clock();
    bool measureStarted = false;
    const auto exportsBefore = exportStarts.load();
    exportWentOnNow = noPause;
    const bool edge = recognise (info, numSamples, now, measureStarted);

    if (s == speculativeTake)
        settleRunningTake (s);

    if (s != capturing && s != speculativeTake)
    {
        const auto before = s;

        if (! startRules (s, info, edge, measureStarted))
        {
            // An arm that came in meanwhile records from the next block; a take that failed for
            // want of a writer says so itself.
            const bool failedForWantOfWriter = s == failed && before != failed;

            // A paused export that goes on with no take to record it (the stall rule ended its
            // take) is not recorded either.
            if ((exportStarts.load() != exportsBefore || exportWentOnNow != noPause) && s != armed && ! failedForWantOfWriter)
                ++exportsNotRecorded;

            lastBlockTake = 0;
            return false;
        }
    }

    if (stopRules (info))
    {
        lastBlockTake = 0;
        return false;
    }

    if (renderMode == faster && ! offline.load())
        offline = true;

    if (takeInPreRoll.load() && (info.playing || info.timeInSamples != noPosition))
        takeInPreRoll = false;

    ++blocks;
    mark (info, numSamples);
    lastBlockTake = takeCounter.load();
    return writeToFifo (buffer, numSamples, info.renderingOffline, blockPeaks);
}

bool CaptureEngine::recognise (const BlockInfo& info, int numSamples, double now, bool& measureStarted)
{
    bool edge = false;

    // A re-arm leaves the flag rarely set: the exchange runs only then.
    const bool rearmed = exportRecognitionRearmed.load() && exportRecognitionRearmed.exchange (false);
    exportFlagged.store (info.renderingOffline, std::memory_order_relaxed);

    if (info.renderingOffline)
    {
        // After a re-arm the flag starts another export, unless a take of a stopped pre-roll is
        // still running: what follows is that take's export (the host prepared in between).
        const bool continuesPreRoll = state.load() == capturing && takeInPreRoll.load() && ! speculative;
        edge = ! wasOffline || (rearmed && ! continuesPreRoll);
        wasOffline = true;

        if (edge)
        {
            ++exportStarts;
            ++offlineEdges;
        }

        wasPlaying = info.playing;
        lastBlockTimeMs = now;
        renderMode = none;
        lastProcessMs = millisecondCounter();
        return edge;
    }

    wasOffline = false;

    if (! info.playing)
    {
        wasPlaying = false;
        lastBlockTimeMs = now;
        renderMode = none;
        return false;
    }

    bool goOn = false;
    const auto pos = info.timeInSamples;

    if (renderMode == none || ! wasPlaying)
    {
        measureStarted = true;
        pauseOfExport = noPause;
    }
    else
    {
        auto gap = now - lastBlockTimeMs;

        if (gap > playbackGapMs)
        {
            measureStarted = true;

            // An export already recognised (or still being measured after such a pause) that pauses
            // is the same export when the host's position carries on from its last rendered sample,
            // or from a little before it (a host that renders its last block again): anywhere after
            // where the export's run began. One that goes back to where that run began, or before,
            // starts over: a new export (a stem export renders the same range again), and so does one
            // that jumps ahead. Without positions nothing tells.
            if (renderMode == faster || (renderMode == measuring && pauseOfExport != noPause))
            {
                // The first pause of the export: the take that holds what was rendered before it.
                if (renderMode == faster)
                    takeBeforePause = lastBlockTake;

                if (pos == noPosition || playedUpTo == noPosition)
                    pauseOfExport = unclear;
                else
                    pauseOfExport = goesOnAfterPause (pos) ? wentOn : noPause;
            }
            else
            {
                pauseOfExport = noPause;
            }
        }
        else if (renderMode == measuring)
            goOn = true;
        else if (renderMode == faster)
            lastProcessMs = millisecondCounter();
    }

    wasPlaying = true;
    lastBlockTimeMs = now;

    if (measureStarted && pauseOfExport == noPause)
        runStartedAt = pos;

    playedUpTo = pos == noPosition ? noPosition : (juce::int64) ((juce::uint64) pos + (juce::uint64) numSamples);

    if (measureStarted)
    {
        renderMode = measuring;
        measureStartMs = now;
        measuredSamples = 0;
    }

    if (measureStarted || goOn)
        measure (numSamples, now);

    return false;
}

bool CaptureEngine::goesOnAfterPause (juce::int64 pos) const noexcept
{
    if ((juce::uint64) pos - (juce::uint64) playedUpTo + 1u <= 2u)
        return true;

    return runStartedAt != noPosition && runStartedAt < pos && pos <= playedUpTo;
}

void CaptureEngine::measure (int numSamples, double now)
{
    measuredSamples += numSamples;
    auto rate = sampleRate.load();
    auto wall = now - measureStartMs;
    auto audio = rate > 0.0 ? (double) measuredSamples * 1000.0 / rate : 0.0;

    if (audio >= measureAudioMs)
    {
        renderMode = audio >= 2.0 * wall ? faster : realTime;
        decide (audio, wall);
    }
    else if (wall > measureWallMs)
    {
        renderMode = realTime;
        decide (audio, wall);
    }
}

void CaptureEngine::decide (double audioMs, double wallMs)
{
    auto speed = wallMs > 0.0 ? juce::jmin (audioMs / wallMs, 1000.0) : 1000.0;
    // A paused export that goes on is no export start: it would make its own take look like part
    // of a stem export. The take it runs in keeps count of such pauses.
    const auto pause = renderMode == faster ? pauseOfExport : (int) noPause;
    pauseOfExport = noPause;
    renderSpeed = speed;
    fasterThanRealtime = renderMode == faster;
    lastDecisionAfterPause = pause;
    ++speedDecisions;

    if (state.load() == capturing)
        takeRenderSpeed = speed;

    if (renderMode == faster)
    {
        if (pause == noPause)
            ++exportStarts;
        else if (state.loadWord() == capturing)
            ++(pause == wentOn ? takePausesWentOn : takePausesUnclear);
        else
            exportWentOnNow = pause;

        lastProcessMs = millisecondCounter();
    }
}

// `s` is the speculative take's word. An arm may take the take over at any moment: each outcome
// here is one compare-and-swap of the word, and when the arm came first its state stays and the
// take start below sees it.
void CaptureEngine::settleRunningTake (int& s)
{
    if (backgroundArmed && renderMode == faster)
    {
        // The flags first: the writer reads them once it sees the confirmed take.
        autoStarted = true;
        speedConfirmed = true;
        offline = true;
        exportStartsAtStart = exportStarts.load();
        offlineEdgesAtStart = offlineEdges.load();
        speedDecisionsAtStart = speedDecisions.load();
        noteDecisionAtStart();
        // The decision that confirms it may find the rest of an export that paused.
        takeAfterPause = exportWentOnNow;
        takePartBefore = exportWentOnNow != noPause ? takeBeforePause : 0;

        if (state.compare_exchange_strong (s, capturing))
        {
            s = capturing;
            failTakeWithoutWriter (s);
        }

        return;
    }

    if (backgroundArmed && renderMode == measuring)
        return;

    // Drop the speculative take.
    if (state.compare_exchange_strong (s, idle))
        s = idle;

    fifo.reset();
    samplesCaptured = 0;
}

void CaptureEngine::noteDecisionAtStart() noexcept
{
    speedAtStart = renderSpeed.load();
    fasterAtStart = fasterThanRealtime.load();
    pauseAtStart = lastDecisionAfterPause.load();
}

bool CaptureEngine::startRules (int& s, const BlockInfo& info, bool edge, bool measureStarted)
{
    if (edge && s == idle)
        return backgroundArmed && start (s, info, true, false);

    if (measureStarted && s == idle)
        return renderMode == measuring && backgroundArmed && fifoHoldsThreeSeconds && start (s, info, false, true);

    if (s == armed)
        return (info.playing || info.renderingOffline) && start (s, info, false, false);

    return false;
}

bool CaptureEngine::start (int& s, const BlockInfo& info, bool isAutoStarted, bool isSpeculative)
{
    // No writer to record the take: a speculative one does not start, any other fails at once.
    if (! writerAlive.load())
    {
        if (! isSpeculative)
            failTakeWithoutWriter (s);

        return false;
    }

    autoStarted = isAutoStarted;
    speedConfirmed = false;
    takeRenderSpeed = 0.0;
    takePausesWentOn = 0;
    takePausesUnclear = 0;
    takeAfterPause = noPause;
    takePartBefore = 0;
    exportStartsAtStart = exportStarts.load();
    offlineEdgesAtStart = offlineEdges.load();
    speedDecisionsAtStart = speedDecisions.load();
    noteDecisionAtStart();
    fifo.reset();
    samplesCaptured = 0;
    droppedAudio = false;
    renderWaited = false;
    writerStalled = false;
    offline = info.renderingOffline;
    startSeconds = info.timeInSeconds;
    expectedPosition = noPosition;
    blocks = 0;
    blocksWithoutPosition = 0;
    markerCount = 0;
    earlyJumpReset = false;
    lastPosition = noPosition;
    positionContinuous = false;
    transportRolled = false;
    startDecided = false;
    takeInPreRoll = info.renderingOffline && ! info.playing && info.timeInSamples == noPosition;
    ++takeCounter;
    bpm = info.bpm;
    // Stamped before the take is seen capturing: a watcher never takes an older block's time for
    // this take's.
    lastBlockMs = millisecondCounter();

    // Compare-and-swap from the state read at the start of the block: a disarm or an arm that came
    // in between is never overwritten.
    const auto running = isSpeculative ? speculativeTake : (int) capturing;

    if (! state.compare_exchange_strong (s, running))
        return false;

    s = running;

    // A writer that failed while the take started: the take fails now rather than wait for nobody.
    if (! isSpeculative && failTakeWithoutWriter (s))
        return false;

    return true;
}

bool CaptureEngine::stopRules (const BlockInfo& info)
{
    const bool flagGone = autoStarted && ! info.renderingOffline && ! speedConfirmed;

    if ((! info.playing && ! info.renderingOffline) || flagGone)
    {
        compareAndSet (state, capturing, stopping);
        return true;
    }

    return false;
}

void CaptureEngine::mark (const BlockInfo& info, int numSamples)
{
    const auto pos = info.timeInSamples;
    const auto rate = sampleRate.load();

    // The take's timeline starts where the host's transport starts rolling. Hosts render an export's
    // first blocks stopped, reporting where they located (Ardour: the range's start + 272, held),
    // and may then pre-roll not playing (Ardour's LV2 whole-session export: at -1776 and -752, running
    // into 0): those positions are no run of the take's timeline.
    const bool firstRoll = info.playing && pos != noPosition && ! transportRolled.load();

    if (firstRoll)
        transportRolled = true;

    if (firstRoll && markerCount.load() > 0)
    {
        markerCount = 0;
        startSeconds = info.timeInSeconds;
        positionContinuous = false;
        earlyJumpReset = false;
        expectedPosition = noPosition;
        lastPosition = noPosition;
    }

    if (pos == noPosition)
    {
        ++blocksWithoutPosition;

        if (expectedPosition != noPosition)
            expectedPosition += numSamples;
    }
    else if (expectedPosition != noPosition && std::abs (pos - expectedPosition) <= 1)
    {
        if (! positionContinuous.load())
            positionContinuous = true;

        completeTempo (info, rate);
        expectedPosition += numSamples;
    }
    else
    {
        const auto captured = samplesCaptured.load();
        bool restart = false;

        if (pos == lastPosition)
        {
            restart = ! positionContinuous && expectedPosition != noPosition && captured < 10 * (juce::int64) rate;
        }
        else if (! earlyJumpReset && expectedPosition != noPosition && captured < (juce::int64) rate)
        {
            restart = true;
            earlyJumpReset = true;
        }

        if (restart)
        {
            markerCount = 0;
            startSeconds = info.timeInSeconds;
        }

        if (markerCount.load() == 0)
        {
            ppqOffset = 0;

            if (std::isfinite (info.ppq) && info.bpm > 0.0 && rate > 0.0 && std::abs (pos) < (juce::int64) rate)
            {
                auto expected = (juce::int64) std::llround (info.ppq * 60.0 / info.bpm * rate);
                auto difference = std::abs (pos - expected);

                if (difference >= 2 && difference <= 2048)
                    ppqOffset = expected - pos;
            }
        }

        if (auto index = markerCount.load(); index < maxMarkers)
        {
            markers[(size_t) index].sample = captured;
            markers[(size_t) index].timeline = pos + ppqOffset;
            markers[(size_t) index].ppq = info.ppq;
        }

        ++markerCount;
        expectedPosition = pos + numSamples;
        completeTempo (info, rate);
    }

    lastPosition = pos;
}

// A take that started on blocks without tempo or beat position takes both from the first block of
// its current run that has them, so its start still snaps to the grid and its report has a tempo.
void CaptureEngine::completeTempo (const BlockInfo& info, double rate)
{
    if (! std::isfinite (info.ppq) || info.bpm <= 0.0)
        return;

    if (bpm.load() <= 0.0)
        bpm = info.bpm;

    const auto index = markerCount.load() - 1;

    if (index < 0 || index >= maxMarkers || std::isfinite (markers[(size_t) index].ppq.load()) || rate <= 0.0)
        return;

    // Back from this block to the marker, along the run: the marker's host position is its
    // timeline position less the correction the run carries.
    const auto markerPosition = markers[(size_t) index].timeline.load() - ppqOffset;
    markers[(size_t) index].ppq = info.ppq - (double) (info.timeInSamples - markerPosition) * info.bpm / 60.0 / rate;
}

bool CaptureEngine::writeToFifo (const juce::AudioBuffer<float>& buffer, int numSamples, bool renderingOffline, float (&blockPeaks)[2])
{
    const bool mayWait = ! speculative && (renderingOffline || speedConfirmed || renderMode == faster);
    auto space = fifo.freeSpace();

    if (mayWait && space < numSamples)
        space = waitForRoom (numSamples);

    const bool fits = space >= numSamples;

    if (fits)
    {
        const auto before = samplesCaptured.load();

        fifo.write (buffer, numSamples, buffer.hasBeenCleared(), blockPeaks);
        samplesCaptured += numSamples;

        // Rendered faster than real time, the take is written in batches (see framesToDrain): the
        // writer is woken the moment a batch is complete. In real time the audio thread never calls it.
        if (const auto unit = (juce::int64) batchFrames.load(); mayWait && unit > 0 && before / unit != (before + numSamples) / unit)
            writerWake.wake();
    }
    else
    {
        droppedAudio = true;
    }

    // Most blocks end within the millisecond of the one before: skip the redundant store.
    if (const auto ms = millisecondCounter(); lastBlockMs.load() != ms)
        lastBlockMs = ms;

    return fits;
}

// Only while the host renders faster than real time, so the host waits for us: the block waits as
// long as the writer makes progress, each wait ending as soon as the writer frees room. A writer
// that makes no progress for writerStallMs (a disk that no longer answers) loses the block, and the
// blocks after it, until it moves again: the render goes on and the take says it has gaps.
int CaptureEngine::waitForRoom (int numSamples)
{
    const auto waitStart = juce::Time::getHighResolutionTicks();
    auto space = fifo.freeSpace();
    auto progress = writerProgress.load();

    // The writer may be between two passes.
    writerWake.wake();

    if (writerStalled && progress == progressAtStall)
        return space;

    writerStalled = false;
    renderWaitsForRoom = true;

    if (! renderWaited.load())
        renderWaited = true;

    const auto stallLimit = (juce::uint32) juce::jmax (0, writerStallMs.load());
    auto progressMs = millisecondCounter();

    // A writer that is gone frees no room: the block is dropped at once.
    while (space < numSamples && writerAlive.load())
    {
        const auto seen = roomFreed.count();
        writerWake.wake();

        if ((space = fifo.freeSpace()) >= numSamples)
            break;

        roomFreed.wait (seen, 1);

        // A block that waits for the writer (a slow disk) is still a block being rendered: the
        // stall watch must not take the wait for the end of the export.
        const auto ms = millisecondCounter();
        lastProcessMs = ms;
        lastBlockMs = ms;
        space = fifo.freeSpace();

        if (const auto current = writerProgress.load(); current != progress)
        {
            progress = current;
            progressMs = ms;
        }
        else if (space < numSamples && millisecondsSince (progressMs, ms) >= stallLimit)
        {
            writerStalled = true;
            progressAtStall = progress;
            break;
        }
    }

    renderWaitsForRoom = false;
    fifoWaitMicroseconds += (juce::int64) (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - waitStart) * 1.0e6);
    return space;
}

void CaptureEngine::raisePeak (std::atomic<float>& peak, float value) noexcept
{
    auto current = peak.load();

    while (value > current && ! peak.compare_exchange_weak (current, value))
    {
    }
}

//==============================================================================
// Writer thread
//==============================================================================
// Whatever ends the writer by a failure ends it here, never quietly: the take in flight fails with
// the reason, and the next take starts a writer again (startWriter).
void CaptureEngine::run()
{
    try
    {
        writeTakes();
    }
    catch (abi::__forced_unwind&)
    {
        // Not ours to swallow: the thread is being cancelled.
        writerAlive = false;
        throw;
    }
    catch (const std::exception& e)
    {
        abandonTake ("The recording thread stopped (" + juce::String (e.what()) + ")");
    }
    catch (...)
    {
        abandonTake ("The recording thread stopped unexpectedly");
    }
}

// The open take keeps what reached it (closing the writer writes its header); the take fails with
// the reason, and the audio side neither waits for this writer nor starts a take for it.
void CaptureEngine::abandonTake (const juce::String& reason)
{
    writer.reset();
    juce::File file;

    {
        const juce::ScopedLock sl (lock);

        if (takeOpen)
            file = currentFile;

        takeOpen = false;
    }

    const auto identity = file == juce::File() ? FileHandle::Identity {} : takeHandle.identity();
    takeHandle.close();
    publishWriterFailure (reason, file, identity);
    writerAlive = false;

    if (! compareAndSet (state, capturing, failed))
        compareAndSet (state, stopping, failed);
}

void CaptureEngine::writeTakes()
{
    for (;;)
    {
        // Read before anything it waits for: a wake-up that comes after this is never lost.
        const auto seen = writerWake.count();

        if (threadShouldExit())
            break;

        const auto waiting = state.load();

        if (waiting == armed || waiting == capturing || waiting == stopping)
            writerWake.wait (seen, 10);
        else if (backgroundArmed)
            writerWake.wait (seen, 50);
        else
            writerWake.wait (seen, -1);

        if (threadShouldExit())
            break;

        // The whole word: a speculative take stays in the FIFO, unread, until it is confirmed.
        const auto s = state.loadWord();

        if (s != capturing && s != stopping)
            continue;

        if (throwInWriterForTesting.exchange (false))
            throw std::runtime_error ("injected failure");

        // From the take's first pass: a take in real time never starts in the class of the export
        // before it.
        followRenderSpeed();

        if (writer == nullptr && ! openTake())
            continue;

        if (! startDecided && ! decideStart (s))
            continue;

        drain (s);

        updateHeader();

        if (s == stopping)
        {
            juce::Thread::sleep (30);
            drain (stopping);
            finishTake ({});
        }
    }
}

std::pair<juce::File, FileHandle> CaptureEngine::createTakeFile (const juce::File& folder, const juce::String& stem)
{
    constexpr int maxNumber = 10000;

    for (int i = 1; i <= maxNumber; ++i)
    {
        const auto file = folder.getChildFile (i == 1 ? stem + ".wav" : stem + " (" + juce::String (i) + ").wav");
        auto handle = FileHandle::createLocked (file.getFullPathName().toStdString());

        if (handle.isValid())
            return { file, std::move (handle) };

        if (errno != EEXIST)
            break;
    }

    return {};
}

FileHandle CaptureEngine::createTake (const juce::File& file)
{
    // A stem's target replaces an older file of its name, but never one that another writer is
    // still writing (a member that took this slot over records there); a repair that looks at the
    // old file holds its lock only for a moment.
    return FileHandle::createReplacing (file.getFullPathName().toStdString(), lockWaitMs);
}

bool CaptureEngine::openTake()
{
    const auto ch = channels.load();
    juce::File folder;
    std::vector<juce::File> toSync;

    {
        // Named, created, locked and opened under one lock: a move of the take (moveTake) comes
        // before all of it or after, never between the name and the file written.
        const juce::ScopedLock sl (lock);
        auto file = targetFile;
        folder = file == juce::File() ? capturesFolder() : file.getParentDirectory();

        // The levels this take's folder still lacks: their entries are made durable with the take's.
        std::vector<juce::File> missing;

        for (auto level = folder; ! level.isDirectory() && level != level.getParentDirectory(); level = level.getParentDirectory())
            missing.push_back (level);

        // The stems of one capture open their files in the same new folders at the same moment,
        // beside the take: a level that another writer created first must not stop this one (the
        // framework's createDirectory gives up on the levels below when it loses that race).
        std::error_code ignored;
        std::filesystem::create_directories (folder.getFullPathName().toStdString(), ignored);

        if (file == juce::File())
        {
            auto created = createTakeFile (folder, "Velmora Bounce " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H-%M-%S"));
            file = created.first;
            takeHandle = std::move (created.second);
        }
        else
        {
            takeHandle = createTake (file);
        }

        runningPeak = 0.0f;
        samplesWritten = 0;
        startOffset = 0;
        skipped = 0;
        writeFailed = false;
        moveNotDurable = false;
        lastHeaderMs = lastDrainMs = millisecondCounter();
        consumed = 0;

        // A take that could not be created names no file: the one there may be another writer's.
        takeOpen = takeHandle.isValid();
        currentFile = takeOpen ? file : juce::File();

        if (takeOpen)
        {
            if (onTakeCreatedForTesting)
                onTakeCreatedForTesting (file);

            toSync.push_back (currentFile.getParentDirectory());

            for (const auto& level : missing)
                toSync.push_back (level.getParentDirectory());

            // Written through the locked descriptor, never reopened by name: the name may move.
            auto stream = std::make_unique<HandleOutputStream> (takeHandle.duplicate(), 32768);

            // On success the writer owns the stream.
            writer.reset (juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate.load(), (unsigned int) ch, 24, {}, 0));

            if (writer != nullptr)
                stream.release();
        }
    }

    if (writer == nullptr)
    {
        finishTake ("Couldn't create the file in " + folder.getFullPathName());
        return false;
    }

    // The take's entry, and those of the folders made for it, reach the disk before its audio: a
    // power cut during the take leaves a file that the start-up repair can put right. A folder
    // that can't be synced fails the take as a failed write does.
    for (const auto& entryFolder : toSync)
        if (! FileHandle::syncFolder (entryFolder.getFullPathName().toStdString()))
            writeFailed = true;

    scratch.assign ((size_t) (ch * scratchFrames), 0);

    for (int i = 0; i < ch; ++i)
        scratchChannels[i] = scratch.data() + (size_t) i * scratchFrames;

    scratchChannels[ch] = nullptr;
    return true;
}

void CaptureEngine::updateHeader()
{
    const auto now = millisecondCounter();

    if (writer == nullptr || now - lastHeaderMs < headerUpdateMs)
        return;

    lastHeaderMs = now;

    // The framework's writer rewrites the header at the current length and goes back to the end;
    // its buffered samples reach the file on the way.
    if (! writer->flush())
        writeFailed = true;
}

bool CaptureEngine::decideStart (int observedState)
{
    const auto rate = (juce::int64) sampleRate.load();
    const auto captured = samplesCaptured.load();
    // Until the transport rolls, the markers may still be dropped (see mark).
    const bool wait = (alignToTimeline && (! positionContinuous || ! transportRolled) && captured < 9 * rate) || captured < rate;

    if (observedState == capturing && wait)
        return false;

    startDecided = true;
    startOffset = 0;

    if (alignToTimeline && markerCount.load() > 0)
        startOffset = markers[0].sample.load() - snapDistance();

    if (startOffset < 0)
        writeSilence (-startOffset);

    return true;
}

juce::int64 CaptureEngine::snapDistance() const
{
    const auto q = markers[0].ppq.load();
    const auto tempo = bpm.load();
    const auto rate = sampleRate.load();

    if (! std::isfinite (q) || tempo <= 0.0 || rate <= 0.0)
        return 0;

    auto r = (juce::int64) std::llround ((q - std::floor (4.0 * q) / 4.0) * (60.0 / tempo * rate));
    return r >= 0 && r <= (juce::int64) (rate * 0.05) ? r : 0;
}

void CaptureEngine::writeSilence (juce::int64 frames)
{
    std::fill (scratch.begin(), scratch.end(), 0);

    while (frames > 0)
    {
        auto n = (int) juce::jmin ((juce::int64) scratchFrames, frames);
        writeFrames (n);
        frames -= n;
    }
}

// A whole piece: the scratch's length, or a quarter of the FIFO when that is shorter (a low rate),
// so the FIFO never fills while the writer waits for a piece.
int CaptureEngine::pieceFrames() const noexcept
{
    return juce::jmax (1, juce::jmin (scratchFrames, fifo.getCapacity() / 4));
}

// How many of the FIFO's samples this pass writes (or leaves out at the start).
//  - A take rendered faster than real time (an export) is written in batches: everything up to the
//    last whole batch of captured audio, counted from the take's first sample. Every engine whose
//    take started with the same block completes its batches in the same block, so the writers of
//    a session (the Bounce plug-in and all its Stems plug-ins) run at the same moment: a DAW's
//    render threads, which wait for each other at every block, lose that moment once, instead of
//    once for each writer that would otherwise wake at a time of its own.
//  - In real time: whole pieces, and everything once its oldest samples have waited long enough.
//  - A take that stops: everything.
int CaptureEngine::framesToDrain (int observedState, int ready) const
{
    if (observedState != capturing || millisecondsSince (lastDrainMs, millisecondCounter()) >= maxHoldMs)
        return ready;

    if (offline.load())
    {
        const auto batch = (juce::int64) batchFrames.load();

        // A render thread waiting for room, or about to: no batch to wait for.
        if (renderWaitsForRoom.load() || fifo.freeSpace() < batch)
            return ready;

        return (int) juce::jlimit ((juce::int64) 0, (juce::int64) ready, (consumed + ready) / batch * batch - consumed);
    }

    return ready / pieceFrames() * pieceFrames();
}

void CaptureEngine::drain (int observedState)
{
    const auto ready = fifo.samplesReady();
    auto remaining = framesToDrain (observedState, ready);

    // What stays behind is younger than this pass: an empty FIFO, or the part of a batch to come.
    if (remaining == ready || (remaining > 0 && offline.load()))
        lastDrainMs = millisecondCounter();

    while (writer != nullptr && remaining > 0)
    {
        const auto n = juce::jmin (remaining, pieceFrames());
        remaining -= n;

        if (skipped < startOffset)
        {
            auto k = (int) juce::jmin ((juce::int64) n, startOffset - skipped);
            releaseFifo (k);
            skipped += k;
            remaining += n - k;
            continue;
        }

        const auto pieces = fifo.read (n);

        for (int ch = 0; ch < (int) scratch.size() / scratchFrames; ++ch)
        {
            auto* out = scratch.data() + (size_t) ch * scratchFrames;
            const auto first = SampleConverter::toInt32 (pieces.first[ch], out, pieces.firstSize);
            const auto second = SampleConverter::toInt32 (pieces.second[ch], out + pieces.firstSize, pieces.secondSize);
            runningPeak = juce::jmax (runningPeak, first, second);
        }

        releaseFifo (n);
        writeFrames (n);
    }
}

// An export's writer gives way to the render threads (they stall together when one is preempted)
// until the render has to wait for it: from then on the render waits for the writer, and a busy
// machine that starves the batch class first would hold both up. A take recorded in real time keeps
// the normal class, where its writer is never starved.
void CaptureEngine::followRenderSpeed()
{
    if (const bool batch = offline.load() && ! renderWaited.load(); batch != writerInBatchClass)
        if (ThreadScheduling::setBatch (batch))
            writerInBatchClass = batch;
}

void CaptureEngine::releaseFifo (int numFrames)
{
    fifo.release (numFrames);
    consumed += numFrames;
    ++writerProgress;
    // A render thread waiting for room goes on at once (a system call only when one waits).
    roomFreed.wake();
}

bool CaptureEngine::writeFrames (int numFrames)
{
    if (onWriteForTesting)
        onWriteForTesting();

    const bool ok = writer->write (scratchChannels, numFrames);
    ++writerProgress;

    if (! ok)
        writeFailed = true;

    samplesWritten += numFrames;
    return ok;
}

void CaptureEngine::finishTake (const juce::String& errorText)
{
    auto error = errorText;
    const bool wasWriting = writer != nullptr;

    if (wasWriting)
    {
        // Flushing writes the final header; a failure here or in any block (a full disk) makes the
        // take fail instead of passing off a truncated file as finished.
        if (! writer->flush())
            writeFailed = true;

        writer.reset();

        // Durable once, here on the writer thread: the take alignment's in-place cut on the message
        // thread then syncs only its own 16 bytes. A move renames within the same folder.
        juce::File folder;

        {
            const juce::ScopedLock sl (lock);
            folder = currentFile.getParentDirectory();
        }

        // Not once the engine is being destroyed: the header is right already, and the host waits
        // for this thread.
        if (! threadShouldExit())
        {
            if (onSyncForTesting)
                onSyncForTesting();

            if (! takeHandle.sync())
                writeFailed = true;
        }

        if (! threadShouldExit())
        {
            if (onSyncForTesting)
                onSyncForTesting();

            if (! FileHandle::syncFolder (folder.getFullPathName().toStdString()))
                writeFailed = true;
        }
    }

    // Between takes the writer waits in the normal class: the next take may be one in real time.
    if (writerInBatchClass && ThreadScheduling::setBatch (false))
        writerInBatchClass = false;

    // The take's name may move (moveTake) until its result names it.
    const juce::ScopedLock fileLock (lock);

    if (wasWriting)
    {
        // The framework's writer does not notice when the last buffer of the file fails to reach the
        // disk: the file itself tells whether every frame is there.
        if (! TakeTrimmer::holdsFrames (currentFile, samplesWritten, channels.load() * 3) || moveNotDurable)
            writeFailed = true;

        if (error.isEmpty() && writeFailed)
            error = "Couldn't write the whole take to " + currentFile.getFullPathName() + ": the disk may be full";
    }

    takeOpen = false;
    const auto identity = takeHandle.identity();
    takeHandle.close();

    {
        const juce::ScopedLock sl (resultLock);
        result = Result();
        finishedIdentity = identity;
        result.file = currentFile;
        result.take = takeCounter.load();
        result.exportStartsAtStart = exportStartsAtStart.load();
        result.offlineEdgesAtStart = offlineEdgesAtStart.load();
        result.speedDecisionsAtStart = speedDecisionsAtStart.load();
        result.sampleRate = sampleRate.load();
        result.seconds = result.sampleRate > 0.0 ? (double) samplesWritten / result.sampleRate : 0.0;
        result.peak = runningPeak;
        result.channels = channels.load();
        result.bits = 24;
        result.offline = offline.load();
        result.samples = samplesWritten;
        result.startSeconds = startSeconds.load();
        result.droppedAudio = droppedAudio.load();
        result.error = error;
        result.blocks = blocks.load();
        result.blocksWithoutPosition = blocksWithoutPosition.load();
        result.startTrimmed = startOffset;

        const auto count = markerCount.load();
        result.timelineComplete = count <= maxMarkers;

        for (int i = 0; i < juce::jmin (count, maxMarkers); ++i)
        {
            result.timeline.push_back ({ markers[(size_t) i].sample.load() - startOffset, markers[(size_t) i].timeline.load() });
            result.ppq.push_back (markers[(size_t) i].ppq.load());
        }

        result.bpm = bpm.load();
        result.detectedBy = ! autoStarted ? "arm" : (speedConfirmed ? "render speed" : "offline flag");
        result.renderSpeed = takeRenderSpeed.load();
        result.pausesWentOn = takePausesWentOn.load();
        result.pausesUnclear = takePausesUnclear.load();
        result.afterPause = takeAfterPause.load();
        result.partBefore = takePartBefore.load();
        result.decisionAtStart = decisionAtTakeStart();

        if (! result.timeline.empty())
            result.timelineStartSamples = result.timeline.front().timeline - result.timeline.front().sample;
    }

    const juce::ScopedLock formatSl (formatLock);

    if (formatPending)
    {
        formatPending = false;
        resizeFifo (pendingRate, pendingChannels);
    }

    state = error.isEmpty() ? finished : failed;
}
