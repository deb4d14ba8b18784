#pragma once

#include "ui/FontOptions.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The one look of both plug-ins: the palette, the type styles, the label styling and the gradient
// that stands in for a missing cover or avatar. Every view takes its colours and fonts from here.
namespace Theme
{
namespace Colours
{
inline const juce::Colour accent { 0xff27aae1 };
inline const juce::Colour bannerGray { 0xff3e5b68 };
inline const juce::Colour background { 0xffffffff };
inline const juce::Colour surfaceSecondary { 0xfff2f2f7 };
inline const juce::Colour fill { 0xffe5e5ea };
inline const juce::Colour separator { 0xffd1d1d6 };
inline const juce::Colour textPrimary { 0xff000000 };
inline const juce::Colour textSecondary { 0xff8e8e93 };
inline const juce::Colour onAccent { 0xffffffff };
inline const juce::Colour destructive { 0xffff3b30 };
inline const juce::Colour success { 0xff34c759 };
inline const juce::Colour warning { 0xffff9500 };
} // namespace Colours

// The type styles, all in the default sans-serif family (DM Sans through the look-and-feel).
enum class Text
{
    display = 8,    // Bold 24
    title = 1,      // Bold 18
    heading = 2,    // Bold 15
    emphasis = 3,   // SemiBold 14
    body = 4,       // Regular 13
    secondary = 5,  // Regular 13
    caption = 6,    // Regular 12
    footnote = 7    // Regular 11
};

// The font of a type style: its height first, then its style name, on the default family.
FontOptions font (Text text);

// Font, text colour, justification and a zero border for a label, each set only when it differs;
// the label then lets clicks through to the view beneath. The text is not touched.
void style (juce::Label& label, Text text, juce::Colour colour, juce::Justification justification);

// A text button's background and text colours (both text colour ids) and the pointing-hand cursor.
void style (juce::TextButton& button, juce::Colour background, juce::Colour text);

// The diagonal gradient (top-left to bottom-right of the area) drawn where a picture is missing,
// its two colours picked by the first character of the name.
juce::ColourGradient coverGradient (const juce::String& name, juce::Rectangle<float> area);
} // namespace Theme
