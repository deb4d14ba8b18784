#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Runs work on the processor's network pool under the thread name "Velmora network". The pools of
// this JUCE version can't name their threads, so each job names the thread it runs on first.
class NetworkJob
{
public:
    static constexpr const char* threadName = "Velmora network";

    static void add (juce::ThreadPool& pool, std::function<void()> work);

    // Whether the job running on this thread should stop: its pool asked it to (removeAllJobs), or
    // the pool's thread itself is being stopped. Every blocking exchange polls this, so a job ends
    // within about a second of being asked. Empty when not called on a pool thread.
    static std::function<bool()> stopCheck();

    // Asks every job of the pool to stop and waits until they have all ended, without a time-out
    // (jobs end within about a second of being told): the pool's threads are then idle and stop at
    // once, instead of being killed by force by the pool's own destructor, which gives a running job
    // only a few seconds.
    static void stopAll (juce::ThreadPool& pool);

    // How many jobs of any pool are running now (those that ended normally no longer count).
    static int running();
};
