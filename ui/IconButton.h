#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A text button that draws a small vector icon before its text, both centred together, over the
// look-and-feel's button background. Colours, cursor and clicks are the text button's: the button
// colour fills the background, the text-off colour draws icon and text.
class IconButton : public juce::TextButton
{
public:
    using Icon = int;

    static constexpr Icon none = 0;
    static constexpr Icon change = 1;   // two opposite arrows
    static constexpr Icon play = 2;     // a triangle pointing right
    static constexpr Icon pause = 3;    // two bars
    static constexpr Icon remove = 4;   // a cross
    static constexpr Icon back = 5;     // a chevron pointing left
    static constexpr Icon add = 6;      // a plus sign

    explicit IconButton (const juce::String& text);
    ~IconButton() override;

    void setIcon (Icon newIcon);
    Icon getIcon() const { return icon; }

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    static void drawIcon (juce::Graphics& g, Icon icon, juce::Point<float> origin);

    Icon icon = none;

    JUCE_DECLARE_NON_COPYABLE (IconButton)
};
