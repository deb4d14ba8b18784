/*
 * Drives a set of processors through the calls of a DAW: prepare, switch to offline, process block
 * by block, switch back. Every cycle runs the tracks first, each in its own buffer, and then the
 * masters, which mix those buffers. The tracks run on the calling thread alone or are shared with
 * a Crew of helper threads. add() and addMaster() must come before prepare(), which sizes the
 * buffers, and the slots must stay unchanged during a render. runOnThread() moves the host's side
 * to another thread while the caller keeps the message loop going.
 */
#include "host/HeadlessHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
// How long a render thread spins for the others before it blocks: cycles follow each other within
// microseconds, and a DAW's workers spin briefly, then sleep, rather than hold a core that another
// thread (a preempted worker, a plug-in's disk writer) could use.
constexpr auto spinTime = std::chrono::microseconds (50);

// Spins until `ready` holds or the spin time is up; true when it holds.
template <typename Condition>
bool spinUntil (Condition&& ready) noexcept
{
    // The condition is tested on each pass but the clock only on every 64th, as reading it costs
    // more than the test. False means only that the time ran out, so callers go on to a blocking
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + spinTime;

    for (int i = 0;; ++i)
    {
        if (ready())
            return true;

        if ((i & 63) == 63 && std::chrono::steady_clock::now() > deadline)
            return false;

#if defined(__SSE2__)
        _mm_pause();
#endif
    }
}

// Covers the calling thread only and leaves out time spent asleep, so every render thread has to
// add its own share.
juce::int64 threadCpuNanoseconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (juce::int64) t.tv_sec * 1000000000 + t.tv_nsec;
}
} // namespace

// The extra render threads of a render: each cycle hands out its tracks one at a time to whichever
// thread asks first (the calling thread takes part), and the cycle ends when every track is done.
class HeadlessHost::Crew
{
public:
    Crew (int helpers, int numTasks, std::function<void (int)> runTask, std::atomic<juce::int64>& cpuNanoseconds)
        : tasks (numTasks), work (std::move (runTask))
    {
        for (int i = 0; i < helpers; ++i)
            threads.emplace_back ([this, &cpuNanoseconds] {
                help();
                // Added only as the helper exits, so the total is complete once the Crew has been
                // destroyed.
                cpuNanoseconds += threadCpuNanoseconds();
            });
    }

    ~Crew()
    {
        // Set before the wake-up, because a helper's wait condition also tests `quit`; otherwise
        // it would go back to sleep and the join would never return.
        quit = true;
        wakeHelpers();

        for (auto& t : threads)
            t.join();
    }

    // The calling thread publishes a cycle (its parameters set before), takes part and returns
    // once every task of the cycle is done.
    void runCycle()
    {
        // Reset before the ticket is published: a helper may finish a task right after that, and a
        // later reset would lose its count, leaving this thread waiting forever.
        done = 0;
        const auto cycle = ++cycleNumber;
        // The new cycle number with task 0 next: helpers still in the previous cycle grab nothing.
        ticket = (std::uint64_t) cycle << 32;
        wakeHelpers();
        doTasks (cycle);

        auto allDone = [this] { return done.load() >= tasks; };

        if (! spinUntil (allDone))
        {
            std::unique_lock<std::mutex> lock (mutex);
            // Raised before wait() first tests the count. The other way round, the last helper
            // could finish in between, see no sleeper and skip the wake-up.
            callerSleeps = true;
            finished.wait (lock, allDone);
            callerSleeps = false;
        }
    }

private:
    // Takes the next task of `cycle`, or -1 when none is left or a newer cycle has begun. With 2
    // tasks, a ticket of cycle 3 and task 1 hands out 1 and becomes task 2, after which everyone
    // gets -1. The low half stops at `tasks`, so the increment never carries into the cycle
    // number.
    int grab (std::uint32_t cycle) noexcept
    {
        auto t = ticket.load();

        while ((std::uint32_t) (t >> 32) == cycle && (int) (std::uint32_t) t < tasks)
            if (ticket.compare_exchange_weak (t, t + 1))
                return (int) (std::uint32_t) t;

        return -1;
    }

