/*
 * Looks up headers of a recorded request, ignoring letter case: a repeated name yields its first
 * entry, and hasHeader tells absent from empty.
 */
#include "tools/fake-cloud/CloudRecords.h"

namespace FakeCloudData
{
juce::String RequestRecord::header (const juce::String& name) const
{
    for (const auto& entry : headers)
        if (entry.first.equalsIgnoreCase (name))
            return entry.second;
    return {};
}

bool RequestRecord::hasHeader (const juce::String& name) const
{
    for (const auto& entry : headers)
        if (entry.first.equalsIgnoreCase (name))
            return true;
    return false;
}
} // namespace FakeCloudData
