#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>

// What the host's play head reports for one block. Every field may be absent.
struct HostPosition
{
    bool available = true; // false: the play head returns no position at all
    std::optional<juce::int64> timeInSamples;
    std::optional<double> timeInSeconds;
    std::optional<double> ppq;
    std::optional<double> bpm;
    bool playing = false;
};

// A play head whose answer the host sets before each block.
class ScriptedPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;

    HostPosition current;
};

// Builds the host position of the block that starts `rendered` samples into a render.
using TimelineScript = std::function<HostPosition (juce::int64 rendered, int blockIndex)>;

namespace Timelines
{
// Playing, continuous from `start`, with seconds, ppq and tempo derived from the sample position.
TimelineScript continuous (double sampleRate, juce::int64 start = 0, double bpm = 120.0);

// Playing, but no position fields at all (only the playing flag).
TimelineScript playingWithoutPosition();

// As continuous, then at `atRendered` the timeline jumps to `to` and continues from there.
TimelineScript jump (double sampleRate, juce::int64 start, juce::int64 atRendered, juce::int64 to, double bpm = 120.0);

// A loop: from `start` to `end`, then back to `start`, again and again.
TimelineScript loop (double sampleRate, juce::int64 start, juce::int64 end, double bpm = 120.0);

// Pre-roll: the first `blocks` blocks all report position `start`, then continuous from `start`.
TimelineScript repeatedThenContinuous (double sampleRate, juce::int64 start, int blocks, double bpm = 120.0);

// Continuous, but the sample position runs `skew` samples ahead of what ppq and tempo say.
TimelineScript ppqSkewed (double sampleRate, juce::int64 start, juce::int64 skew, double bpm = 120.0);

// Not playing, no position.
TimelineScript stopped();

// Fills in seconds, ppq and tempo for a sample position.
HostPosition positionAt (double sampleRate, juce::int64 sample, double bpm, bool playing = true);
} // namespace Timelines