    void doTasks (std::uint32_t cycle)
    {
        for (int task; (task = grab (cycle)) >= 0;)
        {
            // Counted as done only after it has run, so runCycle() cannot return while a track's
            // buffer is still being written.
            work (task);

            // The last task of the cycle wakes the calling thread when it went to sleep. It tests
            // the count under the lock, so it either sees this task done or is woken here.
            if (done.fetch_add (1) + 1 == tasks && callerSleeps.load())
            {
                { const std::lock_guard<std::mutex> lock (mutex); }
                // Taking and dropping the mutex first waits out a caller that has tested the count
                // but is not yet asleep; a notification in that gap would be lost.
                finished.notify_one();
            }
        }
    }

    std::uint32_t publishedCycle() const noexcept { return (std::uint32_t) (ticket.load() >> 32); }

    void help()
    {
        // The first published cycle is 1, so a helper that starts late still sees it as new.
        std::uint32_t seen = 0;

        while (! quit)
        {
            auto newCycle = [&] { return publishedCycle() != seen || quit; };

            if (! spinUntil (newCycle))
            {
                std::unique_lock<std::mutex> lock (mutex);
                ++sleepers;
                wake.wait (lock, newCycle);
                --sleepers;
            }

            if (quit)
                return;

            // Read again, since the cycle may have moved on since the wake-up. A helper may miss
            // whole cycles without harm: the calling thread takes tasks until none are left.
            seen = publishedCycle();
            doTasks (seen);
        }
    }

    void wakeHelpers()
    {
        // A helper counts itself among the sleepers before it tests the cycle under the lock: either
        // it sees the new cycle, or it is counted here and woken.
        if (sleepers.load() > 0)
        {
            { const std::lock_guard<std::mutex> lock (mutex); }
            // All of them, since any sleeper can take tasks and the destructor needs each one to
            // see `quit`.
            wake.notify_all();
        }
    }

    const int tasks;
    const std::function<void (int)> work;
    // Touched only by the thread that calls runCycle(), so it needs no atomic; helpers read the
    // number from the ticket.
    std::uint32_t cycleNumber = 0;
    // The cycle number in the upper 32 bits and the next task in the lower 32, in one atomic so
    // that a task can only be claimed together with the cycle it belongs to.
    std::atomic<std::uint64_t> ticket { 0 };
    std::atomic<int> done { 0 }, sleepers { 0 };
    std::atomic<bool> quit { false }, callerSleeps { false };
    std::mutex mutex;
    std::condition_variable wake, finished;
    std::vector<std::thread> threads;
};

// Keeps a pointer to the processor, which must outlive its use here. An empty source becomes
// silence, so runTrack() can call it without a test.
void HeadlessHost::add (juce::AudioProcessor& processor, SignalSource source, std::function<void (bool)> bounceNotifier)
{
    Slot slot;
    slot.processor = &processor;
    slot.source = source ? std::move (source) : Signals::silence();
    slot.bounceNotifier = std::move (bounceNotifier);
    slots.push_back (std::move (slot));
}

void HeadlessHost::addMaster (juce::AudioProcessor& processor, std::function<void (bool)> bounceNotifier)
{
    add (processor, {}, std::move (bounceNotifier));
    slots.back().master = true;
}

void HeadlessHost::prepare (double sampleRate, int maximumBlockSize, int numChannels)
{
    // Kept for the later prepareToPlay calls, which repeat these values.
    rate = sampleRate;
    blockSize = maximumBlockSize;
    channels = numChannels;

    auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    for (auto& slot : slots)
    {
        auto& p = *slot.processor;
        p.setBusesLayout (layout);
        p.setPlayHead (&playHead);
        p.setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
        p.prepareToPlay (sampleRate, maximumBlockSize);
        // Allocated once here; the cycles only lay views of their own length over it, so no block
        // may be longer than this buffer.
        slot.buffer.setSize (numChannels, juce::jmax (4096, maximumBlockSize));
        slot.midi.ensureSize (256);
    }
}

void HeadlessHost::setOffline (bool offline, ExportStyle style, bool reprepare)
{
    for (auto& slot : slots)
    {
        // This style tells the plug-in through its notifier alone: the processor's own flag is
        // left as it is and `reprepare` has no effect.
        if (style == ExportStyle::hostBounce)
        {
            if (slot.bounceNotifier)
                slot.bounceNotifier (offline);
            continue;
        }

        slot.processor->setNonRealtime (offline);

        if (reprepare)
            slot.processor->prepareToPlay (rate, blockSize);
    }
}

