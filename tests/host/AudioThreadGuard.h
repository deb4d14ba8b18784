#pragma once

#include <atomic>

// Catches what must never happen on a host's audio thread: a heap allocation or release (malloc,
// calloc, realloc, free, the aligned forms, and operator new and delete through them) and a mutex
// taken (pthread_mutex_lock and trylock, which every juce::CriticalSection and std::mutex use).
// While a Scope is alive on a thread, each such call made by that thread is counted; nothing else
// changes. The counting works by interposing those functions in the test program, which the
// sanitizer builds do themselves: there `active()` is false and nothing is counted.
namespace AudioThreadGuard
{
struct Rules
{
    bool allocations = true;
    bool locks = true;
};

struct Counts
{
    int allocations = 0;
    int locks = 0;

    bool any() const { return allocations > 0 || locks > 0; }
};

// Counts on this thread what `rules` forbid until destroyed (scopes nest; the innermost rules hold).
class Scope
{
public:
    explicit Scope (Rules rules = {}) noexcept;
    ~Scope() noexcept;

    // What this scope has counted so far.
    Counts counts() const noexcept;

    Scope (const Scope&) = delete;
    Scope& operator= (const Scope&) = delete;

private:
    Rules previousRules;
    bool previouslyGuarded;
    Counts start;
};

// Whether this build counts at all.
bool active() noexcept;
} // namespace AudioThreadGuard
