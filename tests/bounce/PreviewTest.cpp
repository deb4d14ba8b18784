#include "engine/AudioPluginAudioProcessor.h"
#include "host/HeadlessHost.h"
#include "support/Isolation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
constexpr double rate = 48000.0;

// A processor in a host, with a 5-second take of its own to preview (white noise made by sox, so
// every position of it is distinct), recording the output the host hears.
class PreviewTest : public IsolatedTest
{
protected:
    void SetUp() override
    {
        IsolatedTest::SetUp();
        take = root.getChildFile ("preview.wav");
        ASSERT_EQ (TestSupport::run ({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "24", take.getFullPathName(),
                                       "synth", "5", "whitenoise", "vol", "0.5" }).exitCode, 0);
        decoded = TestSupport::decodeWithSox (take);
        // The host's audio-thread guard holds the preview to the rules too: no lock, no allocation.
        host.add (processor, Signals::sine (rate));
        // The host renders flat out: before each block it waits until the read-ahead holds it, as a
        // host rendering in real time never has to.
        host.beforeBlock = [this] (int, juce::int64) {
            if (processor.preview.playing.load())
                readAheadMisses += processor.preview.waitForReadAhead (blockSize, 10000) ? 0 : 1;
        };
        host.onOutput = [this] (int, const juce::AudioBuffer<float>& out, juce::int64) {
            for (int i = 0; i < out.getNumSamples(); ++i)
                heard.push_back (out.getSample (0, i));
        };
        host.prepare (rate, blockSize);
    }

    void renderPlaying (juce::int64 samples)
    {
        RenderOptions options;
        options.totalSamples = samples;
        options.timeline = Timelines::continuous (rate, rendered);
        host.render (options);
        rendered += samples;
    }

    // The heard samples from `from` on equal the take's channel 0 from `takeFrame` on.
    void expectHeardTake (size_t from, juce::int64 takeFrame, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            ASSERT_NEAR (heard[from + i], decoded.at (takeFrame + (juce::int64) i, 0), 1.0e-6f) << "heard " << from + i;
    }

    AudioPluginAudioProcessor processor;
    HeadlessHost host;
    juce::File take;
    TestSupport::Decoded decoded;
    std::vector<float> heard;
    juce::int64 rendered = 0;
    int readAheadMisses = 0;
    static constexpr int blockSize = 480;
};
} // namespace

TEST_F (PreviewTest, ThePreviewReplacesTheOutputWhileTheTakeStillGetsTheDawAudio)
{
    processor.preview.load (take);
    processor.capture.arm();
    processor.preview.play();
    renderPlaying (48000);
    expectHeardTake (0, 0, 48000);

    // Pause at 1 s: the DAW's audio passes again; play continues where it paused.
    processor.preview.pause();
    heard.clear();
    renderPlaying (24000);
    EXPECT_NEAR (heard[100], Signals::sineValue (rate, 0, 48000 + 100), 1.0e-6f);

    processor.preview.play();
    heard.clear();
    renderPlaying (48000);
    expectHeardTake (0, 48000, 48000);
    EXPECT_EQ (readAheadMisses, 0);

    // The take being recorded meanwhile holds the DAW's sine, never the preview.
    RenderOptions stop;
    stop.totalSamples = 480;
    host.render (stop);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return processor.capture.state.load() == CaptureEngine::finished; }, 20000));
    auto recorded = TestSupport::decodeWithSox (processor.capture.getResult().file);
    ASSERT_GT (recorded.frames, 48000);
    auto start = processor.capture.getResult().timelineStartSamples;
    for (juce::int64 i = 0; i < 1000; ++i)
        ASSERT_NEAR (recorded.at (i, 0), Signals::sineValue (rate, 0, start + i), 2.0f / 8388608.0f);
}

TEST_F (PreviewTest, PlayingAgainAfterTheEndStartsFromTheBeginning)
{
    processor.preview.load (take);
    processor.preview.play();
    renderPlaying (5 * 48000);
    EXPECT_EQ (readAheadMisses, 0);
    renderPlaying (4800);
    EXPECT_TRUE (processor.preview.atEnd());
    EXPECT_NEAR (heard.back(), 0.0f, 1.0e-9f); // the transport delivers silence after the end

    processor.preview.pause();
    processor.preview.play();
    heard.clear();
    readAheadMisses = 0;
    renderPlaying (24000);
    EXPECT_EQ (readAheadMisses, 0);
    expectHeardTake (0, 0, 24000);
}

TEST_F (PreviewTest, PlayingWithNothingLoadedIsSilent)
{
    processor.preview.load (take);
    EXPECT_TRUE (processor.preview.hasSource());
    processor.preview.load (root.getChildFile ("missing.wav"));
    EXPECT_FALSE (processor.preview.hasSource()) << "the take loaded before is gone too";
    processor.preview.play();
    EXPECT_TRUE (processor.preview.playing.load());
    renderPlaying (4800);
    for (auto s : heard)
        ASSERT_EQ (s, 0.0f);
    processor.preview.unload();
    EXPECT_FALSE (processor.preview.playing.load());
}

// The message thread loads, plays, pauses and unloads takes while the audio thread renders without
// a pause: the audio thread never takes a lock or allocates, whatever the message thread is doing.
TEST_F (PreviewTest, TheMessageThreadNeverHoldsUpTheAudioThread)
{
    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    AudioThreadGuard::Counts counted;

    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, blockSize);
        const AudioThreadGuard::Scope guard;

        while (! done.load())
        {
            block.clear();
            processor.preview.render (block);
            ++blocks;
        }

        counted = guard.counts();
    });

    for (int i = 0; i < 40; ++i)
    {
        processor.preview.load (take);
        processor.preview.play();
        EXPECT_TRUE (processor.preview.waitForReadAhead (blockSize, 10000));
        processor.preview.pause();
        processor.preview.play();
        processor.preview.unload();
    }

    const auto before = blocks.load();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return blocks.load() > before; }, 10000));
    done = true;
    audio.join();
    EXPECT_FALSE (counted.any()) << counted.locks << " locks, " << counted.allocations << " allocations";
}
