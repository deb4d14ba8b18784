// The audio side of the capture engine on a 512-frame stereo block, against a plain copy of the same
// block into a ring as large as the engine's FIFO (10 seconds, so both write to memory that has long
// left the caches): the cost the engine adds to the host's audio thread while it records.
#include "engine/CaptureEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdio>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int frames = 512;
constexpr int blocksPerBurst = 400; // 4.3 s: well inside the 10-second FIFO, so no block waits or drops
constexpr int bursts = 100;

double seconds (Clock::duration d)
{
    return std::chrono::duration<double> (d).count();
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI framework;
    juce::AudioBuffer<float> block (2, frames);
    // The baseline's ring, the size of the engine's FIFO at 48 kHz.
    constexpr int ringFrames = 10 * 48000;
    juce::AudioBuffer<float> ring (2, ringFrames);
    ring.clear();
    int ringPosition = 0;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            block.setSample (ch, i, 0.5f * std::sin ((float) (i * (ch + 1)) * 0.01f));

    // The Bounce plug-in's engine with its 10-second FIFO.
    CaptureEngine engine (10.0);
    double clockMs = 0.0;
    engine.clock = [&] { return clockMs; };
    engine.prepare (48000.0, 2);
    engine.arm();

    CaptureEngine::BlockInfo info;
    info.playing = true;
    info.bpm = 120.0;
    Clock::duration engineTime {}, copyTime {};
    juce::int64 position = 0;

    for (int burst = 0; burst < bursts; ++burst)
    {
        auto start = Clock::now();

        for (int b = 0; b < blocksPerBurst; ++b)
        {
            info.timeInSamples = position;
            info.ppq = (double) position / 24000.0;
            engine.process (block, info);
            position += frames;
            clockMs += frames / 48.0;
        }

        engineTime += Clock::now() - start;

        start = Clock::now();
        for (int b = 0; b < blocksPerBurst; ++b)
        {
            const auto first = juce::jmin (frames, ringFrames - ringPosition);

            for (int ch = 0; ch < 2; ++ch)
            {
                ring.copyFrom (ch, ringPosition, block, ch, 0, first);

                if (first < frames)
                    ring.copyFrom (ch, 0, block, ch, first, frames - first);
            }

            ringPosition = (ringPosition + frames) % ringFrames;
        }
        copyTime += Clock::now() - start;

        juce::Thread::sleep (200); // the writer drains the burst
    }

    const auto blocks = (double) bursts * blocksPerBurst;
    const auto ours = seconds (engineTime) / blocks * 1.0e9;
    const auto plain = seconds (copyTime) / blocks * 1.0e9;
    std::printf ("capture process, 512-frame stereo block: ours %.0f ns, copy into a 10-second ring %.0f ns, ratio %.2fx (goal <= 2x)%s\n",
                 ours, plain, ours / plain, engine.droppedAudio ? " [audio was dropped]" : "");
    return 0;
}
