/*
 * Wraps each job so that one count shared by all pools covers it while it runs, not while it
 * queues, and gives blocking work a stop check to poll.
 */
#include "cloud/NetworkJob.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace
{
std::atomic<int> runningJobs { 0 };
}

void NetworkJob::add (NetworkPool& pool, std::function<void()> work)
{
    pool.add ([work = std::move (work)]
    {
        ++runningJobs;
        work();
        --runningJobs;
    });
}

std::function<bool()> NetworkJob::stopCheck()
{
    // The pool runs std::threads, for which getCurrentThread() gives null, so their flag is asked
    // for separately; the lambda shares ownership of it.
    if (auto stopping = NetworkPool::stopFlagOfThisThread())
        return [stopping] { return stopping->load(); };

    if (auto* thread = juce::Thread::getCurrentThread())
        return [thread] { return thread->threadShouldExit(); };

    return {};
}

int NetworkJob::running()
{
    return runningJobs.load();
}
