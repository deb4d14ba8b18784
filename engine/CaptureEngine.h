#pragma once

#include "engine/SampleConverter.h"
#include "engine/SampleFifo.h"
#include "engine/TimelineSegment.h"
#include "platform/FileHandle.h"
#include "platform/WakeSignal.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <vector>

// Records what a plug-in's track receives into one 24-bit WAV take at a time. The audio side
// (process) recognises exports, starts and stops takes, keeps timeline markers and hands the samples
// to the writer thread (run) through a lock-free FIFO; the writer writes the file and publishes
// the finished take's Result. Other threads change `state` only by compare-and-swap or exchange.
class CaptureEngine : private juce::Thread
{
public:
    enum State : int
    {
        idle = 0,
        armed = 1,
        capturing = 2,
        stopping = 3,
        finished = 4,
        failed = 5
    };

    enum RenderMode : int
    {
        none = 0,
        measuring = 1,
        faster = 2,
        realTime = 3
    };

    // What a decision of the render-speed check found, when it found an export that was already
    // rendering before a pause: the export went on where it had stopped (the same export), or the
    // host gave no position to tell (neither counts as an export start).
    enum PauseKind : int
    {
        noPause = 0,
        wentOn = 1,
        unclear = 2
    };

    // One decision of the render-speed check, as the export log tells it.
    struct Decision
    {
        double speed = 0.0;
        bool faster = false;
        int afterPause = noPause;
    };

    static constexpr juce::int64 noPosition = std::numeric_limits<juce::int64>::min();
    static constexpr int maxMarkers = 512;

    // The state and whether the running take is speculative, in one atomic word: one compare-and-swap
    // covers both, so an arm that takes over a speculative take can never take over a take that the
    // audio side has just confirmed (nor the other way round). Readers see the plain State through
    // load(); compare_exchange_strong works on the whole word.
    class StateWord
    {
    public:
        static constexpr int speculativeFlag = 0x100;

        int load() const noexcept { return word.load() & ~speculativeFlag; }
        operator int() const noexcept { return load(); }
        // The whole word: a State, with speculativeFlag while the running take is speculative.
        int loadWord() const noexcept { return word.load(); }
        bool isSpeculative() const noexcept { return (word.load() & speculativeFlag) != 0; }

        // A plain State (never speculative).
        StateWord& operator= (int newState) noexcept
        {
            word.store (newState);
            return *this;
        }

        // On the whole word; on failure `expected` receives the whole word.
        bool compare_exchange_strong (int& expected, int desired) noexcept { return word.compare_exchange_strong (expected, desired); }

        void setSpeculative (bool isSpeculative) noexcept
        {
            if (isSpeculative)
                word.fetch_or (speculativeFlag);
            else
                word.fetch_and (~speculativeFlag);
        }

    private:
        std::atomic<int> word { idle };
    };

    // `speculative` as readers know it: the flag of the state word.
    class SpeculativeFlag
    {
    public:
        explicit SpeculativeFlag (StateWord& stateWord) noexcept : word (stateWord) {}
        bool load() const noexcept { return word.isSpeculative(); }
        operator bool() const noexcept { return load(); }

        SpeculativeFlag& operator= (bool isSpeculative) noexcept
        {
            word.setSpeculative (isSpeculative);
            return *this;
        }

    private:
        StateWord& word;
    };

    // The host's play head for one block, as the processor read it.
    struct BlockInfo
    {
        juce::int64 timeInSamples = noPosition;
        double timeInSeconds = -1.0;
        double ppq = std::numeric_limits<double>::quiet_NaN();
        double bpm = 0.0;
        bool playing = false;
        bool renderingOffline = false;

        // What the host's play head reports for the block, each field only when it is given
        // (renderingOffline is left to the caller).
        static BlockInfo fromPlayHead (juce::AudioPlayHead* playHead);
    };

