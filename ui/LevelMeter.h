#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Two horizontal peak bars, left above right, on a -60 to 0 dBFS scale; red above -1 dBFS. The meter
// does no smoothing: each owner decays its levels (level = max(previous × 0.85, new peak)) before
// handing them over.
class LevelMeter : public juce::Component
{
public:
    LevelMeter();
    ~LevelMeter() override;

    // Linear levels (1.0 = full scale); repaints.
    void setLevels (float left, float right);

    void paint (juce::Graphics& g) override;

private:
    float left = 0.0f, right = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (LevelMeter)
};
