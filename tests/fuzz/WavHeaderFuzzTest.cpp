// Takes on disk as a crash, a full disk or anything else may leave them: thousands of mutations of
// real take files (as the capture engine writes them, trimmed in place, and in the RF64 form of
// takes past 4 GiB) go through the layout reader, the frame check, the start-up repair and the
// start trim. Run under the address and undefined-behaviour sanitizers (build/asan).
#include "engine/TakeRepair.h"
#include "engine/TakeTrimmer.h"
#include "engine/WavLayout.h"
#include "support/Isolation.h"
#include "support/Mutator.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

namespace
{
constexpr int mutationsPerSeed = 1500;

std::string takeBytes (const juce::File& file, int frames)
{
    {
        juce::AudioBuffer<float> audio (2, frames);

        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, i, (float) ((i * 7 + ch) % 100) / 200.0f);

        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), 48000.0, 2, 24, {}, 0));
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
    }

    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

void putU32 (std::string& bytes, size_t at, juce::uint32 value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[at + i] = (char) ((value >> (8 * i)) & 0xff);
}

void putU64 (std::string& bytes, size_t at, juce::uint64 value)
{
    for (size_t i = 0; i < 8; ++i)
        bytes[at + i] = (char) ((value >> (8 * i)) & 0xff);
}

// The same take in the form the writer gives a take past 4 GiB: "RF64", the ds64 chunk where the
// writer's placeholder was, the data chunk's size field a placeholder.
std::string asRf64 (std::string bytes)
{
    const auto layoutData = bytes.find ("data");
    const auto dataSize = (juce::uint64) (bytes.size() - layoutData - 8);
    bytes.replace (0, 4, "RF64");
    putU32 (bytes, 4, 0xffffffffu);
    bytes.replace (12, 4, "ds64");
    putU64 (bytes, 20, bytes.size() - 8);
    putU64 (bytes, 28, dataSize);
    putU64 (bytes, 36, dataSize / 6);
    putU32 (bytes, layoutData + 4, 0xffffffffu);
    return bytes;
}
} // namespace

class WavHeaderFuzzTest : public IsolatedTest
{
};

TEST_F (WavHeaderFuzzTest, MutatedTakesAreReadRepairedAndTrimmedWithoutHarm)
{
    const auto take = root.getChildFile ("Velmora Bounce fuzz.wav");
    const auto plain = takeBytes (take, 120);

    auto trimmedFile = root.getChildFile ("trimmed.wav");
    takeBytes (trimmedFile, 120);
    ASSERT_EQ (TakeTrimmer::trimStart (trimmedFile, 4, 24), TakeTrimmer::Outcome::inPlace);
    juce::MemoryBlock trimmedBlock;
    trimmedFile.loadFileAsData (trimmedBlock);
    const std::string trimmed (static_cast<const char*> (trimmedBlock.getData()), trimmedBlock.getSize());

    const auto rf64 = asRf64 (plain);
    ASSERT_TRUE (take.replaceWithData (rf64.data(), rf64.size()));
    ASSERT_TRUE (WavLayout::read (take).rf64);
    ASSERT_TRUE (TakeTrimmer::holdsFrames (take, 120, 6));

    const std::string seeds[] = { plain, trimmed, rf64 };
    int usable = 0;

    for (size_t s = 0; s < std::size (seeds); ++s)
    {
        Mutator mutator (100 + s);

        for (int i = 0; i < mutationsPerSeed; ++i)
        {
            const auto input = mutator.mutate (seeds[s]);
            ASSERT_TRUE (take.replaceWithData (input.data(), input.size()));

            const auto layout = WavLayout::read (take);

            if (layout.isUsable())
            {
                ++usable;
                EXPECT_LE (layout.dataSize, layout.bytesAfterDataHeader()) << "seed " << s << ", mutation " << i;
            }

            TakeTrimmer::holdsFrames (take, 100, 6);
            TakeTrimmer::trimStart (take, 1 + i % 200, 24);
            TakeRepair::repair (take);

            // Whatever the repair left reads as a layout whose sizes agree with the file.
            if (const auto after = WavLayout::read (take); after.isUsable() && ! after.rf64)
            {
                EXPECT_LE (after.dataSize, after.bytesAfterDataHeader()) << "seed " << s << ", mutation " << i;
            }
        }
    }

    EXPECT_GT (usable, 0);
}
