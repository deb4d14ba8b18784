/*
 * Answers style questions from two constant tables: one gives the font of a type style, the other
 * the gradient colours for a name's first character. The style functions write the results onto
 * the component they are given. Nothing is remembered between calls, so a label or button has to
 * be styled again to change its look.
 */
#include "ui/Theme.h"

namespace Theme
{
namespace
{
struct TypeStyle
{
    Text text;
    const char* style;
    float height;
};

// Each value of Text needs a row here; font() searches by value, so the order of the rows is free.
constexpr TypeStyle typeStyles[] = {
    { Text::display, "Bold", 24.0f },    { Text::title, "Bold", 18.0f },       { Text::heading, "Bold", 15.0f },
    { Text::emphasis, "SemiBold", 14.0f }, { Text::body, "Regular", 13.0f },   { Text::secondary, "Regular", 13.0f },
    { Text::caption, "Regular", 12.0f },  { Text::footnote, "Regular", 11.0f },
};

struct GradientGroup
{
    const char* letters;
    juce::uint32 topLeft, bottomRight;
};

constexpr juce::uint32 navy = 0xff0b2545, accentArgb = 0xff27aae1;

// Tested in this order: the first group holding the name's first character decides.
constexpr GradientGroup gradientGroups[] = {
    { "IiJjGg", accentArgb, navy },  { "BbKkTt", accentArgb, 0xffff9500 }, { "CcLlUu", accentArgb, 0xff34c759 },
    { "DdMmVv", accentArgb, 0xffff3b30 }, { "EeNnWw", accentArgb, 0xffaf52de }, { "FfPpXx", 0xffff9500, navy },
    { "SsOoYy", 0xffff3b30, navy },  { "HhQqZz", 0xff34c759, navy },      { "AaRr", 0xffff2d55, navy },
};
} // namespace

FontOptions font (Text text)
{
    for (auto& s : typeStyles)
        if (s.text == text)
            return FontOptions().withHeight (s.height).withStyle (s.style);

    // Reached only for a value without a row: a debug build stops here, a release build goes on
    // with the default font.
    jassertfalse;
    return FontOptions();
}

void style (juce::Label& label, Text text, juce::Colour colour, juce::Justification justification)
{
    const juce::Font wanted (font (text));

    if (label.getFont() != wanted)
        label.setFont (wanted);

    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (justification);
    label.setBorderSize (juce::BorderSize<int> (0));
    label.setInterceptsMouseClicks (false, false);
}

void style (juce::TextButton& button, juce::Colour background, juce::Colour text)
{
    button.setColour (juce::TextButton::buttonColourId, background);
    button.setColour (juce::TextButton::textColourOffId, text);
    button.setColour (juce::TextButton::textColourOnId, text);
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

juce::ColourGradient coverGradient (const juce::String& name, juce::Rectangle<float> area)
{
    // These colours stay for an empty name, whose first character reads as 0, and for a character
    // in no group, such as a digit. "Summer" finds the S group and runs from 0xffff3b30 to navy.
    juce::uint32 from = navy, to = accentArgb;
    const auto first = name[0];

    if (first != 0)
    {
        for (auto& group : gradientGroups)
        {
            if (juce::CharPointer_ASCII (group.letters).indexOf (first) >= 0)
            {
                from = group.topLeft;
                to = group.bottomRight;
                break;
            }
        }
    }

    return { juce::Colour (from), area.getTopLeft(), juce::Colour (to), area.getBottomRight(), false };
}
} // namespace Theme
