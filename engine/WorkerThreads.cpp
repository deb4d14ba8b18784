/*
 * Runs each job on its own thread and keeps the thread until it is joined. A job's ended flag
 * tells launch which threads to join and running which to leave out; stopAll joins the rest. The
 * lock guards the list, and the stop flag is set under it.
 */
#include "engine/WorkerThreads.h"

#include <juce_core/juce_core.h>

#include <system_error>

WorkerThreads::~WorkerThreads()
{
    stopAll();
}

bool WorkerThreads::launch (const char* name, std::function<void()> job)
{
    const std::lock_guard<std::mutex> guard (lock);

    // Tested under the lock that stopAll sets it under, so no thread can join the list after
    // stopAll has taken it.
    if (stopRequested.load())
        return false;

    joinEnded();
    auto ended = std::make_shared<std::atomic<bool>> (false);

    try
    {
        // The thread keeps only the name's pointer, so the text must outlive the launch call.
        std::thread thread ([name, ended, job = std::move (job)]() mutable
        {
            juce::Thread::setCurrentThreadName (name);
            job();
            job = nullptr;   // what the job holds goes before the owner may be told it ended
            ended->store (true);
        });

        workers.push_back ({ std::move (thread), std::move (ended) });
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
}

void WorkerThreads::stopAll()
{
    std::vector<Worker> all;

    {
        const std::lock_guard<std::mutex> guard (lock);
        stopRequested.store (true);
        all.swap (workers);
    }

    // Joined with the lock released: a job that calls running or launch meanwhile would otherwise
    // block for good.
    for (auto& worker : all)
        worker.thread.join();
}

int WorkerThreads::running() const
{
    const std::lock_guard<std::mutex> guard (lock);
    int n = 0;

    for (auto& worker : workers)
        n += worker.ended->load() ? 0 : 1;

    return n;
}

void WorkerThreads::joinEnded()
{
    for (auto it = workers.begin(); it != workers.end();)
    {
        if (it->ended->load())
        {
            it->thread.join();
            it = workers.erase (it);
        }
        else
        {
            ++it;
        }
    }
}
