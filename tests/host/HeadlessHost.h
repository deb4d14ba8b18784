#pragma once

#include "host/AudioThreadGuard.h"
#include "host/ScriptedPlayHead.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <vector>

// How the host tells its plug-ins that it renders an export.
enum class ExportStyle
{
    none,       // no flag at all (a host that renders faster than real time without saying so)
    auStyle,    // setNonRealtime (true) once before the render, false once after
    lv2Style,   // setNonRealtime (flag) before every block (the flag falls on the first block after)
    vst3Style,  // setNonRealtime on every block, plus a re-prepare when the mode changes
    hostBounce  // the processor's own bounce notification, before and after
};

// Fills one processor's input for a block: the block's buffer, the samples rendered before it and
// the host position the block carries.
using SignalSource = std::function<void (juce::AudioBuffer<float>& block, juce::int64 rendered, const HostPosition& position)>;

struct RenderOptions
{
    juce::int64 totalSamples = 0;
    TimelineScript timeline = Timelines::stopped();
    std::function<int (int blockIndex)> blockSize;         // default: the prepared block size
    std::function<bool (int blockIndex)> clearedBlock;     // blocks handed over flagged as cleared
    ExportStyle exportStyle = ExportStyle::none;
    double speed = 0.0;                                    // 0: flat out; else paced to speed × real time
    // Render threads that share each cycle's tracks, the calling thread included (as DAWs spread
    // their tracks over a pool of threads); the master bus follows once every track is done.
    int renderThreads = 1;
};

// A small DAW: prepares processors like a host, drives them block by block with a scripted play
// head and export flags, several processors per cycle in a fixed order at the same timeline
// position, on the calling thread or on its own render thread while the caller pumps messages.
// A master bus, when there is one, takes the sum of the tracks' outputs after them, and the tracks
// of a cycle may be shared among several render threads.
class HeadlessHost
{
public:
    // Processors are not owned. `bounceNotifier` receives hostBounce-style notifications.
    void add (juce::AudioProcessor& processor, SignalSource source = {},
              std::function<void (bool)> bounceNotifier = {});

    // The master bus (not owned): its input is the sum of every other processor's output, and it
    // processes after all of them in each cycle.
    void addMaster (juce::AudioProcessor& processor, std::function<void (bool)> bounceNotifier = {});

    // Prepares every processor with mono (1) or stereo (2) buses on both sides.
    void prepare (double sampleRate, int maximumBlockSize, int numChannels = 2);

    // Renders on the calling thread.
    void render (const RenderOptions& options);

    // Renders on a thread of its own while this (the message) thread runs the message loop.
    void renderOnThread (const RenderOptions& options);

    // Plays a host's own sequence of calls (renders, flag changes, prepares, releases) on a render
    // thread of its own while this (the message) thread runs the message loop.
    void runOnThread (const std::function<void()>& hostBehaviour);

    // Single steps of a host's behaviour, for such sequences. setNonRealtime tells every processor
    // (the hostBounce style: the bounce notification instead); prepareAgain prepares every processor
    // again with the same rate and block size; release releases every processor's resources.
    void setNonRealtime (bool offline, ExportStyle style = ExportStyle::auStyle);
    void prepareAgain();
    void release();
    // Every processor's reset (as hosts call it before releasing after a render).
    void resetProcessors();

    // What each processBlock may not do on the audio thread. A processBlock that allocates or takes
    // a lock against these rules fails the running test (in builds where the guard counts).
    AudioThreadGuard::Rules audioThreadRules;

    // Called with each processor's buffer after its processBlock (on the render thread that ran it).
    std::function<void (int processorIndex, const juce::AudioBuffer<float>& output, juce::int64 rendered)> onOutput;
    // Called before every block (on the render thread).
    std::function<void (int blockIndex, juce::int64 rendered)> beforeBlock;

    double getSampleRate() const { return rate; }
    int getBlockSize() const { return blockSize; }
    juce::int64 totalRendered() const { return rendered.load(); }

    ScriptedPlayHead playHead;

    // processBlock calls that broke audioThreadRules (each also fails the running test, if any).
    std::atomic<int> guardViolations { 0 };
    // CPU time the render threads have spent in render, over the host's life (for benchmarks).
    std::atomic<juce::int64> renderCpuNanoseconds { 0 };

private:
    class Crew;

    struct Slot
    {
        juce::AudioProcessor* processor = nullptr;
        SignalSource source;
        std::function<void (bool)> bounceNotifier;
        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;
        bool master = false;
    };

    // One cycle's block, as every render thread of the cycle runs it.
    struct Cycle
    {
        int numSamples = 0;
        bool cleared = false;
        juce::int64 start = 0;
    };

    void setOffline (bool offline, ExportStyle style, bool reprepare);
    void runCycle (const Cycle& cycle, Crew* crew);
    void runTrack (size_t index, const Cycle& cycle);
    void runMaster (size_t index, const Cycle& cycle);
    void process (Slot& slot, int index, juce::AudioBuffer<float>& block, juce::int64 start);

    std::vector<Slot> slots;
    std::vector<size_t> trackSlots;
    double rate = 48000.0;
    int blockSize = 512;
    int channels = 2;
    std::atomic<juce::int64> rendered { 0 };
};

namespace Signals
{
// A sine per channel (440 Hz and 660 Hz at half scale) of the timeline position (or of the rendered
// count when the block carries no position): the same timeline sample always has the same value.
SignalSource sine (double sampleRate, float gain = 0.5f);

// Silence (leaves the buffer cleared).
SignalSource silence();

// An impulse of 0.75 at each given timeline sample, zero elsewhere.
SignalSource impulses (std::vector<juce::int64> timelineSamples, float height = 0.75f);

// The value Signals::sine gives for a channel at a timeline sample.
float sineValue (double sampleRate, int channel, juce::int64 sample, float gain = 0.5f);
} // namespace Signals
