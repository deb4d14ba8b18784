#pragma once

#include "stems/StemsProcessor.h"

// A Stems plug-in on a named (and maybe coloured) DAW track, its timer stopped so the test ticks it,
// after a first tick that claims its member slot and publishes its names.
inline StemsProcessor& addLinkedStem (juce::OwnedArray<StemsProcessor>& stems, const juce::String& track,
                                      juce::Colour colour = juce::Colours::transparentBlack)
{
    auto* p = stems.add (new StemsProcessor());
    p->stopTimer();
    juce::AudioProcessor::TrackProperties properties;
    properties.name = track;
    properties.colour = colour;
    p->updateTrackProperties (properties);
    p->timerCallback();
    return *p;
}
