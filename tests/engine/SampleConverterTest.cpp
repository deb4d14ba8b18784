#include "engine/SampleConverter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// The bytes of a 24-bit WAV the framework's writer makes of `samples` (one channel per vector),
// handed over as floats (its own conversion) or as the converter's integers.
juce::MemoryBlock wavOf (const std::vector<std::vector<float>>& samples, bool throughConverter)
{
    juce::MemoryBlock bytes;
    auto* stream = new juce::MemoryOutputStream (bytes, false);
    const auto channels = (int) samples.size();
    const auto frames = (int) samples[0].size();
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream, 48000.0, (unsigned int) channels, 24, {}, 0));

    if (writer == nullptr)
    {
        delete stream;
        return {};
    }

    if (throughConverter)
    {
        std::vector<std::vector<int>> ints ((size_t) channels, std::vector<int> ((size_t) frames));
        std::vector<const int*> pointers;

        for (int ch = 0; ch < channels; ++ch)
        {
            SampleConverter::toInt32 (samples[(size_t) ch].data(), ints[(size_t) ch].data(), frames);
            pointers.push_back (ints[(size_t) ch].data());
        }

        pointers.push_back (nullptr);
        writer->write (pointers.data(), frames);
    }
    else
    {
        std::vector<const float*> pointers;

        for (auto& channel : samples)
            pointers.push_back (channel.data());

        writer->writeFromFloatArrays (pointers.data(), channels, frames);
    }

    writer.reset();
    return bytes;
}

std::vector<float> edgeValues()
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    std::vector<float> values { 0.0f, -0.0f, 1.0f, -1.0f, 1.5f, -1.5f, 0.99999994f, -0.99999994f, 0.5f, -0.5f, 0.25f,
                                1.0f / 8388608.0f, -1.0f / 8388608.0f, 0.5f / 8388608.0f, 1.5f / 8388608.0f, -2.5f / 8388608.0f,
                                1.0e-30f, -1.0e-30f, 1.0e-40f, nan, inf, -inf, 3.0e9f, -3.0e9f };
    juce::Random random (16);

    for (int i = 0; i < 4000; ++i)
        values.push_back (random.nextFloat() * 2.2f - 1.1f);

    // An odd count, so the last samples take the path after the vector loop.
    values.push_back (0.123456789f);
    return values;
}
} // namespace

// The writer hands the framework's WAV writer integers it converted itself: the file must hold the
// very bytes the framework's own float path writes, for every kind of sample (clipped, NaN,
// infinite, ties, denormal), mono and stereo.
TEST (SampleConverter, TheFileHoldsTheFrameworksOwnBytes)
{
    const auto values = edgeValues();
    std::vector<float> reversed (values.rbegin(), values.rend());

    for (const auto& samples : { std::vector<std::vector<float>> { values }, std::vector<std::vector<float>> { values, reversed } })
    {
        SCOPED_TRACE (samples.size());
        const auto framework = wavOf (samples, false);
        ASSERT_GT (framework.getSize(), values.size() * 3 * samples.size());
        EXPECT_TRUE (wavOf (samples, true) == framework);
    }
}

TEST (SampleConverter, EachSampleFollowsTheFrameworksRule)
{
    struct Case
    {
        float sample;
        int expected;
    };

    const auto lowest = std::numeric_limits<int>::min();
    const auto highest = std::numeric_limits<int>::max();

    for (auto c : { Case { 0.0f, 0 }, Case { 1.0f, highest }, Case { 2.0f, highest }, Case { -1.0f, lowest }, Case { -7.0f, lowest },
                    Case { 0.5f, 1073741824 }, Case { -0.5f, -1073741824 }, Case { std::numeric_limits<float>::quiet_NaN(), 0 } })
        EXPECT_EQ (SampleConverter::toInt32 (c.sample), c.expected) << c.sample;
}

// The peak comes from the same pass: the largest absolute value, NaN left out.
TEST (SampleConverter, ThePeakIsTheLargestMagnitude)
{
    for (int n : { 0, 1, 3, 4, 5, 17, 64 })
    {
        std::vector<float> samples ((size_t) n, 0.25f);
        std::vector<int> out ((size_t) n);
        auto expected = n > 0 ? 0.25f : 0.0f;

        if (n > 2)
        {
            samples[(size_t) n - 1] = -0.75f;
            samples[1] = std::numeric_limits<float>::quiet_NaN();
            expected = 0.75f;
        }

        EXPECT_EQ (SampleConverter::toInt32 (samples.data(), out.data(), n), expected) << n;
    }
}
