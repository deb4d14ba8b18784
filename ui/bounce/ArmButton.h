#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The large round button in the middle of the bounce panel: "Arm" (an outlined circle with a dot),
// "Armed" (a filled circle with a ring and a pulsing halo) or "Stop" (a filled circle with a rounded
// square). It only draws and reports clicks through onClick; the panel sets its mode on entering
// each state and decides what a click does.
class ArmButton : public juce::Button, public juce::Timer
{
public:
    enum class Mode : int
    {
        arm = 0,
        armed = 1,
        stop = 2
    };

    ArmButton();
    ~ArmButton() override;

    // Stores the mode and shows its caption; the halo pulses (60 Hz) only while armed.
    void setMode (Mode newMode);
    Mode getMode() const { return mode; }

    // Where the halo is in its cycle of 90 ticks (1.5 s); 0 whenever the mode is not armed.
    float getPhase() const { return phase; }

    void timerCallback() override;
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // The circle for a button of the given size: 28 pixels less than the shorter side, centred.
    static juce::Rectangle<float> circleFor (float width, float height);

private:
    static juce::String captionOf (Mode m);

    Mode mode = Mode::arm;
    float phase = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (ArmButton)
};
