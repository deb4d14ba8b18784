#pragma once

#include <atomic>
#include <cstdint>

// A wake-up between threads that never takes a lock: a waiter reads the signal's count, checks its
// condition and waits for the count to move on (or a time-out); wake() moves it and wakes whoever
// waits. wake() is one atomic increment, plus one system call that cannot block when some thread
// is waiting (a futex on Linux), so a render thread may call it.
class WakeSignal
{
public:
    std::uint32_t count() const noexcept { return word.load(); }

    // Returns once wake() has been called since `seen` was read, or after timeoutMs (negative: no
    // time-out); it may also return early, so callers check their condition again.
    void wait (std::uint32_t seen, int timeoutMs) noexcept;

    // Wakes every waiter.
    void wake() noexcept;

private:
    std::atomic<std::uint32_t> word { 0 };
    std::atomic<int> waiters { 0 };
};
