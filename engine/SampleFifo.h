#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// A single-producer single-consumer ring of audio samples: the audio thread writes, the capture
// writer thread reads. Only the two positions are shared; neither side ever locks or allocates.
// setSize and reset may run only while neither side is using the ring.
class SampleFifo
{
public:
    static constexpr int maxChannels = 2;

    // Allocates channels × capacity samples and empties the ring (not on the audio thread).
    void setSize (int numChannels, int capacity);
    // Both positions to 0: only while the reader is not reading.
    void reset() noexcept;

    int getCapacity() const noexcept { return capacity.load(); }
    int getNumChannels() const noexcept { return buffer.getNumChannels(); }
    int samplesReady() const noexcept;
    int freeSpace() const noexcept;

    // Producer: writes the first numSamples of `source`. Ring channel k takes source channel
    // min(k, source channels − 1); `silent` writes zeros. The caller has checked freeSpace().
    // peaks[k] receives the largest absolute value written to ring channel k (in the same pass).
    void write (const juce::AudioBuffer<float>& source, int numSamples, bool silent, float (&peaks)[maxChannels]) noexcept;

    // Consumer: the next numSamples of each ring channel, read in place in at most two contiguous
    // pieces (the second from the start of the ring) and not yet released; release() then gives the
    // space back to the producer.
    struct Pieces
    {
        const float* first[maxChannels] {};
        const float* second[maxChannels] {};
        int firstSize = 0, secondSize = 0;
    };
    Pieces read (int numSamples) const noexcept;
    void release (int numSamples) noexcept;

    // The largest absolute value of n samples.
    static float peakOf (const float* samples, int n) noexcept;

private:
    struct Span
    {
        int start1, size1, size2;
    };
    Span span (int position, int numSamples) const noexcept;
    static float copyWithPeak (float* destination, const float* source, int n) noexcept;
    void prefetchForWriting (int position, int numSamples) const noexcept;

    juce::AudioBuffer<float> buffer;
    std::atomic<int> capacity { 0 };
    // Each position on a cache line of its own: the two threads write one each.
    alignas (64) std::atomic<int> readPosition { 0 };
    alignas (64) std::atomic<int> writePosition { 0 };
};
