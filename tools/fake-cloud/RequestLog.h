#pragma once

#include "tools/fake-cloud/CloudRecords.h"

#include <deque>

// Every request the stand-in received, in the order they arrived, with the status it answered.
// Not locked: the stand-in's state lock guards it.
class RequestLog
{
public:
    juce::int64 begin (const FakeCloudData::RequestRecord& record);   // returns the entry's number
    void finish (juce::int64 number, int status);

    std::vector<FakeCloudData::RequestRecord> all() const;
    std::vector<FakeCloudData::RequestRecord> to (const juce::String& target) const;
    void clear();

private:
    std::deque<FakeCloudData::RequestRecord> records;
    juce::int64 first = 0;   // number of records[0]
};