    // One finished (or failed) take.
    struct Result
    {
        juce::File file;
        int take = 0;
        int exportStartsAtStart = 0;
        // The offline edges and render-speed decisions counted when the take started (or, for a
        // take started with playback, when its speed confirmed it): the DAW's events before it.
        int offlineEdgesAtStart = 0;
        int speedDecisionsAtStart = 0;
        double seconds = 0.0;
        float peak = 0.0f;
        double sampleRate = 0.0;
        int channels = 0;
        int bits = 24;
        bool offline = false;
        juce::int64 samples = 0;
        double startSeconds = -1.0;
        juce::int64 timelineStartSamples = noPosition;
        bool droppedAudio = false;
        juce::String error;
        std::vector<TimelineSegment> timeline;
        std::vector<double> ppq;
        double bpm = 0.0;
        bool timelineComplete = true;
        juce::int64 startTrimmed = 0;
        juce::int64 blocks = 0;
        juce::int64 blocksWithoutPosition = 0;
        juce::String detectedBy;
        double renderSpeed = 0.0;
        // Pauses of the render during the take after which it went on where it had stopped, and
        // those after which the host gave no position to tell whether it went on or started over.
        int pausesWentOn = 0;
        int pausesUnclear = 0;
        // The take began when an export that the stall watch had cut went on after its pause: how
        // that decision found it (wentOn, or unclear without positions; noPause for any other
        // take), and the take that holds the part before the pause (0: none recorded it).
        int afterPause = noPause;
        int partBefore = 0;
        // The last decision of the render-speed check when the take started (or was confirmed).
        Decision decisionAtStart;

        // The capture report's object (without the keys each writer appends).
        juce::var toJson() const;
    };

    explicit CaptureEngine (double fifoLengthSeconds);
    ~CaptureEngine() override;

    // Host main thread, while audio is stopped.
    void prepare (double newSampleRate, int inputChannels);
    // Audio thread: reads the buffer, never changes it.
    void process (const juce::AudioBuffer<float>& buffer, const BlockInfo& info) noexcept;

    // Control, from the message thread (requestStop also from the host's flag callbacks).
    void arm();
    void disarm();
    void requestStop();
    // The host lowered its export flag: stops a take the engine started by itself from that flag.
    // A take the user armed runs on. Only atomics: hosts call it from their own threads.
    void stopAutoStartedTake() noexcept;
    // The host ended what it was rendering (its export flag fell, it released its resources, or it
    // prepares again; prepare calls this itself): the next block rendered under the flag starts an
    // export of its own, even when no real-time block came in between. Only atomics.
    void rearmExportRecognition() noexcept;
    void setBackgroundArmed (bool shouldBeArmed);
    void setTargetFile (const juce::File& file);
    std::pair<float, float> takePeaks();

    // Renames the take recorded (or being recorded, or still to be recorded) into `from` to `to`:
    // the target, the open take (its writer goes on writing under the new name) and the finished
    // result follow. False when the file could not be renamed; nothing changed then.
    bool moveTake (const juce::File& from, const juce::File& to);

    // Creates "<stem>.wav" in the folder, or else the first free "<stem> (2).wav", "(3)" and so on,
    // exclusively: two engines that start a take in the same second never share a file. The file
    // and its open handle; an invalid handle when none could be created.
    static std::pair<juce::File, FileHandle> createTakeFile (const juce::File& folder, const juce::String& stem);

    // The writer brings the open take's header up to date this often, so a take cut short by a
    // crash reads up to there (and the start-up repair finds the rest).
    static constexpr juce::uint32 headerUpdateMs = 1000;

    Result getResult() const;
    // The last decision of the render-speed check, and the one the running take started with.
    Decision lastDecision() const noexcept { return { renderSpeed.load(), fasterThanRealtime.load(), lastDecisionAfterPause.load() }; }
    Decision decisionAtTakeStart() const noexcept { return { speedAtStart.load(), fasterAtStart.load(), pauseAtStart.load() }; }
    void reset (bool deleteFile);

    // The file of the finished take (device and inode), to tell it from a file that took its name;
    // {0, 0} when no file was made.
    FileHandle::Identity finishedTakeIdentity() const;

    // Tests that make up a finished result: the file it names is the engine's own take, as if the
    // writer had written it.
    void adoptFileForTesting (const juce::File& file);

