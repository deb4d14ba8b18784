#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// An on/off pill (44 × 26, centred in the component) with a white knob. Clicking toggles it; owners
// read and set the state with the toggle button's own calls and react in onClick.
class SwitchButton : public juce::ToggleButton
{
public:
    SwitchButton();
    ~SwitchButton() override;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE (SwitchButton)
};
