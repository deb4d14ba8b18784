#pragma once

#include "host/HeadlessHost.h"

#include <vector>

// The calls Ardour 7.3 makes around an export of a range [start, end), block for block, as logged
// from a pass-through plug-in on its master and on every track (every instance gets the same
// blocks). 1024-sample blocks; both plug-in formats are told the render mode before every block
// (the VST3 process mode and the LV2 free-wheeling port reach setNonRealtime each time).
//  1. A few real-time stopped blocks.
//  2. 94 non-real-time stopped blocks, silent, that report start + 272 (VST3: every block, with
//     ppq; LV2: only now and then, otherwise no position at all).
//  3. The pre-roll: 1024 + 752 frames, silent, from start - 1776, so it runs into start.
//     VST3 range: playing at start - 1776 and start - 752. VST3 whole session (start 0): playing,
//     the position held at 0, ppq negative. LV2 range: playing at start - 1776 and start - 752,
//     no ppq. LV2 whole session: not playing, at -1776 and -752.
//  4. A 272-frame block at exactly start with the first audio, then 1024-frame blocks, running
//     past the end.
//  5. VST3: reset, releaseResources, prepareToPlay (still non-real-time), then real time again.
//     LV2: nothing but the flag falling with the next (real-time, stopped) block.
namespace ArdourExport
{
enum class Format
{
    vst3,
    lv2
};

constexpr int blockSize = 1024;
constexpr int stoppedBlocks = 94;
constexpr juce::int64 stoppedAhead = 272;       // the stopped blocks report start + 272
constexpr juce::int64 preRoll = 1024 + 752;     // always silent
constexpr int realTimeBlocks = 4;

struct Block
{
    int samples = blockSize;
    bool nonRealtime = false;
    bool audible = false;   // Ardour renders the session's audio in it (only from the range's start on)
    HostPosition position;
};

// The blocks of one export whose rendering covers at least `rolledSamples` samples from `start`.
std::vector<Block> blocks (Format format, double sampleRate, juce::int64 start, juce::int64 rolledSamples, double bpm = 120.0);

// Samples rendered from the range's start to the end of the render (the render's tail included).
juce::int64 rolledFrom (const std::vector<Block>& blocks);

// Plays the export's calls on `host` (on the calling thread: run it inside HeadlessHost::runOnThread).
// `audible` is set while a block of the session's audio is processed, for the sources to read;
// `beforeBlock` (may be empty) runs before each block with its index in `blocks`.
void play (HeadlessHost& host, Format format, const std::vector<Block>& blocks, std::atomic<bool>& audible,
           const std::function<void (size_t)>& beforeBlock = {});
} // namespace ArdourExport