    // The finished take's file was replaced by a rewritten copy of itself (the take alignment's cut
    // when it can't be made in place): that copy is the engine's take from now on.
    void takeRewrittenAs (FileHandle::Identity identity);

    // Changes the finished take's result in place, under resultLock (the take alignment, after it
    // cut the take's start).
    template <typename Change>
    void updateResult (Change&& change)
    {
        const juce::ScopedLock sl (resultLock);
        change (result);
    }

    // Milliseconds from a millisecond-counter time stamped by the engine's threads (lastBlockMs,
    // lastProcessMs) to nowMs, read earlier by a watcher: a time stamped after the watcher read its
    // clock is just now, not a difference wrapped to 49 days.
    static juce::uint32 millisecondsSince (juce::uint32 stamp, juce::uint32 nowMs) noexcept
    {
        return (juce::int32) (nowMs - stamp) < 0 ? 0u : nowMs - stamp;
    }

    // "Velmora Bounce/Captures" in the user's application data folder; not created here.
    static juce::File capturesFolder();

    // Guards the result (see updateResult).
    juce::CriticalSection resultLock;

    // Shared with other threads.
    StateWord state;
    SpeculativeFlag speculative { state };
    std::atomic<bool> offline { false }, droppedAudio { false };
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<int> channels { 0 };
    std::atomic<juce::int64> samplesCaptured { 0 };
    std::atomic<juce::uint32> lastBlockMs { 0 };
    std::atomic<bool> backgroundArmed { false }, autoStarted { false }, speedConfirmed { false };
    // A writer thread runs: false when it could not be started or has ended by a failure. The audio
    // side then never waits for it, and a take it would start fails instead.
    std::atomic<bool> writerAlive { false };
    std::atomic<int> exportStarts { 0 }, exportStartsAtStart { 0 }, offlineEdges { 0 };
    std::atomic<int> offlineEdgesAtStart { 0 }, speedDecisionsAtStart { 0 };
    std::atomic<juce::uint32> lastProcessMs { 0 };
    std::atomic<int> speedDecisions { 0 };
    std::atomic<bool> fasterThanRealtime { false };
    // The PauseKind of the last decision of the render-speed check.
    std::atomic<int> lastDecisionAfterPause { noPause };
    // Such pauses during the running take, and what the running take began after (see Result).
    std::atomic<int> takePausesWentOn { 0 }, takePausesUnclear { 0 };
    std::atomic<int> takeAfterPause { noPause }, takePartBefore { 0 };
    // The last decision when the running take started (see Result): written by the audio side only
    // as a take starts, so it holds still while the take is stopping.
    std::atomic<double> speedAtStart { 0.0 };
    std::atomic<bool> fasterAtStart { false };
    std::atomic<int> pauseAtStart { noPause };
    std::atomic<double> renderSpeed { 0.0 }, takeRenderSpeed { 0.0 };
    std::atomic<int> takeCounter { 0 };
    std::atomic<float> peakLeft { 0.0f }, peakRight { 0.0f };
    std::atomic<bool> alignToTimeline { false };
    double fifoSeconds;
    std::atomic<bool> fifoHoldsThreeSeconds { false };
    // Samples of a take written at once while it renders faster than real time (see framesToDrain).
    std::atomic<int> batchFrames { 1 };
    std::atomic<bool> renderWaitsForRoom { false };
    std::atomic<double> startSeconds { -1.0 };
    std::atomic<juce::int64> blocks { 0 }, blocksWithoutPosition { 0 };
    std::atomic<int> markerCount { 0 };
    std::atomic<double> bpm { 0.0 };
    std::atomic<bool> positionContinuous { false }, earlyJumpReset { false };
    // A block of the take has come with the host playing and a position: its transport rolls. The
    // markers of the stopped blocks before it (a host's locate position, held while it prepares an
    // export) are dropped there, and the writer decides where the take starts only after it.
    std::atomic<bool> transportRolled { false };
    // The running take has so far rendered only a stopped pre-roll without positions (under the
    // export flag): a prepare goes through it, and the export that follows belongs to it.
    std::atomic<bool> takeInPreRoll { false };
    std::atomic<bool> exportRecognitionRearmed { false };
    // Times the host let go of an export's conditions (lowered its flag, ended its bounce, released
    // or prepared again; see rearmExportRecognition): an export that paused before that is over.
    std::atomic<int> exportEnds { 0 };
    // Exports the audio side saw begin (an edge of the export flag, or a render found faster than
    // real time) that started no take while none was running: the engine was not armed for them, or
    // still held the previous take. A take that fails at its start for want of a writer is not
    // counted (its result says why).
    std::atomic<int> exportsNotRecorded { 0 };
    // The last block came under the host's export flag (non-real-time, or its bounce while playing).
    std::atomic<bool> exportFlagged { false };
    // Time the audio side has spent waiting for FIFO room, over the engine's life (for benchmarks).
    std::atomic<juce::int64> fifoWaitMicroseconds { 0 };
    // A render faster than real time waits for FIFO room as long as the writer makes progress; a
    // writer that makes none for this long (a disk that no longer answers) loses the block. Tests
    // shorten it.
    std::atomic<int> writerStallMs { 30000 };
    // Moved on by the writer whenever it frees FIFO room or writes to the take.
    std::atomic<std::uint32_t> writerProgress { 0 };
    // The render has waited for FIFO room during the current take: its writer is what holds the
    // render up, and leaves the batch class (see followRenderSpeed).
    std::atomic<bool> renderWaited { false };

