#pragma once

#include <juce_core/juce_core.h>

// The timecode a comment may begin with (1:23, 01:02:03, with a ":" or "-" after it).
namespace Timecode
{
struct Leading
{
    double seconds = -1.0;   // -1: the text has no leading timecode
    juce::String label;      // the timecode as shown
    juce::String rest;       // the text after the timecode and its separator
};

// Minutes and seconds (m:ss, mm:ss) or hours, minutes and seconds (h:mm:ss, hh:mm:ss) at the very
// start of the text, after blanks; minutes and seconds above 59 are no timecode. Only the start
// of the text is searched: a timecode behind more than a line's worth of blanks is not found.
Leading parseLeading (const juce::String& text);
} // namespace Timecode
