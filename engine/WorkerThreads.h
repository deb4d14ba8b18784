#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Threads for one-off file jobs (a stems save, a take's report, the size of a stems zip), owned by
// the object they work for. Each job runs on a named thread of its own; the owner's destructor asks
// the jobs still running to stop and waits for every one of them, so no job outlives its owner, nor
// the plug-in's code when the host unloads it. Not the framework's Thread::launch: in this version a
// job that ends before launch returns deletes its thread object while launch still holds that
// object's lock.
class WorkerThreads
{
public:
    WorkerThreads() = default;
    ~WorkerThreads();

    // Runs `job` on a new thread named `name`. False, and the job destroyed unrun, when no thread
    // could be started or the owner is stopping. Any thread.
    bool launch (const char* name, std::function<void()> job);

    // True once stopAll began: a long job polls it and ends early, removing what it made.
    bool stopping() const noexcept { return stopRequested.load(); }

    // Asks every job to stop and waits until all have ended; later launches are refused. Not from
    // one of the jobs.
    void stopAll();

    // Jobs started and not ended yet.
    int running() const;

private:
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };

    // Joins the threads whose job has ended (they are on their way out). Under `lock`.
    void joinEnded();

    mutable std::mutex lock;
    std::vector<Worker> workers;
    std::atomic<bool> stopRequested { false };

    WorkerThreads (const WorkerThreads&) = delete;
    WorkerThreads& operator= (const WorkerThreads&) = delete;
};
