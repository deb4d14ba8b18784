#pragma once

#include "ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

// A thin rounded bar: the track in the fill colour and, over it, the progress in the bar colour
// (never narrower than the bar is high, so a small progress shows as a dot).
class ProgressTrack : public juce::Component
{
public:
    ProgressTrack();
    ~ProgressTrack() override;

    void paint (juce::Graphics& g) override;

    double progress = 0.0;   // 0 to 1
    juce::Colour barColour = Theme::Colours::accent;

private:
    JUCE_DECLARE_NON_COPYABLE (ProgressTrack)
};
