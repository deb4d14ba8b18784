#include "platform/ThreadScheduling.h"

#if defined(__linux__)
#include <sched.h>
#endif

bool ThreadScheduling::setBatch (bool batch) noexcept
{
#if defined(__linux__)
    // Only the normal classes: a thread the host placed in a real-time class keeps it.
    const auto current = sched_getscheduler (0);

    if (current != SCHED_OTHER && current != SCHED_BATCH)
        return false;

    sched_param param {};
    return sched_setscheduler (0, batch ? SCHED_BATCH : SCHED_OTHER, &param) == 0;
#else
    return ! batch;
#endif
}