// Runs on whichever thread took the track, so with a Crew `onOutput` may be called for several
// tracks at the same time.
void HeadlessHost::process (Slot& slot, int index, juce::AudioBuffer<float>& block, juce::int64 start)
{
    AudioThreadGuard::Counts counts;

    {
        // The scope closes right after processBlock, so that the failure message and the output
        // callback, which may allocate, are not held against the plug-in.
        const AudioThreadGuard::Scope guard (audioThreadRules);
        slot.processor->processBlock (block, slot.midi);
        counts = guard.counts();
    }

    if (counts.any())
    {
        ++guardViolations;
        ADD_FAILURE() << "processBlock of " << slot.processor->getName() << " at sample " << start << ": "
                      << counts.allocations << " allocations, " << counts.locks << " locks on the audio thread";
    }

    if (onOutput)
        onOutput (index, block, start);
}

void HeadlessHost::runTrack (size_t index, const Cycle& cycle)
{
    auto& slot = slots[index];
    juce::AudioBuffer<float> block (slot.buffer.getArrayOfWritePointers(), slot.buffer.getNumChannels(), cycle.numSamples);

    // The buffer still holds the last cycle's output, and a source such as silence() writes
    // nothing, so old audio would otherwise be fed in again.
    block.clear();

    if (! cycle.cleared)
        slot.source (block, cycle.start, playHead.current);

    process (slot, (int) index, block, cycle.start);
}

// The master's input is the mix of the tracks as they left their last plug-ins.
void HeadlessHost::runMaster (size_t index, const Cycle& cycle)
{
    // Tracks are processed in place, so their buffers now hold their output; running a master
    // before all tracks are done would mix unfinished audio. A master channel beyond a track's
    // last one takes that last one, so a mono track reaches both sides of a stereo master.
    auto& slot = slots[index];
    juce::AudioBuffer<float> block (slot.buffer.getArrayOfWritePointers(), slot.buffer.getNumChannels(), cycle.numSamples);

    block.clear();

    if (! cycle.cleared)
        for (auto track : trackSlots)
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                block.addFrom (ch, 0, slots[track].buffer, juce::jmin (ch, slots[track].buffer.getNumChannels() - 1), 0, cycle.numSamples);

    process (slot, (int) index, block, cycle.start);
}

void HeadlessHost::runCycle (const Cycle& cycle, Crew* crew)
{
    if (crew != nullptr)
    {
        crew->runCycle();
    }
    else
    {
        for (size_t i = 0; i < slots.size(); ++i)
            if (! slots[i].master)
                runTrack (i, cycle);
    }

    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].master)
            runMaster (i, cycle);
}

void HeadlessHost::render (const RenderOptions& options)
{
    const auto style = options.exportStyle;
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    const auto renderedBefore = rendered.load();
    const auto cpuBefore = threadCpuNanoseconds();

    trackSlots.clear();

    for (size_t i = 0; i < slots.size(); ++i)
        if (! slots[i].master)
            trackSlots.push_back (i);

    // Written by this thread before each cycle is published, read by the crew during it.
    Cycle cycle;
    // Declared after `cycle`, which its tasks read by reference, so the threads are joined before
    // `cycle` goes away even on an early exit.
    std::unique_ptr<Crew> crew;

    if (options.renderThreads > 1 && ! trackSlots.empty())
        crew = std::make_unique<Crew> (options.renderThreads - 1, (int) trackSlots.size(),
                                       [this, &cycle] (int task) { runTrack (trackSlots[(size_t) task], cycle); },
                                       renderCpuNanoseconds);

    // The LV2 style is missing here because it gets the flag only inside the loop, before each
    // block.
    if (style == ExportStyle::auStyle || style == ExportStyle::hostBounce)
        setOffline (true, style, false);
    else if (style == ExportStyle::vst3Style)
        setOffline (true, style, true);

    juce::int64 done = 0;

    for (int index = 0; done < options.totalSamples; ++index)
    {
        // A custom size must be at least 1, or `done` would not advance and the loop would not
        // end. The last block is cut to fit: 2500 samples in blocks of 1024 end with one of 452.
        auto n = options.blockSize ? options.blockSize (index) : blockSize;
        n = (int) juce::jmin ((juce::int64) n, options.totalSamples - done);

        if (beforeBlock)
            beforeBlock (index, done);

        // Set before the cycle is published, as the sources and the play head read it from the
        // render threads.
        playHead.current = options.timeline (done, index);

        if (style == ExportStyle::lv2Style || style == ExportStyle::vst3Style)
            setOffline (true, style, false);

        cycle.numSamples = n;
        cycle.cleared = options.clearedBlock && options.clearedBlock (index);
        cycle.start = done;
        runCycle (cycle, crew.get());

        done += n;
        rendered = renderedBefore + done;

        if (options.speed > 0.0)
        {
            // The due time is measured from the render's start, so errors of single sleeps do not
            // add up: 48000 samples at 48 kHz and speed 2 are due after 500 ms. A speed of 0
            // renders without pausing.
            auto dueMs = (double) done * 1000.0 / rate / options.speed;
            auto aheadMs = dueMs - (juce::Time::getMillisecondCounterHiRes() - startMs);

            if (aheadMs > 0.5)
                std::this_thread::sleep_for (std::chrono::microseconds ((juce::int64) (aheadMs * 1000.0)));
        }
    }

    // Joins the helpers, which add their processor time as they exit, and makes sure no other
    // render thread is running when the processors are switched back.
    crew.reset();
    renderCpuNanoseconds += threadCpuNanoseconds() - cpuBefore;

    if (style == ExportStyle::auStyle || style == ExportStyle::hostBounce || style == ExportStyle::lv2Style)
        setOffline (false, style, false);
    else if (style == ExportStyle::vst3Style)
        setOffline (false, style, true);
}

