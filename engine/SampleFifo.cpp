/*
 * Carries audio from one thread to another through a ring buffer per channel, measuring peaks on
 * the way in. A block that crosses the ring's end is split in two by the same rule on both sides,
 * so writing and reading agree on where samples lie. The writer copies first and moves its
 * position last; the reader takes pointers into the ring, uses them, then releases that many
 * samples. Equal positions mean empty, which is why one slot is kept unused.
 */
#include "engine/SampleFifo.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
#if defined(__SSE2__)
// Clears the sign bit of each lane, which gives the absolute value without a branch.
const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));

float horizontalMax (__m128 a, __m128 b, __m128 c, __m128 d) noexcept
{
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, _mm_max_ps (_mm_max_ps (a, b), _mm_max_ps (c, d)));
    return juce::jmax (lanes[0], lanes[1], lanes[2], lanes[3]);
}
#endif

// `peak` comes in as the maximum found so far, so the caller can finish the samples its vector
// loop left over.
float scalarPeak (const float* samples, int n, float peak) noexcept
{
    for (int i = 0; i < n; ++i)
        peak = juce::jmax (peak, std::abs (samples[i]));

    return peak;
}
} // namespace

float SampleFifo::peakOf (const float* samples, int n) noexcept
{
    int i = 0;
    float peak = 0.0f;

#if defined(__SSE2__)
    // Four separate maxima let the loads of one round proceed without waiting for each other. With
    // n = 37, two rounds take 32 samples and the scalar tail takes 5.
    __m128 a = _mm_setzero_ps(), b = a, c = a, d = a;

    for (; i + 16 <= n; i += 16)
    {
        a = _mm_max_ps (a, _mm_and_ps (_mm_loadu_ps (samples + i), absMask));
        b = _mm_max_ps (b, _mm_and_ps (_mm_loadu_ps (samples + i + 4), absMask));
        c = _mm_max_ps (c, _mm_and_ps (_mm_loadu_ps (samples + i + 8), absMask));
        d = _mm_max_ps (d, _mm_and_ps (_mm_loadu_ps (samples + i + 12), absMask));
    }

    peak = horizontalMax (a, b, c, d);
#endif

    return scalarPeak (samples + i, n - i, peak);
}

// One pass over the block: the copy and the peak share the load.
float SampleFifo::copyWithPeak (float* destination, const float* source, int n) noexcept
{
    int i = 0;
    float peak = 0.0f;

#if defined(__SSE2__)
    __m128 a = _mm_setzero_ps(), b = a, c = a, d = a;

    for (; i + 16 <= n; i += 16)
    {
        // Unaligned access throughout, because a run can start at any ring position.
        auto v0 = _mm_loadu_ps (source + i), v1 = _mm_loadu_ps (source + i + 4);
        auto v2 = _mm_loadu_ps (source + i + 8), v3 = _mm_loadu_ps (source + i + 12);
        _mm_storeu_ps (destination + i, v0);
        _mm_storeu_ps (destination + i + 4, v1);
        _mm_storeu_ps (destination + i + 8, v2);
        _mm_storeu_ps (destination + i + 12, v3);
        a = _mm_max_ps (a, _mm_and_ps (v0, absMask));
        b = _mm_max_ps (b, _mm_and_ps (v1, absMask));
        c = _mm_max_ps (c, _mm_and_ps (v2, absMask));
        d = _mm_max_ps (d, _mm_and_ps (v3, absMask));
    }

    peak = horizontalMax (a, b, c, d);
#endif

    for (; i < n; ++i)
    {
        destination[i] = source[i];
        peak = juce::jmax (peak, std::abs (source[i]));
    }

    return peak;
}

void SampleFifo::setSize (int numChannels, int newCapacity)
{
    // Storage is reallocated only when the shape changes; the same shape is just cleared.
    if (buffer.getNumChannels() != numChannels || buffer.getNumSamples() != newCapacity)
        buffer.setSize (numChannels, newCapacity);

    buffer.clear();
    capacity = newCapacity;
    reset();
}

void SampleFifo::reset() noexcept
{
    readPosition = 0;
    writePosition = 0;
}

int SampleFifo::samplesReady() const noexcept
{
    // Negative once the writer has wrapped and the reader has not: with capacity 8, read 6 and
    // write 2, -4 + 8 gives 4 ready.
    auto ready = writePosition.load() - readPosition.load();
    return ready < 0 ? ready + capacity.load() : ready;
}

