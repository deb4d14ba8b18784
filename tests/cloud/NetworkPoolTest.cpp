#include "cloud/NetworkJob.h"
#include "cloud/NetworkPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// What the processor's teardown relies on: stop() asks the jobs in flight to stop and waits for
// them, never starts a queued job (it would run against objects being destroyed), refuses later
// ones, and lets go of what the jobs it dropped held.
TEST (NetworkPoolTest, StopEndsTheJobsInFlightDropsTheQueuedOnesAndRefusesLaterOnes)
{
    NetworkPool pool;
    ASSERT_EQ (pool.getNumThreads(), 2);

    std::mutex lock;
    std::condition_variable changed;
    int started = 0;
    int stoppedWhenAsked = 0;
    bool queuedJobRan = false;

    for (int i = 0; i < 2; ++i)
        NetworkJob::add (pool, [&]
        {
            const auto stop = NetworkJob::stopCheck();
            std::unique_lock<std::mutex> held (lock);
            ++started;
            changed.notify_all();

            while (! (stop && stop()))
                changed.wait_for (held, std::chrono::milliseconds (10));

            ++stoppedWhenAsked;
        });

    auto heldByJobs = std::make_shared<int> (0);
    NetworkJob::add (pool, [&, heldByJobs] { queuedJobRan = true; });

    {
        std::unique_lock<std::mutex> held (lock);
        ASSERT_TRUE (changed.wait_for (held, std::chrono::seconds (60), [&] { return started == 2; }));
    }

    EXPECT_EQ (pool.getNumJobs(), 3) << "two running, one queued behind them";

    pool.stop();

    EXPECT_EQ (stoppedWhenAsked, 2);
    EXPECT_FALSE (queuedJobRan);
    EXPECT_EQ (pool.getNumJobs(), 0);
    EXPECT_FALSE (pool.add ([heldByJobs] {}));
    EXPECT_EQ (heldByJobs.use_count(), 1) << "the dropped and the refused job let go of what they held";
}
