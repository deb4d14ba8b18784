/*
 * Turns a scripted host position into the answer of a JUCE play head, and builds the scripts. A
 * script maps the samples rendered before a block to a HostPosition, which getPosition translates
 * once it is stored in `current`. Only repeatedThenContinuous keeps state between calls; the
 * others depend on their arguments alone.
 */
#include "host/ScriptedPlayHead.h"

juce::Optional<juce::AudioPlayHead::PositionInfo> ScriptedPlayHead::getPosition() const
{
    if (! current.available)
        return {};

    PositionInfo info;

    if (current.timeInSamples)
        info.setTimeInSamples (*current.timeInSamples);
    if (current.timeInSeconds)
        info.setTimeInSeconds (*current.timeInSeconds);
    if (current.ppq)
        info.setPpqPosition (*current.ppq);
    if (current.bpm)
        info.setBpm (*current.bpm);

    info.setIsPlaying (current.playing);
    return info;
}

namespace Timelines
{
HostPosition positionAt (double sampleRate, juce::int64 sample, double bpm, bool playing)
{
    HostPosition p;
    p.timeInSamples = sample;
    p.timeInSeconds = (double) sample / sampleRate;
    // Quarter notes: at 48000 Hz and 120 bpm, sample 24000 is 0.5 s and so ppq 1.0.
    p.ppq = (double) sample / sampleRate * bpm / 60.0;
    p.bpm = bpm;
    p.playing = playing;
    return p;
}

TimelineScript continuous (double sampleRate, juce::int64 start, double bpm)
{
    return [=] (juce::int64 rendered, int) { return positionAt (sampleRate, start + rendered, bpm); };
}

TimelineScript playingWithoutPosition()
{
    return [] (juce::int64, int)
    {
        HostPosition p;
        p.playing = true;
        return p;
    };
}

TimelineScript jump (double sampleRate, juce::int64 start, juce::int64 atRendered, juce::int64 to, double bpm)
{
    return [=] (juce::int64 rendered, int)
    {
        // The jump shows at the first block starting at or after `atRendered`, overshoot included:
        // with 512-sample blocks and `atRendered` 1000, the block at 1024 reports `to` + 24.
        auto sample = rendered < atRendered ? start + rendered : to + (rendered - atRendered);
        return positionAt (sampleRate, sample, bpm);
    };
}

TimelineScript loop (double sampleRate, juce::int64 start, juce::int64 end, double bpm)
{
    // `end` is exclusive and must differ from `start`, or the modulo divides by zero. From 1000 to
    // 1500, 1200 rendered samples give 1200.
    return [=] (juce::int64 rendered, int) { return positionAt (sampleRate, start + rendered % (end - start), bpm); };
}

TimelineScript repeatedThenContinuous (double sampleRate, juce::int64 start, int blocks, double bpm)
{
    // Counts the samples of the repeated blocks so the timeline continues from `start` after them.
    auto repeatedSamples = std::make_shared<juce::int64> (0);

    return [=] (juce::int64 rendered, int blockIndex)
    {
        if (blockIndex < blocks)
        {
            *repeatedSamples = rendered;
            return positionAt (sampleRate, start, bpm);
        }

        // The first block after the pre-roll must report `start` itself, so its own offset becomes
        // the base, whatever the block sizes were.
        if (blockIndex == blocks)
            *repeatedSamples = rendered;

        return positionAt (sampleRate, start + rendered - *repeatedSamples, bpm);
    };
}

TimelineScript ppqSkewed (double sampleRate, juce::int64 start, juce::int64 skew, double bpm)
{
    return [=] (juce::int64 rendered, int)
    {
        auto p = positionAt (sampleRate, start + rendered, bpm);
        // Only the sample count moves; seconds keep agreeing with ppq.
        p.timeInSamples = start + rendered + skew;
        return p;
    };
}

TimelineScript stopped()
{
    return [] (juce::int64, int)
    {
        HostPosition p;
        p.available = false;
        return p;
    };
}
} // namespace Timelines
