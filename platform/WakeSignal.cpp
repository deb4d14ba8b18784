#include "platform/WakeSignal.h"

#include <climits>
#include <ctime>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#else
#include <chrono>
#include <thread>
#endif

namespace
{
#if defined(__linux__)
// The futex works on the 32-bit word the atomic holds.
std::uint32_t* address (std::atomic<std::uint32_t>& word) noexcept
{
    static_assert (sizeof (std::atomic<std::uint32_t>) == sizeof (std::uint32_t));
    return reinterpret_cast<std::uint32_t*> (&word);
}
#endif
} // namespace

void WakeSignal::wait (std::uint32_t seen, int timeoutMs) noexcept
{
    // Counted before the word is tested again (by the kernel, atomically with going to sleep): a
    // wake() that moved the word first is seen there, one that comes later finds a waiter to wake.
    waiters.fetch_add (1);

#if defined(__linux__)
    if (word.load() == seen)
    {
        timespec timeout { timeoutMs / 1000, (long) (timeoutMs % 1000) * 1000000L };
        syscall (SYS_futex, address (word), FUTEX_WAIT_PRIVATE, seen, timeoutMs < 0 ? nullptr : &timeout, nullptr, 0);
    }
#else
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (word.load() == seen && (timeoutMs < 0 || std::chrono::steady_clock::now() < deadline))
        std::this_thread::sleep_for (std::chrono::microseconds (200));
#endif

    waiters.fetch_sub (1);
}

void WakeSignal::wake() noexcept
{
    word.fetch_add (1);

#if defined(__linux__)
    if (waiters.load() > 0)
        syscall (SYS_futex, address (word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#endif
}
