#pragma once

#include "engine/TimelineSegment.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <limits>
#include <vector>

// Turns the stems recorded beside a bounce into 24-bit WAVs exactly as long as the bounce, each
// stem's audio placed where it sounded on the DAW's timeline: into one stored zip (build) or into a
// folder (exportToFolder). build and exportToFolder run on a worker thread and touch nothing but
// their own input, readers and output files; plan runs on the message thread.
namespace StemsPackager
{
constexpr juce::int64 noTimelineStart = std::numeric_limits<juce::int64>::min();
// Keeps every offset and size of the zip within 32 bits.
constexpr juce::int64 maxZipBytes = 4000000000LL;
// The zip's entry count is a 16-bit field.
constexpr int maxZipEntries = 65535;
// Names of stems and packages are cut to this many bytes of UTF-8, which leaves room for a " 12"
// and a ".wav" within the 255 bytes a file name may have.
constexpr int maxNameBytes = 200;

struct Stem
{
    juce::File wav;
    juce::String name;
    juce::int64 timelineStart = noTimelineStart;
    std::vector<TimelineSegment> timeline;
};

struct Input
{
    std::vector<Stem> stems;
    juce::int64 timelineStart = noTimelineStart;
    std::vector<TimelineSegment> timeline;
    juce::int64 samples = 0;
    juce::String name;
    juce::File zip;
};

struct Output
{
    juce::File zip;
    juce::File folder;
    int count = 0;
    juce::String error;
};

// A stretch of one output WAV taken from the stem's WAV; src < 0 means the stem starts later.
struct Piece
{
    juce::int64 dest = 0;
    juce::int64 length = 0;
    juce::int64 src = 0;
};

struct Plan
{
    int count = 0;
    juce::int64 bytes = 0;
};

// Called with the fraction done (0 to 1); returning false cancels. May be empty.
using Progress = std::function<bool (double)>;

// How many stems can be opened and the exact size of their zip. Opens every stem file.
Plan plan (const Input& input);

// A name that can stand as a file name: trimmed, without control characters or the characters
// that file names may not hold, cut at a character boundary to at most maxBytes of UTF-8 and
// trimmed again. Empty when nothing is left.
juce::String legalName (const juce::String& name, int maxBytes = maxNameBytes);

// bytes / 10^9 with one decimal and " GB" (1,234,567,890 gives "1.2 GB").
juce::String formatSize (juce::int64 bytes);

// The stems zip at input.zip. A failed or cancelled build leaves no zip behind.
Output build (const Input& input, Progress progress);

// "<name>.wav" files in `folder`, which must not exist yet. A failed or cancelled export leaves no
// folder behind.
Output exportToFolder (const Input& input, const juce::File& folder, Progress progress);
} // namespace StemsPackager