void HeadlessHost::setNonRealtime (bool offline, ExportStyle style)
{
    setOffline (offline, style, false);
}

void HeadlessHost::prepareAgain()
{
    for (auto& slot : slots)
        slot.processor->prepareToPlay (rate, blockSize);
}

void HeadlessHost::release()
{
    for (auto& slot : slots)
        slot.processor->releaseResources();
}

void HeadlessHost::resetProcessors()
{
    for (auto& slot : slots)
        slot.processor->reset();
}

void HeadlessHost::renderOnThread (const RenderOptions& options)
{
    runOnThread ([&] { render (options); });
}

// Call it on the message thread. The loop is pumped in slices of 5 ms, so messages posted during
// the render are handled meanwhile; a plain join would hold them back until the end.
void HeadlessHost::runOnThread (const std::function<void()>& hostBehaviour)
{
    std::atomic<bool> finished { false };
    std::thread renderer ([&] {
        hostBehaviour();
        finished = true;
    });

    while (! finished)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    renderer.join();
}

//==============================================================================
namespace Signals
{
float sineValue (double sampleRate, int channel, juce::int64 sample, float gain)
{
    auto frequency = channel == 0 ? 440.0 : 660.0;
    // Reduced to a fraction of one period before the sine is taken, which keeps precision at large
    // sample numbers. The value depends on the sample number alone, so a test can compute what any
    // block should hold.
    auto phase = std::fmod ((double) sample * frequency / sampleRate, 1.0);
    return gain * (float) std::sin (juce::MathConstants<double>::twoPi * phase);
}

SignalSource sine (double sampleRate, float gain)
{
    return [=] (juce::AudioBuffer<float>& block, juce::int64 rendered, const HostPosition& position)
    {
        // Follows the timeline when the host reports one, and otherwise the samples rendered so
        // far.
        auto start = position.timeInSamples ? *position.timeInSamples : rendered;

        for (int ch = 0; ch < block.getNumChannels(); ++ch)
        {
            auto* out = block.getWritePointer (ch);

            for (int i = 0; i < block.getNumSamples(); ++i)
                out[i] = sineValue (sampleRate, ch, start + i, gain);
        }
    };
}

SignalSource silence()
{
    return [] (juce::AudioBuffer<float>&, juce::int64, const HostPosition&) {};
}

SignalSource impulses (std::vector<juce::int64> timelineSamples, float height)
{
    return [=] (juce::AudioBuffer<float>& block, juce::int64 rendered, const HostPosition& position)
    {
        auto start = position.timeInSamples ? *position.timeInSamples : rendered;

        for (auto t : timelineSamples)
            if (t >= start && t < start + block.getNumSamples())
                for (int ch = 0; ch < block.getNumChannels(); ++ch)
                    block.setSample (ch, (int) (t - start), height);
    };
}
} // namespace Signals
