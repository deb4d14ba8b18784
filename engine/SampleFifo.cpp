#include "engine/SampleFifo.h"

void SampleFifo::setSize (int numChannels, int newCapacity)
{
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
    auto ready = writePosition.load() - readPosition.load();
    return ready < 0 ? ready + capacity.load() : ready;
}

int SampleFifo::freeSpace() const noexcept
{
    return juce::jmax (0, capacity.load() - 1 - samplesReady());
}

SampleFifo::Span SampleFifo::span (int position, int numSamples) const noexcept
{
    auto size1 = juce::jmin (numSamples, capacity.load() - position);
    return { position, size1, numSamples - size1 };
}

void SampleFifo::write (const juce::AudioBuffer<float>& source, int numSamples, bool silent) noexcept
{
    auto cap = capacity.load();

    if (numSamples <= 0 || cap <= 0)
        return;

    auto position = writePosition.load();
    auto parts = span (position, numSamples);
    auto lastSourceChannel = source.getNumChannels() - 1;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* ring = buffer.getWritePointer (ch);

        if (silent || lastSourceChannel < 0)
        {
            juce::FloatVectorOperations::clear (ring + parts.start1, parts.size1);
            juce::FloatVectorOperations::clear (ring, parts.size2);
            continue;
        }

        auto* input = source.getReadPointer (juce::jmin (ch, lastSourceChannel));
        juce::FloatVectorOperations::copy (ring + parts.start1, input, parts.size1);
        juce::FloatVectorOperations::copy (ring, input + parts.size1, parts.size2);
    }

    // Publishing the new position after the copy hands the samples to the reader.
    writePosition = (position + numSamples) % cap;
}

void SampleFifo::peek (juce::AudioBuffer<float>& destination, int numSamples) const noexcept
{
    auto parts = span (readPosition.load(), numSamples);

    for (int ch = 0; ch < destination.getNumChannels(); ++ch)
    {
        auto* out = destination.getWritePointer (ch);
        auto* ring = buffer.getReadPointer (juce::jmin (ch, buffer.getNumChannels() - 1));
        juce::FloatVectorOperations::copy (out, ring + parts.start1, parts.size1);
        juce::FloatVectorOperations::copy (out + parts.size1, ring, parts.size2);
    }
}

void SampleFifo::release (int numSamples) noexcept
{
    auto cap = capacity.load();

    if (cap > 0)
        readPosition = (readPosition.load() + numSamples) % cap;
}