    // The time source of the audio side in high-resolution milliseconds; tests replace it before
    // any audio runs.
    std::function<double()> clock { [] { return juce::Time::getMillisecondCounterHiRes(); } };

    // Tests run an audio block here, between arm's reading of the state and its compare-and-swap.
    std::function<void()> onArmForTesting;
    // Tests run code on the writer thread here, once a take's file is created and locked and before
    // anything is written to it.
    std::function<void (const juce::File&)> onTakeCreatedForTesting;

    // How long a take's creation waits for the lock of an older file of its name that someone
    // holds for a moment (the start-up repair).
    static constexpr int lockWaitMs = 500;
    // Tests: so many of the next writer thread starts fail (as when the system has no thread left).
    static std::atomic<int> refusedWriterStartsForTesting;
    // Tests: the writer's next pass over a take throws.
    std::atomic<bool> throwInWriterForTesting { false };
    // Tests: called by the writer before each durability sync of a finished take (a slow disk). Set
    // before the take starts.
    std::function<void()> onSyncForTesting;
    // Tests: called by the writer before each write to the take (a disk that stalls). Set before
    // the take starts.
    std::function<void()> onWriteForTesting;

private:
    struct Marker
    {
        std::atomic<juce::int64> sample { 0 }, timeline { 0 };
        std::atomic<double> ppq { 0.0 };
    };

    // Audio side.
    bool handleBlock (const juce::AudioBuffer<float>& buffer, const BlockInfo& info, float (&blockPeaks)[2]) noexcept;
    bool recognise (const BlockInfo& info, int numSamples, double now, bool& measureStarted);
    void measure (int numSamples, double now);
    void decide (double audioMs, double wallMs);
    // A render that paused goes on at `pos`: the same export (see recognise).
    bool goesOnAfterPause (juce::int64 pos) const noexcept;
    void noteDecisionAtStart() noexcept;
    void settleRunningTake (int& s);
    bool startRules (int& s, const BlockInfo& info, bool edge, bool measureStarted);
    bool start (int& s, const BlockInfo& info, bool isAutoStarted, bool isSpeculative);
    bool stopRules (const BlockInfo& info);
    void mark (const BlockInfo& info, int numSamples);
    void completeTempo (const BlockInfo& info, double rate);
    bool writeToFifo (const juce::AudioBuffer<float>& buffer, int numSamples, bool renderingOffline, float (&blockPeaks)[2]);
    int waitForRoom (int numSamples);
    static void raisePeak (std::atomic<float>& peak, float value) noexcept;

