#include "host/ArdourExport.h"
#include "road/RoadFixture.h"

// Exports as Ardour 7.3 renders them, in both plug-in formats, of the whole session and of a range
// that starts mid-session: the version's take starts where the host's transport starts rolling,
// and every stem lines up with it, so the stems sum to the take sample for sample.
namespace
{
using ArdourExport::Format;

struct ArdourCase
{
    const char* name;
    Format format;
    juce::int64 start;              // the range's first sample
    juce::int64 expectedLead;       // samples of pre-roll the version keeps before it
};

class ArdourExports : public RoadTest, public ::testing::WithParamInterface<ArdourCase>
{
protected:
    // The range's first sample sounds on track 0; every track has impulses of its own after it.
    std::vector<juce::int64> trackFrames (int i) const
    {
        std::vector<juce::int64> frames { 1000 + 7 * i, 100003 + 7 * i, 200001 + 17 * i };

        if (i == 0)
            frames.push_back (0);

        return frames;
    }

    // The master (the Bounce plug-in) takes the sum of the tracks (the Stems plug-ins), which hold
    // impulses at timeline positions of their own while Ardour renders the session's audio.
    void wireArdour (juce::int64 start)
    {
        for (int i = 0; i < numStems; ++i)
        {
            std::vector<juce::int64> mine;

            for (auto f : trackFrames (i))
                mine.push_back (start + f);

            auto* p = stems[(size_t) i].get();
            daw.add (*p, [this, source = Signals::impulses (mine)] (juce::AudioBuffer<float>& block, juce::int64 rendered, const HostPosition& position)
            {
                if (audible.load())
                    source (block, rendered, position);
            });
        }

        daw.addMaster (*bounce);
        daw.prepare (rate, ArdourExport::blockSize);
    }

    // A decoded WAV holds the impulses at `frames` and silence elsewhere, `length` frames long.
    static void expectImpulses (const juce::File& wav, const std::vector<juce::int64>& frames, juce::int64 length)
    {
        expectImpulsesOnly (wav, std::set<juce::int64> (frames.begin(), frames.end()), length);
    }

    std::atomic<bool> audible { false };
};
} // namespace

TEST_P (ArdourExports, TheTakeStartsWhereTheTransportRollsAndItsStemsSumToIt)
{
    const auto& c = GetParam();
    wireArdour (c.start);
    signInAndLink();
    ASSERT_TRUE (waitUntilReady());

    const auto blocks = ArdourExport::blocks (c.format, rate, c.start, 6 * (juce::int64) rate);
    const auto rolled = ArdourExport::rolledFrom (blocks);
    const auto midway = blocks.size() / 2;

    daw.runOnThread ([&] {
        ArdourExport::play (daw, c.format, blocks, audible, [&] (size_t i) {
            // A real export lasts long enough for the Stems plug-ins' 10 Hz tick to see it.
            if (i != midway)
                return;

            const auto deadline = juce::Time::getMillisecondCounter() + 10000;

            while (! stemsReport (StemsLink::CaptureStatus::recording) && juce::Time::getMillisecondCounter() < deadline)
                juce::Thread::sleep (5);
        });
    });

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return cloud.versions ("t1").size() >= 3 && bounce->uploader.stage != Uploader::finalizing; }, 60000)
                 && waitForUploadEnd())
        << "notice " << (int) bounce->controller.notice;
    ASSERT_EQ (bounce->uploader.stage, Uploader::done) << bounce->uploader.error;
    ASSERT_TRUE (sent.hasStems());
    EXPECT_EQ (sent.stems->stems.size(), (size_t) numStems);

    const auto length = c.expectedLead + rolled;
    std::vector<juce::int64> mix;

    for (int i = 0; i < numStems; ++i)
        for (auto f : trackFrames (i))
            mix.push_back (c.expectedLead + f);

    // The take as the service stored it.
    const auto version = cloud.versions ("t1")[2];
    auto take = root.getChildFile ("stored take.wav");
    ASSERT_TRUE (cloud.copyObjectTo (version.audioObjectKey, take));
    ASSERT_NO_FATAL_FAILURE (expectImpulses (take, mix, length));

    // Each stem as the zip holds it, on the take's timeline; together they are the take.
    auto zip = root.getChildFile ("stems.zip");
    ASSERT_TRUE (cloud.copyObjectTo (version.stemsObjectKey, zip));
    auto folder = root.getChildFile ("unzipped");
    auto answer = TestSupport::python ("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\nz.extractall(sys.argv[2])",
                                       { zip.getFullPathName(), folder.getFullPathName() });
    ASSERT_EQ (answer.exitCode, 0) << answer.output;

    const auto wavs = folder.findChildFiles (juce::File::findFiles, true, "*.wav");
    ASSERT_EQ (wavs.size(), numStems);
    const auto decodedTake = TestSupport::decodeWithSox (take);
    std::vector<float> sum ((size_t) (decodedTake.frames * decodedTake.channels), 0.0f);

    for (int i = 0; i < numStems; ++i)
    {
        std::vector<juce::int64> own;

        for (auto f : trackFrames (i))
            own.push_back (c.expectedLead + f);

        auto wav = wavs[0].getParentDirectory().getChildFile (stems[(size_t) i]->getStemName() + ".wav");
        ASSERT_NO_FATAL_FAILURE (expectImpulses (wav, own, length));

        const auto decoded = TestSupport::decodeWithSox (wav);

        for (juce::int64 s = 0; s < decoded.frames; ++s)
            for (int ch = 0; ch < decoded.channels; ++ch)
                sum[(size_t) (s * decoded.channels + ch)] += decoded.at (s, ch);
    }

    for (juce::int64 s = 0; s < decodedTake.frames; ++s)
        for (int ch = 0; ch < decodedTake.channels; ++ch)
            ASSERT_NEAR (sum[(size_t) (s * decodedTake.channels + ch)], decodedTake.at (s, ch), 1.5f / 8388608.0f)
                << "frame " << s << " channel " << ch;
}

// Ardour's pre-roll of a range export plays on positions that run straight into the range: nothing
// the host sends tells it from the range, so the version keeps it, as silence in front of take and
// stems alike. Whole-session exports report their pre-roll held at 0 (VST3) or not playing (LV2):
// the version starts at 0.
INSTANTIATE_TEST_SUITE_P (Road, ArdourExports, ::testing::Values (
    ArdourCase { "Vst3WholeSession", Format::vst3, 0, 0 },
    ArdourCase { "Vst3Range", Format::vst3, 480000, ArdourExport::preRoll },
    ArdourCase { "Lv2WholeSession", Format::lv2, 0, 0 },
    ArdourCase { "Lv2Range", Format::lv2, 480000, ArdourExport::preRoll }),
    [] (const auto& info) { return std::string (info.param.name); });
