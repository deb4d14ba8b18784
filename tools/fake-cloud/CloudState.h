#pragma once

#include "tools/fake-cloud/CloudFunctions.h"
#include "tools/fake-cloud/FaultPlan.h"
#include "tools/fake-cloud/RequestLog.h"

#include <atomic>
#include <mutex>

// Everything the stand-in knows, behind one lock: request threads and the test's thread both go
// through `lock` for every read and change. Only body transfers and injected waits run outside it.
struct CloudState
{
    CloudState (const juce::File& storageFolder, juce::int64 keepInMemoryUpTo, const juce::String& apiKey)
        : storage (random, storageFolder, keepInMemoryUpTo), webApiKey (apiKey)
    {
    }

    std::mutex lock;
    RandomIds random;
    CloudStore store;
    IdentityService identity { random };
    SignInLinks links { random };
    ObjectStorage storage;
    FaultPlan faults;
    RequestLog log;
    CloudFunctions functions { store, storage, identity, links, random };
    juce::String webApiKey;
    std::atomic<bool> stopping { false };
};
