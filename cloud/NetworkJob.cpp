#include "cloud/NetworkJob.h"

#include <atomic>

namespace
{
std::atomic<int> runningJobs { 0 };
}

void NetworkJob::add (juce::ThreadPool& pool, std::function<void()> work)
{
    pool.addJob ([work = std::move (work)]
    {
        ++runningJobs;
        juce::Thread::setCurrentThreadName (threadName);
        work();
        // Not in a destructor: a job whose thread was killed must not count as ended.
        --runningJobs;
    });
}

std::function<bool()> NetworkJob::stopCheck()
{
    auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    auto* thread = juce::Thread::getCurrentThread();

    if (job == nullptr && thread == nullptr)
        return {};

    return [job, thread]
    {
        return (job != nullptr && job->shouldExit()) || (thread != nullptr && thread->threadShouldExit());
    };
}

void NetworkJob::stopAll (juce::ThreadPool& pool)
{
    // A job that ends may have queued another on its way out: until none is left.
    do
        pool.removeAllJobs (true, -1);
    while (pool.getNumJobs() > 0);
}

int NetworkJob::running()
{
    return runningJobs.load();
}
