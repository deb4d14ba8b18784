#include "host/AudioThreadGuard.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The guard the headless host puts around every processBlock counts what the audio thread must
// never do, only on the guarded thread, and only what its rules forbid.
TEST (AudioThreadGuard, CountsAllocationsAndLocksOfItsOwnThread)
{
    if (! AudioThreadGuard::active())
        GTEST_SKIP() << "the sanitizers interpose allocation and locking themselves";

    juce::CriticalSection section;
    std::mutex mutex;

    {
        AudioThreadGuard::Scope guard;
        // Counts are read before each check: a failing check allocates and locks itself.
        float samples[64] = {};
        samples[3] = 1.0f;
        const auto plainWork = guard.counts();
        EXPECT_FALSE (plainWork.any()) << samples[3];

        const auto beforeAllocating = guard.counts();
        {
            std::vector<int> owned (100);                    // new, then delete
            asm volatile ("" : : "r" (owned.data()) : "memory");
        }
        juce::HeapBlock<float> block (256);                  // malloc
        block.realloc (512);                                 // realloc
        block.free();                                        // free
        const auto afterAllocating = guard.counts();
        EXPECT_EQ (afterAllocating.allocations - beforeAllocating.allocations, 5);
        EXPECT_EQ (afterAllocating.locks, beforeAllocating.locks);

        const auto beforeLocking = guard.counts();
        { const juce::ScopedLock sl (section); }
        { const juce::ScopedTryLock stl (section); }
        { const std::lock_guard<std::mutex> lg (mutex); }
        const auto afterLocking = guard.counts();
        EXPECT_EQ (afterLocking.locks - beforeLocking.locks, 3);
        EXPECT_EQ (afterLocking.allocations, beforeLocking.allocations);

        // Another thread's allocations and locks are its own affair.
        std::atomic<bool> go { false }, done { false };
        std::thread other ([&] {
            while (! go) std::this_thread::yield();
            auto p = std::make_unique<int> (1);
            { const juce::ScopedLock sl (section); }
            done = true;
        });
        const auto beforeOther = guard.counts();
        go = true;
        while (! done) std::this_thread::yield();
        const auto afterOther = guard.counts();
        other.join();
        EXPECT_EQ (afterOther.allocations, beforeOther.allocations);
        EXPECT_EQ (afterOther.locks, beforeOther.locks);
    }

    // Rules that allow locks (a preview transport guarded by the framework's lock) count none.
    {
        AudioThreadGuard::Scope guard ({ true, false });
        { const juce::ScopedLock sl (section); }
        const auto counted = guard.counts();
        EXPECT_EQ (counted.locks, 0);
    }

    // A new scope starts from nothing.
    AudioThreadGuard::Scope fresh;
    EXPECT_FALSE (fresh.counts().any());
}
