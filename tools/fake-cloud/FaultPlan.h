#pragma once

#include "tools/fake-cloud/FakeCloud.h"

#include <deque>
#include <map>
#include <optional>

// The injected failures waiting for their target's next calls, used up in the order they came.
// Not locked: the stand-in's state lock guards it.
class FaultPlan
{
public:
    void add (const juce::String& target, const FakeCloud::Fault& fault, int times);
    std::optional<FakeCloud::Fault> take (const juce::String& target);
    int pending (const juce::String& target) const;   // FakeCloud::always when one never runs out
    void clear();

private:
    struct Entry
    {
        FakeCloud::Fault fault;
        int remaining;   // FakeCloud::always: never used up
    };

    std::map<juce::String, std::deque<Entry>> entries;
};
