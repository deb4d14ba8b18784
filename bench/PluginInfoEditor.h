#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A plain window that only paints a text: the baseline the editor benchmark opens beside the real one.
class PluginInfoEditor : public juce::AudioProcessorEditor
{
public:
    PluginInfoEditor (juce::AudioProcessor& p, juce::String description)
        : AudioProcessorEditor (p), text (p.getName() + "\n" + std::move (description))
    {
        setSize (420, 160);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::black);
        g.setColour (juce::Colours::white);
        g.setFont (16.0f);
        g.drawFittedText (text, getLocalBounds().reduced (16), juce::Justification::centred, 3);
    }

private:
    juce::String text;
};
