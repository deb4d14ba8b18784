#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Runs work on the processor's network pool under the thread name "Velmora network". The pools of
// this JUCE version can't name their threads, so each job names the thread it runs on first.
class NetworkJob
{
public:
    static constexpr const char* threadName = "Velmora network";

    static void add (juce::ThreadPool& pool, std::function<void()> work);
};