    // Writer thread.
    bool startWriter();
    // The result while no writer runs: the reason, and the take's file when one was open.
    void publishWriterFailure (const juce::String& reason, const juce::File& file = {}, FileHandle::Identity identity = {});
    bool failTakeWithoutWriter (int& s) noexcept;
    void run() override;
    void writeTakes();
    void abandonTake (const juce::String& reason);
    bool openTake();
    static FileHandle createTake (const juce::File& file);
    void updateHeader();
    bool decideStart (int observedState);
    juce::int64 snapDistance() const;
    void writeSilence (juce::int64 frames);
    int pieceFrames() const noexcept;
    int framesToDrain (int observedState, int ready) const;
    void drain (int observedState);
    void followRenderSpeed();
    void releaseFifo (int numFrames);
    bool writeFrames (int numFrames);
    void finishTake (const juce::String& error);

    void resizeFifo (double newSampleRate, int numChannels);

    SampleFifo fifo;
    std::array<Marker, maxMarkers> markers;
    // The writer's wake-up (control operations, and the audio side when the FIFO fills fast), and
    // the audio side's (the writer freed FIFO room).
    WakeSignal writerWake, roomFreed;

    // Audio thread only.
    int renderMode = none;
    bool wasOffline = false, wasPlaying = false;
    double measureStartMs = 0.0, lastBlockTimeMs = 0.0;
    juce::int64 measuredSamples = 0, expectedPosition = noPosition, lastPosition = noPosition, ppqOffset = 0;
    // Where the host's last playing block ended on its timeline (noPosition: unknown), and what a
    // pause in a render already recognised as an export turned out to be once it went on.
    juce::int64 playedUpTo = noPosition;
    int pauseOfExport = noPause;
    // Where the run of playing blocks that the last export start began started on the host's
    // timeline (noPosition: unknown): a render that goes back there after a pause starts over.
    juce::int64 runStartedAt = noPosition;
    // The take the last block went into (0: none), and the one that held the last block before the
    // pause of the export that is now going on.
    int lastBlockTake = 0, takeBeforePause = 0;
    // This block's decision found a paused export going on with no take running (no export start,
    // see decide()): how it found it, noPause otherwise.
    int exportWentOnNow = noPause;
    // A block gave up waiting for a writer that made no progress, which then stood at this count:
    // later blocks don't wait for it again until it moves.
    bool writerStalled = false;
    std::uint32_t progressAtStall = 0;

    // Guarded by `lock`: the target, and the open take's file and whether it is open (the writer
    // sets them; moveTake renames the take under the lock).
    juce::CriticalSection lock;
    juce::File targetFile;
    juce::File currentFile;
    bool takeOpen = false;
    // The open take was moved and its new name may not survive a power cut: the take fails.
    bool moveNotDurable = false;

    // A prepare that came while a take was still being finished: applied by the writer once the
    // take is complete, so the FIFO is never resized under the writer. Guarded by formatLock.
    juce::CriticalSection formatLock;

    // Serialises starting the writer thread (construction, and again before a take when it is gone).
    juce::CriticalSection writerStartLock;
    double pendingRate = 0.0;
    int pendingChannels = 0;
    bool formatPending = false;

    // Writer thread.
    std::unique_ptr<juce::AudioFormatWriter> writer;
    // A second handle on the open take: its lock tells the start-up repair that the take is being
    // written, and it makes the finished take durable.
    FileHandle takeHandle;
    juce::uint32 lastHeaderMs = 0, lastDrainMs = 0;
    bool writerInBatchClass = false;
    juce::int64 consumed = 0;   // samples of the take taken out of the FIFO (written or left out)
    // One piece of the take as the file writer takes it: `channels` runs of 32-bit integers.
    std::vector<int> scratch;
    const int* scratchChannels[SampleFifo::maxChannels + 1] {};
    float runningPeak = 0.0f;
    bool writeFailed = false;
    juce::int64 samplesWritten = 0, startOffset = 0, skipped = 0;
    std::atomic<bool> startDecided { false };
    Result result; // guarded by resultLock
    // The finished take's file, to tell it from a file that took its name since (guarded by
    // resultLock).
    FileHandle::Identity finishedIdentity;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CaptureEngine)
};
