#pragma once

// The scheduling class of the calling thread. A thread that writes an export's files away works in
// bulk, behind render threads that wait for each other at every block: in the batch class it no
// longer preempts a render thread the moment it wakes, and takes its turn at the scheduler's next
// decision instead. Both directions are open to an unprivileged thread at the same nice value.
class ThreadScheduling
{
public:
    // True when the calling thread is now in the class asked for.
    static bool setBatch (bool batch) noexcept;
};
