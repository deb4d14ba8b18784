#include "cloud/NetworkPool.h"

#include <juce_core/juce_core.h>

#include <system_error>

namespace
{
// The pool whose thread this is; null on every other thread.
thread_local const NetworkPool* poolOfThisThread = nullptr;
} // namespace

NetworkPool::NetworkPool() : stopping (std::make_shared<std::atomic<bool>> (false))
{
    for (int i = 0; i < threadCount; ++i)
    {
        try
        {
            threads.emplace_back ([this] { serve(); });
            ++started;
        }
        catch (const std::system_error&)
        {
            // Fewer threads: the jobs wait longer for a free one.
        }
    }
}

NetworkPool::~NetworkPool()
{
    stop();
}

bool NetworkPool::add (std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> held (lock);

        if (stopping->load())
            return false;

        queue.push_back (std::move (job));
    }

    wake.notify_one();
    return true;
}

void NetworkPool::stop()
{
    const std::lock_guard<std::mutex> serial (stopLock);
    std::deque<std::function<void()>> dropped;

    {
        const std::lock_guard<std::mutex> held (lock);
        stopping->store (true);
        dropped.swap (queue);
    }

    wake.notify_all();
    // Outside the lock: what a job holds may take its time to go.
    dropped.clear();

    for (auto& thread : threads)
        thread.join();

    threads.clear();
}

int NetworkPool::getNumThreads() const
{
    return started;
}

int NetworkPool::getNumJobs() const
{
    const std::lock_guard<std::mutex> held (lock);
    return (int) queue.size() + running;
}

std::shared_ptr<const std::atomic<bool>> NetworkPool::stopFlagOfThisThread()
{
    if (poolOfThisThread == nullptr)
        return nullptr;

    return poolOfThisThread->stopping;
}

void NetworkPool::serve()
{
    poolOfThisThread = this;
    juce::Thread::setCurrentThreadName (threadName);

    for (;;)
    {
        std::function<void()> job;

        {
            std::unique_lock<std::mutex> held (lock);
            wake.wait (held, [this] { return stopping->load() || ! queue.empty(); });

            if (stopping->load())
                return;

            job = std::move (queue.front());
            queue.pop_front();
            ++running;
        }

        // As the framework's pool did: a job that throws ends, the thread goes on.
        try
        {
            job();
        }
        catch (...)
        {
        }

        // What the job holds goes on this thread, before the job counts as ended.
        job = nullptr;

        const std::lock_guard<std::mutex> held (lock);
        --running;
    }
}
