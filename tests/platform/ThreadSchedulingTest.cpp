#include "platform/ThreadScheduling.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <thread>

// A writer enters the batch class for an export and must be able to leave it for the next take
// recorded in real time, without privileges.
TEST (ThreadSchedulingTest, AThreadGoesIntoTheBatchClassAndBack)
{
    int during = -1, after = -1;
    bool entered = false, left = false;

    std::thread worker ([&] {
        entered = ThreadScheduling::setBatch (true);
        during = sched_getscheduler (0);
        left = ThreadScheduling::setBatch (false);
        after = sched_getscheduler (0);
    });
    worker.join();

    EXPECT_TRUE (entered);
    EXPECT_EQ (during, SCHED_BATCH);
    EXPECT_TRUE (left);
    EXPECT_EQ (after, SCHED_OTHER);
}
