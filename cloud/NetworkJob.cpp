#include "cloud/NetworkJob.h"

void NetworkJob::add (juce::ThreadPool& pool, std::function<void()> work)
{
    pool.addJob ([work = std::move (work)]
    {
        juce::Thread::setCurrentThreadName (threadName);
        work();
    });
}
