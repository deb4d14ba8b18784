/*
 * Holds a queue of injected failures for each target and hands them out first in, first out, one
 * per take call.
 */
#include "tools/fake-cloud/FaultPlan.h"

void FaultPlan::add (const juce::String& target, const FakeCloud::Fault& fault, int times)
{
    if (times == 0 || times < FakeCloud::always)
        return;
    entries[target].push_back ({ fault, times });
}

std::optional<FakeCloud::Fault> FaultPlan::take (const juce::String& target)
{
    auto found = entries.find (target);
    if (found == entries.end() || found->second.empty())
        return std::nullopt;

    auto& entry = found->second.front();
    // Copied before the pop below, which destroys the entry this reference points to.
    const auto fault = entry.fault;
    // An entry set to always stays at the front, so entries queued behind it wait until clear.
    if (entry.remaining != FakeCloud::always && --entry.remaining <= 0)
        found->second.pop_front();
    return fault;
}

int FaultPlan::pending (const juce::String& target) const
{
    auto found = entries.find (target);
    if (found == entries.end())
        return 0;
    int total = 0;
    for (const auto& entry : found->second)
    {
        if (entry.remaining == FakeCloud::always)
            return FakeCloud::always;
        total += entry.remaining;
    }
    return total;
}

void FaultPlan::clear()
{
    entries.clear();
}
