#include "engine/AudioPluginAudioProcessor.h"
#include "engine/JsonWriter.h"
#include "host/HeadlessHost.h"
#include "support/Isolation.h"

#include <gtest/gtest.h>

namespace
{
constexpr double rate = 48000.0;
constexpr float lsb = 1.0f / 8388608.0f;

struct ExportCase
{
    const char* name;
    ExportStyle style;
    double speed;        // 0: flat out
    int channels;
    bool userArmed;
    juce::int64 samples; // rendered while playing
    const char* detectedBy;
    bool offline;
};

class BounceExport : public IsolatedTest, public ::testing::WithParamInterface<ExportCase>
{
};
} // namespace

// What the DAW rendered ends up in a 24-bit take, sample for sample from the first one, with a
// report that an independent JSON parser reads with exact 64-bit integers.
TEST_P (BounceExport, TheTakeHoldsWhatTheHostRendered)
{
    const auto& c = GetParam();
    AudioPluginAudioProcessor processor;
    HeadlessHost host;
    host.add (processor, Signals::sine (rate), [&] (bool b) { processor.bounceStateChanged (b); });
    host.prepare (rate, 512, c.channels);

    // The capture alone: without the controller's tick, which would take background arming back
    // (nobody is signed in here).
    processor.controller.stopTimer();

    if (c.userArmed)
        processor.capture.arm();
    else
        processor.capture.setBackgroundArmed (true);

    RenderOptions options;
    options.totalSamples = c.samples;
    options.timeline = Timelines::continuous (rate, 0);
    options.exportStyle = c.style;
    options.speed = c.speed;
    host.renderOnThread (options);

    // The transport stops (hosts without an export flag end the take this way).
    RenderOptions stop;
    stop.totalSamples = 2048;
    host.render (stop);

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return processor.capture.state.load() == CaptureEngine::finished; }, 20000))
        << "state " << processor.capture.state.load();

    auto result = processor.capture.getResult();
    const auto& take = result.file;
    EXPECT_EQ (take.getParentDirectory(), captures());
    EXPECT_EQ (TestSupport::soxi (take, "-b"), "24");
    EXPECT_EQ (TestSupport::soxi (take, "-r"), "48000");
    EXPECT_EQ (TestSupport::soxi (take, "-c"), juce::String (c.channels));
    EXPECT_EQ (TestSupport::soxi (take, "-s"), juce::String (c.samples));
    EXPECT_EQ (result.detectedBy, c.detectedBy);
    EXPECT_EQ (result.offline, c.offline);
    EXPECT_FALSE (result.droppedAudio);
    EXPECT_EQ (result.timelineStartSamples, 0);

    auto decoded = TestSupport::decodeWithSox (take);
    ASSERT_EQ (decoded.frames, c.samples);

    for (int ch = 0; ch < c.channels; ++ch)
        for (juce::int64 i = 0; i < decoded.frames; ++i)
            ASSERT_NEAR (decoded.at (i, ch), Signals::sineValue (rate, ch, i), 1.5f * lsb) << "frame " << i << " channel " << ch;

    auto json = result.toJson();
    json.getDynamicObject()->setProperty ("plugin", "Velmora Bounce");
    auto report = root.getChildFile ("master.json");
    ASSERT_TRUE (JsonWriter::writeFile (report, json));
    auto check = TestSupport::python (
        "import json,sys\nr=json.load(open(sys.argv[1]))\n"
        "assert r['samples']==int(sys.argv[2]) and type(r['samples']) is int\n"
        "assert r['timelineStartSamples']==0 and r['timeline'][0][:2]==[0,0] and r['channels']==int(sys.argv[3])\n"
        "assert r['detectedBy']==sys.argv[4] and r['plugin']=='Velmora Bounce'\nprint('ok')",
        { report.getFullPathName(), juce::String (c.samples), juce::String (c.channels), c.detectedBy });
    EXPECT_EQ (check.output.trim(), "ok");
}

INSTANTIATE_TEST_SUITE_P (Export, BounceExport, ::testing::Values (
    ExportCase { "AuFlag", ExportStyle::auStyle, 0.0, 2, false, 6 * 48000 + 100, "offline flag", true },
    ExportCase { "Lv2Flag", ExportStyle::lv2Style, 0.0, 2, false, 6 * 48000, "offline flag", true },
    ExportCase { "Vst3FlagAndReprepare", ExportStyle::vst3Style, 0.0, 2, false, 6 * 48000, "offline flag", true },
    ExportCase { "HostBounceNotification", ExportStyle::hostBounce, 0.0, 2, false, 5 * 48000, "offline flag", true },
    ExportCase { "NoFlagTenTimesRealTime", ExportStyle::none, 10.0, 2, false, 8 * 48000, "render speed", true },
    ExportCase { "UserArmedRealTime", ExportStyle::none, 1.0, 2, true, 2 * 48000 + 300, "arm", false },
    ExportCase { "MonoAuFlag", ExportStyle::auStyle, 0.0, 1, false, 4 * 48000, "offline flag", true }),
    [] (const auto& info) { return std::string (info.param.name); });

