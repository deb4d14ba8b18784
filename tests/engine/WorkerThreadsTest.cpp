#include "engine/WorkerThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

// The owner's end asks its running jobs to stop and returns only once every one has ended; a job
// offered after that is refused and dropped unrun (what it holds is released at once).
TEST (WorkerThreads, TheOwnerStopsAndWaitsForItsJobsThenRefusesNewOnes)
{
    std::atomic<int> started { 0 }, ended { 0 };
    auto owner = std::make_unique<WorkerThreads>();

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (owner->launch ("Velmora test", [&started, &ended, o = owner.get()]
        {
            ++started;

            while (! o->stopping())
                std::this_thread::yield();

            ++ended;
        }));

    while (started.load() < 3)
        std::this_thread::yield();

    EXPECT_EQ (owner->running(), 3);
    owner->stopAll();
    EXPECT_EQ (ended.load(), 3);
    EXPECT_EQ (owner->running(), 0);

    auto held = std::make_shared<int> (1);
    bool ran = false;
    EXPECT_FALSE (owner->launch ("Velmora test", [held, &ran] { ran = true; }));
    EXPECT_EQ (held.use_count(), 1) << "the refused job is gone";
    EXPECT_FALSE (ran);
    owner.reset();
}