int SampleFifo::freeSpace() const noexcept
{
    // A completely full ring would have equal positions and read as empty, hence the 1. The lower
    // bound covers a ring of capacity 0.
    return juce::jmax (0, capacity.load() - 1 - samplesReady());
}

SampleFifo::Span SampleFifo::span (int position, int numSamples) const noexcept
{
    // With capacity 8, position 6 and 5 samples, 2 go at the end and 3 at the start; without a
    // wrap the second size is 0.
    auto size1 = juce::jmin (numSamples, capacity.load() - position);
    return { position, size1, numSamples - size1 };
}

void SampleFifo::write (const juce::AudioBuffer<float>& source, int numSamples, bool silent, float (&peaks)[maxChannels]) noexcept
{
    // Set before the early return, so the caller gets zero peaks even when nothing is written.
    peaks[0] = peaks[1] = 0.0f;
    auto cap = capacity.load();

    if (numSamples <= 0 || cap <= 0)
        return;

    auto position = writePosition.load();
    auto parts = span (position, numSamples);
    auto lastSourceChannel = source.getNumChannels() - 1;
    // Raw pointers: getWritePointer would also clear the buffer's "cleared" flag on every block.
    auto* const* ring = buffer.getArrayOfWritePointers();

    for (int ch = 0; ch < juce::jmin (buffer.getNumChannels(), (int) maxChannels); ++ch)
    {
        // Zeros must really be written, since these slots still hold older audio that the reader
        // would otherwise get.
        if (silent || lastSourceChannel < 0)
        {
            juce::FloatVectorOperations::clear (ring[ch] + parts.start1, parts.size1);
            juce::FloatVectorOperations::clear (ring[ch], parts.size2);
            continue;
        }

        auto* input = source.getReadPointer (juce::jmin (ch, lastSourceChannel));
        // The second copy continues in the input where the first stopped; with size 0 it returns 0
        // and leaves the peak unchanged.
        peaks[ch] = juce::jmax (copyWithPeak (ring[ch] + parts.start1, input, parts.size1),
                                copyWithPeak (ring[ch], input + parts.size1, parts.size2));
    }

    // Publishing the new position after the copy hands the samples to the reader.
    const auto next = (position + numSamples) % cap;
    writePosition = next;
    prefetchForWriting (next, numSamples);
}

// The ring is far larger than the caches, so the next block's destination is cold; asking for it
// now lets the memory system fetch it while the host does its other work until the next block.
void SampleFifo::prefetchForWriting (int position, int numSamples) const noexcept
{
    // Assumes the next block is as long as this one. The step of 16 floats is 64 bytes, and a part
    // that would wrap to the ring's start is not requested.
    auto* const* ring = buffer.getArrayOfReadPointers();
    const auto count = juce::jmin (numSamples, capacity.load() - position);

    for (int ch = 0; ch < juce::jmin (buffer.getNumChannels(), (int) maxChannels); ++ch)
        for (int i = 0; i < count; i += 16)
            __builtin_prefetch (ring[ch] + position + i, 1);
}

// Moves no position, so a repeated call returns the same samples. The caller must ask for no more
// than samplesReady(), as nothing here checks it.
SampleFifo::Pieces SampleFifo::read (int numSamples) const noexcept
{
    Pieces pieces;
    const auto parts = span (readPosition.load(), numSamples);
    pieces.firstSize = parts.size1;
    pieces.secondSize = parts.size2;

    for (int ch = 0; ch < juce::jmin (buffer.getNumChannels(), (int) maxChannels); ++ch)
    {
        // Raw pointers: the ring is written through raw pointers too, so its "cleared" flag means nothing.
        const auto* ring = buffer.getArrayOfReadPointers()[ch];
        pieces.first[ch] = ring + parts.start1;
        pieces.second[ch] = ring;
    }

    return pieces;
}

void SampleFifo::release (int numSamples) noexcept
{
    // Once the position moves, the producer may overwrite those slots, so pointers from read()
    // must no longer be used. Capacity 0 is skipped because the modulo would divide by zero.
    auto cap = capacity.load();

    if (cap > 0)
        readPosition = (readPosition.load() + numSamples) % cap;
}
