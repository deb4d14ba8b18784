#include "engine/TakeTrimmer.h"
#include "engine/WavLayout.h"
#include "support/Isolation.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

namespace
{
constexpr float lsb = 1.0f / 8388608.0f;

// A 24-bit take written by the framework's WAV writer, as the capture engine writes its takes:
// a ramp, so every frame is distinct.
juce::File writeTake (const juce::File& file, int channels, int frames)
{
    juce::AudioBuffer<float> audio (channels, frames);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, (float) ((i * 7 + ch * 3) % 4000) / 8000.0f - 0.25f);

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), 48000.0, (unsigned) channels, 24, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, frames);
    return file;
}

class TakeTrimmerTest : public IsolatedTest
{
protected:
    void expectAudioFrom (const juce::File& trimmed, const TestSupport::Decoded& original, juce::int64 cut)
    {
        auto after = TestSupport::decodeWithSox (trimmed);
        ASSERT_EQ (after.frames, original.frames - cut);

        for (juce::int64 i = 0; i < after.frames; ++i)
            for (int ch = 0; ch < after.channels; ++ch)
                ASSERT_NEAR (after.at (i, ch), original.at (i + cut, ch), lsb * 0.5f) << i;
    }
};
} // namespace

TEST_F (TakeTrimmerTest, AnEvenCutIsMadeInPlaceWithAJunkChunk)
{
    auto take = writeTake (root.getChildFile ("take.wav"), 2, 48000);
    const auto original = TestSupport::decodeWithSox (take);
    const auto sizeBefore = take.getSize();
    const auto layout = WavLayout::read (take);
    ASSERT_GT (layout.dataOffset, 36); // the framework's writer puts a JUNK chunk in front
    ASSERT_EQ (layout.blockAlign, 6);

    EXPECT_EQ (TakeTrimmer::trimStart (take, 480, 24), TakeTrimmer::Outcome::inPlace);

    EXPECT_EQ (take.getSize(), sizeBefore);
    juce::MemoryBlock bytes;
    take.loadFileAsData (bytes);
    auto* data = static_cast<const char*> (bytes.getData());
    EXPECT_EQ (juce::String (data + layout.dataOffset, 4), "JUNK");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (data + layout.dataOffset + 4), 2880u - 8u);
    EXPECT_EQ (juce::String (data + layout.dataOffset + 2880, 4), "data");
    EXPECT_EQ (TestSupport::soxi (take, "-s"), "47520");
    expectAudioFrom (take, original, 480);
}

TEST_F (TakeTrimmerTest, AnOddCutInMonoIsRewrittenAndLeavesNoTemporaryFile)
{
    auto take = writeTake (root.getChildFile ("Velmora Bounce 1.wav"), 1, 20000);
    const auto original = TestSupport::decodeWithSox (take);

    EXPECT_EQ (TakeTrimmer::trimStart (take, 481, 24), TakeTrimmer::Outcome::rewritten);

    EXPECT_FALSE (root.getChildFile ("Velmora Bounce 1 trimmed.wav").exists());
    EXPECT_EQ (TestSupport::soxi (take, "-b"), "24");
    expectAudioFrom (take, original, 481);
}

TEST_F (TakeTrimmerTest, AFailedTrimLeavesTheTakeAsItWas)
{
    struct Case
    {
        const char* name;
        juce::int64 frames;
    };

    for (auto c : { Case { "odd cut, rewrite blocked", 481 }, Case { "cut past the end", 30000 } })
    {
        auto take = writeTake (root.getChildFile ("take.wav"), 1, 20000);
        juce::MemoryBlock before;
        take.loadFileAsData (before);

        // A folder where the rewrite's temporary file should go blocks the rewrite.
        auto blocker = root.getChildFile ("take trimmed.wav");
        blocker.createDirectory();
        blocker.getChildFile ("keep").replaceWithText ("x");

        EXPECT_EQ (TakeTrimmer::trimStart (take, c.frames, 24), TakeTrimmer::Outcome::failed) << c.name;

        juce::MemoryBlock after;
        take.loadFileAsData (after);
        EXPECT_TRUE (before == after) << c.name;
        blocker.deleteRecursively();
    }
}

TEST_F (TakeTrimmerTest, AFileThatIsNotAWaveIsRefused)
{
    auto notWave = root.getChildFile ("take.wav");
    notWave.replaceWithText ("RIFF....AVI LIST");
    EXPECT_EQ (TakeTrimmer::trimStart (notWave, 10, 24), TakeTrimmer::Outcome::failed);
    EXPECT_EQ (notWave.loadFileAsString(), "RIFF....AVI LIST");
}
