/*
 * Describes an export as a plain list of blocks and then replays that list on a HeadlessHost.
 * blocks() settles the length, render mode, position and audibility of each block, and
 * rolledFrom() adds up the audible ones. play() sends each block through a render of its own and
 * puts real-time stopped blocks before and after the list, which does not contain them itself.
 */
#include "host/ArdourExport.h"

namespace ArdourExport
{
namespace
{
HostPosition at (double sampleRate, juce::int64 sample, double bpm, bool playing, bool withPpq)
{
    auto p = Timelines::positionAt (sampleRate, sample, bpm, playing);

    if (! withPpq)
        p.ppq.reset();

    return p;
}

HostPosition nothing()
{
    HostPosition p;
    p.available = false;
    return p;
}
} // namespace

// `rolledSamples` is a minimum: the last block is never shortened. Asking for 1000 gives blocks of
// 272 and 1024, so 1296 samples roll; zero or less gives no audible block at all.
std::vector<Block> blocks (Format format, double sampleRate, juce::int64 start, juce::int64 rolledSamples, double bpm)
{
    const bool vst3 = format == Format::vst3;
    std::vector<Block> list;

    // Stopped, non-real-time: VST3 reports start + 272 every time, LV2 only now and then.
    for (int i = 0; i < stoppedBlocks; ++i)
    {
        Block b;
        b.nonRealtime = true;
        // For LV2 the test picks blocks 7, 47 and 87 of the 94; the others carry no position.
        b.position = vst3 || i % 40 == 7 ? at (sampleRate, start + stoppedAhead, bpm, false, vst3) : nothing();
        list.push_back (b);
    }

    // The pre-roll, silent, 1024 + 752 frames that run into start.
    for (const juce::int64 offset : { preRoll, preRoll - blockSize })
    {
        Block b;
        b.samples = (int) juce::jmin ((juce::int64) blockSize, offset);
        b.nonRealtime = true;

        if (vst3 && start == 0)
        {
            // Held at 0, playing, with the true (negative) beat position.
            b.position = at (sampleRate, 0, bpm, true, true);
            // Derived from the offset, since the held sample position cannot supply it: at 48 kHz
            // and 120 bpm the first block gets -1776 / 48000 * 2 = -0.074 beats.
            b.position.ppq = (double) -offset / sampleRate * bpm / 60.0;
            b.position.timeInSeconds = 0.0;
        }
        else
        {
            // An LV2 whole-session export reports its negative pre-roll as not playing.
            b.position = at (sampleRate, start - offset, bpm, vst3 || start != 0, vst3);
        }

        list.push_back (b);
    }

    // From start on: 272 frames, then whole blocks past the end.
    for (juce::int64 rolled = 0; rolled < rolledSamples;)
    {
        Block b;
        // The 752 frames before start and these 272 make up one 1024-frame block, split exactly at
        // start.
        b.samples = rolled == 0 ? (int) stoppedAhead : blockSize;
        b.nonRealtime = true;
        b.audible = true;
        b.position = at (sampleRate, start + rolled, bpm, true, vst3);
        list.push_back (b);
        rolled += b.samples;
    }

    return list;
}

juce::int64 rolledFrom (const std::vector<Block>& blocks)
{
    juce::int64 rolled = 0;

    for (auto& b : blocks)
        rolled += b.audible ? b.samples : 0;

    return rolled;
}

void play (HeadlessHost& host, Format format, const std::vector<Block>& blocks, std::atomic<bool>& audible,
           const std::function<void (size_t)>& beforeBlock)
{
    // The total equals the one block's length, so render() makes a single pass. The position is
    // captured by value and ignores render()'s own sample count, which starts at 0 for each call.
    auto renderOne = [&host, &audible] (const Block& b)
    {
        // Both wrappers hand the render mode over inside each process call.
        host.setNonRealtime (b.nonRealtime);
        audible = b.audible;

        RenderOptions options;
        options.totalSamples = b.samples;
        options.blockSize = [n = b.samples] (int) { return n; };
        options.timeline = [p = b.position] (juce::int64, int) { return p; };
        host.render (options);
        audible = false;
    };

    Block stopped;
    stopped.position = format == Format::vst3 ? Timelines::positionAt (host.getSampleRate(), 0, 120.0, false) : HostPosition {};
    stopped.position.available = format == Format::vst3;

    for (int i = 0; i < realTimeBlocks; ++i)
        renderOne (stopped);

    for (size_t i = 0; i < blocks.size(); ++i)
    {
        if (beforeBlock)
            beforeBlock (i);

        renderOne (blocks[i]);
    }

    if (format == Format::vst3)
    {
        // The last exported block left the processors non-real-time, and nothing here changes
        // that: the flag falls only when renderOne plays the first stopped block below.
        host.resetProcessors();
        host.release();
        host.prepareAgain();
    }

    for (int i = 0; i < realTimeBlocks; ++i)
        renderOne (stopped);
}
} // namespace ArdourExport
