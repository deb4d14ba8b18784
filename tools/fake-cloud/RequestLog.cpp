/*
 * Keeps request records in arrival order under running numbers. begin() hands out a number and
 * finish() later uses it to fill in the status.
 */
#include "tools/fake-cloud/RequestLog.h"

juce::int64 RequestLog::begin (const FakeCloudData::RequestRecord& record)
{
    records.push_back (record);
    return first + (juce::int64) records.size() - 1;
}

void RequestLog::finish (juce::int64 number, int status)
{
    const auto index = number - first;
    if (index >= 0 && index < (juce::int64) records.size())
        records[(size_t) index].status = status;
}

std::vector<FakeCloudData::RequestRecord> RequestLog::all() const
{
    return { records.begin(), records.end() };
}

std::vector<FakeCloudData::RequestRecord> RequestLog::to (const juce::String& target) const
{
    std::vector<FakeCloudData::RequestRecord> found;
    for (const auto& record : records)
        if (record.target == target)
            found.push_back (record);
    return found;
}

void RequestLog::clear()
{
    // Numbers are not reused: after clearing 5 records first is 5, so a late finish (3) gets index
    // -2 and changes nothing.
    first += (juce::int64) records.size();
    records.clear();
}
