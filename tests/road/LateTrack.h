#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// A track whose plug-in the DAW leaves unprocessed for the first blocks of a render, as DAWs do
// that suspend a track's plug-ins until its audio begins: the plug-in inside starts recording
// later on the timeline than the Bounce plug-in on the master. Everything else (layout, play head,
// rate, export flags) reaches the plug-in inside as the host gives it.
class LateTrack : public juce::AudioProcessor
{
public:
    explicit LateTrack (juce::AudioProcessor& pluginToWrap)
        : AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          inner (pluginToWrap)
    {
    }

    // The next render's first `blocks` blocks do not reach the plug-in inside.
    std::atomic<int> blocksToSkip { 0 };

    // The first prepare (on the host's main thread) hands the plug-in inside its layout, play head
    // and rate; later ones, as a host prepares again around an export, only prepare it again.
    void prepareToPlay (double sampleRate, int maximumBlockSize) override
    {
        if (! prepared)
        {
            inner.setBusesLayout (getBusesLayout());
            inner.setPlayHead (getPlayHead());
            inner.setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
            prepared = true;
        }

        inner.prepareToPlay (sampleRate, maximumBlockSize);
    }

    void setNonRealtime (bool isNonRealtime) noexcept override
    {
        AudioProcessor::setNonRealtime (isNonRealtime);
        inner.setNonRealtime (isNonRealtime);
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        if (blocksToSkip.load() > 0)
        {
            --blocksToSkip;
            return;
        }

        inner.processBlock (buffer, midi);
    }

    void releaseResources() override { inner.releaseResources(); }
    const juce::String getName() const override { return "Late " + inner.getName(); }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    juce::AudioProcessor& inner;
    bool prepared = false;
};
