#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace TestSupport
{
// How a forked child ended.
struct ChildOutcome
{
    bool finished = false;   // false: still running at the time-out (a spin or a hang), then killed
    int exitCode = -1;       // when it exited
    int signal = 0;          // when a signal ended it
    juce::String failures;   // what the child's checks found, as it reported it

    // Exited with 0 and reported nothing.
    bool passed() const { return finished && signal == 0 && exitCode == 0 && failures.isEmpty(); }

    juce::String describe() const;
};

// Runs `body` in a forked child of this process and waits for it at most `timeoutMs`: a child
// still running then is killed, so a spin fails the test rather than hanging it. The child's
// checks go into the text `body` returns (empty: all well); the child then exits with 0. The
// child has only the forking thread: `body` must not wait for another thread of this process.
ChildOutcome runInChild (const std::function<juce::String()>& body, int timeoutMs = 20000);
} // namespace TestSupport
