#pragma once

#include "engine/TakeTrimmer.h"
#include "engine/WorkerThreads.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <thread>

// Holds a cut of a take's start on the thread that runs it, at a moment when the cut holds the
// take's lock, until released or its workers stop: a rewrite just before it replaces the take, or
// an in-place cut just before it writes. A cut that runs on the message thread is not held: it is
// told.
class CutHold
{
public:
    enum class At
    {
        rewriteBeforeRename,
        inPlaceBeforeWrite
    };

    CutHold (WorkerThreads& w, At at) : workers (&w), where (at)
    {
        auto hold = [this] (const juce::File&)
        {
            if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            {
                ranOnMessageThread = true;
                return;
            }

            held = true;

            while (! released.load() && ! workers->stopping())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        };

        if (where == At::rewriteBeforeRename)
            TakeTrimmer::beforeRenameForTesting = hold;
        else
            TakeTrimmer::beforeInPlaceWriteForTesting = hold;
    }

    // Only once the cut has ended (or never began).
    ~CutHold()
    {
        if (where == At::rewriteBeforeRename)
            TakeTrimmer::beforeRenameForTesting = nullptr;
        else
            TakeTrimmer::beforeInPlaceWriteForTesting = nullptr;
    }

    WorkerThreads* workers;
    At where;
    std::atomic<bool> held { false }, released { false }, ranOnMessageThread { false };

    CutHold (const CutHold&) = delete;
    CutHold& operator= (const CutHold&) = delete;
};

// The rewrite of a take, held before it replaces the take.
class RewriteHold : public CutHold
{
public:
    explicit RewriteHold (WorkerThreads& w) : CutHold (w, At::rewriteBeforeRename) {}
};
