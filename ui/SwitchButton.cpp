/*
 * Paints the pill from the toggle state that the base class keeps and flips on a click, so there
 * is no second copy of the state to hold in step.
 */
#include "ui/SwitchButton.h"
#include "ui/Theme.h"

SwitchButton::SwitchButton()
{
    setButtonText ({});
    setClickingTogglesState (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

SwitchButton::~SwitchButton() = default;

void SwitchButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool)
{
    const bool on = getToggleState();
    const juce::Rectangle<float> track ((float) (getWidth() - 44) / 2.0f, (float) (getHeight() - 26) / 2.0f, 44.0f, 26.0f);

    auto colour = on ? Theme::Colours::accent : Theme::Colours::separator;

    if (shouldDrawButtonAsHighlighted)
        colour = colour.darker (0.05f);

    g.setColour (colour);
    g.fillRoundedRectangle (track, 13.0f);

    // The 22 pixel knob keeps 2 pixels to the edge at both ends: off starts at 2, on ends at 20 +
    // 22 = 42 of 44.
    const juce::Rectangle<float> knob (track.getX() + (on ? 20.0f : 2.0f), track.getY() + 2.0f, 22.0f, 22.0f);
    g.setColour (juce::Colour (0x1f000000));
    g.fillEllipse (knob.translated (0.0f, 0.5f));
    g.setColour (juce::Colours::white);
    g.fillEllipse (knob);
}
