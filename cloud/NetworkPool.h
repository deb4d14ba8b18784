#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The processor's network threads: two threads named "Velmora network" that run the queued jobs in
// the order they came. The owner stops it before what the jobs use goes away: the job in flight is
// asked to stop (see stopFlagOfThisThread), queued jobs are dropped unrun, and every thread is
// joined however long it takes. Not the framework's thread pool: its destructor gives an idle
// thread half a second to notice and then cancels it, which aborts the host when the machine is
// too busy to run the thread in time.
class NetworkPool
{
public:
    static constexpr int threadCount = 2;
    static constexpr const char* threadName = "Velmora network";

    NetworkPool();
    ~NetworkPool();

    // Queues `job`; false, and the job destroyed unrun, once the pool is stopping. Any thread.
    bool add (std::function<void()> job);

    // Asks the job in flight to stop, drops the queued ones, and waits without a time limit until
    // every thread has ended. Later jobs are refused. Any thread but the pool's own; more than once
    // is harmless.
    void stop();

    // The threads that started (two, unless the system refused one).
    int getNumThreads() const;

    // Jobs queued or running.
    int getNumJobs() const;

    // The stop flag of the pool whose thread calls this; null on any other thread.
    static std::shared_ptr<const std::atomic<bool>> stopFlagOfThisThread();

private:
    void serve();

    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    int running = 0;
    const std::shared_ptr<std::atomic<bool>> stopping;

    // Serialises stop(), so that no caller returns while another still joins the threads.
    std::mutex stopLock;
    std::vector<std::thread> threads;
    int started = 0;

    NetworkPool (const NetworkPool&) = delete;
    NetworkPool& operator= (const NetworkPool&) = delete;
};
