#pragma once

#include "cloud/SessionStore.h"

#include <map>
#include <optional>

// The session store kept in memory, by service name, counting what was asked of it.
class MemorySessionBackend : public SessionStore::Backend
{
public:
    void write (const juce::String& service, const juce::String& secret) override
    {
        items[service] = secret;
        ++writes;
    }

    std::optional<juce::String> read (const juce::String& service) override
    {
        auto found = items.find (service);
        return found == items.end() ? std::nullopt : std::optional<juce::String> (found->second);
    }

    void erase (const juce::String& service) override
    {
        items.erase (service);
        ++erases;
    }

    std::map<juce::String, juce::String> items;
    int writes = 0;
    int erases = 0;
};
