/*
 * Counts heap and mutex calls per thread by defining the C library's functions in the test program
 * and forwarding each call to the real one. A Scope switches counting on through the thread-local
 * state that the interposed functions consult. The counters only ever grow, and a Scope reports
 * the difference since its construction, so it has to be made, read and destroyed on the same
 * thread.
 */
#include "host/AudioThreadGuard.h"

#include <cerrno>
#include <cstddef>
#include <dlfcn.h>
#include <pthread.h>

// The sanitizers interpose the same functions with their own; there the guard counts nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_GUARD_INTERPOSES 0
#else
#define VELMORA_GUARD_INTERPOSES 1
#endif

namespace
{
// Plain data only: the interposed malloc reads it, so its access must never allocate.
struct ThreadState
{
    bool guarded;
    AudioThreadGuard::Rules rules;
    AudioThreadGuard::Counts counts;
};

// The initial-exec model reaches the variable at a fixed offset from the thread pointer. A dynamic
// model may allocate the storage on first access, which would call malloc from inside malloc.
__attribute__ ((tls_model ("initial-exec"))) thread_local ThreadState threadState {};

inline void countAllocation() noexcept
{
    if (threadState.guarded && threadState.rules.allocations)
        ++threadState.counts.allocations;
}

[[maybe_unused]] inline void countLock() noexcept
{
    if (threadState.guarded && threadState.rules.locks)
        ++threadState.counts.locks;
}
} // namespace

namespace AudioThreadGuard
{
// The old state is saved before it is overwritten, so scopes must end in reverse order. Counts are
// not reset: with 2 allocations before an inner scope and 3 inside it, the inner one reports 3 and
// the outer one 5.
Scope::Scope (Rules rules) noexcept
    : previousRules (threadState.rules), previouslyGuarded (threadState.guarded), start (threadState.counts)
{
    threadState.rules = rules;
    threadState.guarded = true;
}

Scope::~Scope() noexcept
{
    threadState.rules = previousRules;
    threadState.guarded = previouslyGuarded;
}

Counts Scope::counts() const noexcept
{
    return { threadState.counts.allocations - start.allocations, threadState.counts.locks - start.locks };
}

bool active() noexcept
{
    return VELMORA_GUARD_INTERPOSES != 0;
}
} // namespace AudioThreadGuard

#if VELMORA_GUARD_INTERPOSES
// The C library's own entry points behind its public allocation functions.
extern "C"
{
// Called directly instead of being looked up with dlsym, which may itself allocate and so end up
// back in these functions.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t size)
{
    countAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    countAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, size_t size)
{
    countAllocation();
    return __libc_realloc (pointer, size);
}

void free (void* pointer)
{
    // Releasing null does nothing to the heap, so it is not counted.
    if (pointer != nullptr)
        countAllocation();

    __libc_free (pointer);
}

void* memalign (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    countAllocation();

    // The alignment must be a power of two and at least a pointer's size: with 8-byte pointers 4
    // is refused, and so is 24, as 24 & 23 is 16. `*result` stays untouched on failure.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;

    auto* pointer = __libc_memalign (alignment, size);

    if (pointer == nullptr)
        return ENOMEM;

    *result = pointer;
    return 0;
}

int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using Lock = int (*) (pthread_mutex_t*);
    // RTLD_NEXT finds the definition after this one in the search order; a plain lookup would find
    // this function again and recurse.
    static const auto real = (Lock) dlsym (RTLD_NEXT, "pthread_mutex_lock");
    countLock();
    return real (mutex);
}

int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    using Lock = int (*) (pthread_mutex_t*);
    static const auto real = (Lock) dlsym (RTLD_NEXT, "pthread_mutex_trylock");
    // Counted before the attempt, so a trylock that fails counts too.
    countLock();
    return real (mutex);
}
} // extern "C"
#endif
