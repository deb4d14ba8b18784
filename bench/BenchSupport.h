#pragma once

#include <juce_core/juce_core.h>

#include <chrono>

// Seconds a peer tool takes for the same work (an argument list, no shell); -1 when it fails.
inline double timeCommand (const juce::StringArray& command)
{
    const auto start = std::chrono::steady_clock::now();
    juce::ChildProcess process;

    if (! process.start (command, 0))
        return -1.0;

    process.waitForProcessToFinish (-1);
    const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    return process.getExitCode() == 0 ? elapsed : -1.0;
}