// Blocks of every size from 1 to 4,096, zero-length blocks and blocks the host hands over flagged as
// cleared: the take still holds every sample in order (cleared blocks as silence).
TEST_F (IsolatedTest, VaryingBlocksZeroLengthBlocksAndClearedBuffersAllLand)
{
    AudioPluginAudioProcessor processor;
    processor.controller.stopTimer();
    HeadlessHost host;
    host.add (processor, Signals::sine (rate));
    host.prepare (rate, 4096);
    processor.capture.setBackgroundArmed (true);

    juce::Random random (7);
    std::vector<int> sizes;
    for (int i = 0; i < 4000; ++i)
        sizes.push_back (i % 9 == 4 ? 0 : 1 + random.nextInt (4096));

    auto cleared = [] (int block) { return block % 11 == 5; };
    RenderOptions options;
    options.totalSamples = 5 * 48000;
    options.timeline = Timelines::continuous (rate, 0);
    options.exportStyle = ExportStyle::lv2Style;
    options.blockSize = [&] (int block) { return sizes[(size_t) block]; };
    options.clearedBlock = cleared;
    host.renderOnThread (options);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return processor.capture.state.load() == CaptureEngine::finished; }, 20000));

    auto decoded = TestSupport::decodeWithSox (processor.capture.getResult().file);
    ASSERT_EQ (decoded.frames, options.totalSamples);
    juce::int64 frame = 0;

    for (int block = 0; frame < decoded.frames; ++block)
    {
        for (int i = 0; i < sizes[(size_t) block] && frame < decoded.frames; ++i, ++frame)
        {
            auto expected = cleared (block) ? 0.0f : Signals::sineValue (rate, 1, frame);
            ASSERT_NEAR (decoded.at (frame, 1), expected, 1.5f * lsb) << "block " << block << " frame " << frame;
        }
    }
}

// The host gives the export's first blocks positions without ppq or tempo, and both from the fifth
// block on. The take takes its tempo and beat position from that block: the start snaps back to the
// sixteenth note 1,000 samples before the export (silence in front), and the report has the tempo.
TEST_F (IsolatedTest, ATempoLessStartTakesTempoAndBeatFromTheFirstBlockThatHasThem)
{
    AudioPluginAudioProcessor processor;
    processor.controller.stopTimer();
    HeadlessHost host;
    host.add (processor, Signals::sine (rate));
    host.prepare (rate, 512);
    processor.capture.setBackgroundArmed (true);

    constexpr juce::int64 sixteenth = 480000;   // bar 6 at 120 bpm
    constexpr juce::int64 exportStart = sixteenth + 1000;
    RenderOptions options;
    options.totalSamples = 2 * 48000;
    options.timeline = [] (juce::int64 rendered, int block) {
        auto p = Timelines::positionAt (rate, exportStart + rendered, 120.0);

        if (block < 4)
            p.ppq.reset(), p.bpm.reset();

        return p;
    };

    host.runOnThread ([&] {
        host.setNonRealtime (true);
        host.render (options);
        host.setNonRealtime (false);
    });
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return processor.capture.state.load() == CaptureEngine::finished; }, 20000));

    const auto result = processor.capture.getResult();
    EXPECT_EQ (result.bpm, 120.0);
    EXPECT_EQ (result.startTrimmed, -1000);
    EXPECT_EQ (result.timelineStartSamples, sixteenth);
    ASSERT_EQ (result.ppq.size(), 1u);
    EXPECT_NEAR (result.ppq[0], (double) exportStart / 24000.0, 1.0e-9);

    auto decoded = TestSupport::decodeWithSox (result.file);
    ASSERT_EQ (decoded.frames, options.totalSamples + 1000);

    for (int ch = 0; ch < 2; ++ch)
        for (juce::int64 i = 0; i < decoded.frames; ++i)
            ASSERT_NEAR (decoded.at (i, ch), i < 1000 ? 0.0f : Signals::sineValue (rate, ch, exportStart + i - 1000), 1.5f * lsb)
                << "frame " << i << " channel " << ch;
}
