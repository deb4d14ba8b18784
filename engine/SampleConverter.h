#pragma once

#include <juce_core/juce_core.h>

// Float samples to the 32-bit integers that the framework's WAV writer takes, rounded as the
// framework's own float path rounds them, so that the 24-bit samples it writes are exactly the same
// (a take's bytes do not depend on which path wrote them), in one pass that also finds the largest
// absolute value: the writer thread converts straight out of the FIFO, several samples at a time.
struct SampleConverter
{
    // Writes numSamples integers and returns the largest absolute value of the source (NaN counts
    // as 0, as does its integer).
    static float toInt32 (const float* source, int* destination, int numSamples) noexcept;

    // The framework's rule for one sample: -1 and below the lowest integer, 1 and above the highest,
    // else the nearest integer to the sample times the highest (ties to even).
    static int toInt32 (float sample) noexcept;
};
