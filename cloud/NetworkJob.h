#pragma once

#include "cloud/NetworkPool.h"

#include <functional>

// Runs work on the processor's network pool, whose threads are named "Velmora network".
class NetworkJob
{
public:
    static void add (NetworkPool& pool, std::function<void()> work);

    // Whether the job running on this thread should stop: its pool is stopping (or, on a framework
    // thread, the thread is being stopped). Every blocking exchange polls this, so a job ends
    // within about a second of being asked. Empty when called on neither.
    static std::function<bool()> stopCheck();

    // How many jobs of any pool are running now.
    static int running();
};
