#pragma once

#include <juce_core/juce_core.h>

// One continuous run of a take on the host's timeline: the sample index in the take file where the
// run begins and the host timeline position (in samples) of that sample.
struct TimelineSegment
{
    juce::int64 sample = 0;
    juce::int64 timeline = 0;
};
