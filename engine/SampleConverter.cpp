#include "engine/SampleConverter.h"

#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

int SampleConverter::toInt32 (float sample) noexcept
{
    const double value = sample;

    if (value <= -1.0)
        return std::numeric_limits<int>::min();

    if (value >= 1.0)
        return std::numeric_limits<int>::max();

    // A NaN compares false with both limits: the framework's rounding of it gives 0.
    return std::isnan (value) ? 0 : juce::roundToInt ((double) std::numeric_limits<int>::max() * value);
}

float SampleConverter::toInt32 (const float* source, int* destination, int numSamples) noexcept
{
    int i = 0;
    float peak = 0.0f;

#if defined(__SSE2__)
    // In doubles, as the framework does: the product of a float and 2^31 - 1 needs more than a
    // float's precision to round the same. The conversion rounds to nearest, ties to even, as the
    // framework's rounding does. (-1 itself gives the lowest integer plus one where the framework
    // gives the lowest: both are the same 24-bit sample.)
    const auto scale = _mm_set1_pd ((double) std::numeric_limits<int>::max());
    const auto lowest = _mm_set1_pd ((double) std::numeric_limits<int>::min());
    const auto absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    auto peaks = _mm_setzero_ps();

    auto convert = [&] (__m128d v) {
        v = _mm_and_pd (v, _mm_cmpord_pd (v, v)); // NaN to 0
        return _mm_cvtpd_epi32 (_mm_max_pd (_mm_min_pd (_mm_mul_pd (v, scale), scale), lowest));
    };

    for (; i + 4 <= numSamples; i += 4)
    {
        const auto v = _mm_loadu_ps (source + i);
        // NaN lanes leave the running maximum as it was (maxps keeps its second operand).
        peaks = _mm_max_ps (_mm_and_ps (v, absMask), peaks);
        const auto low = convert (_mm_cvtps_pd (v));
        const auto high = convert (_mm_cvtps_pd (_mm_movehl_ps (v, v)));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (destination + i), _mm_unpacklo_epi64 (low, high));
    }

    alignas (16) float lanes[4];
    _mm_store_ps (lanes, peaks);
    peak = juce::jmax (lanes[0], lanes[1], lanes[2], lanes[3]);
#endif

    for (; i < numSamples; ++i)
    {
        destination[i] = toInt32 (source[i]);
        const auto magnitude = std::abs (source[i]);
        peak = magnitude > peak ? magnitude : peak;
    }

    return peak;
}
