#pragma once

#include <juce_graphics/juce_graphics.h>

// A font described by its family, style name and height, turned into a juce::Font where it is used.
// An empty name stands for the framework's default sans-serif family, which the look-and-feel serves
// with the embedded DM Sans faces. Heights are the framework's font heights, not point sizes.
class FontOptions
{
public:
    FontOptions() = default;

    FontOptions withName (const juce::String& newName) const { auto copy = *this; copy.name = newName; return copy; }
    FontOptions withStyle (const juce::String& newStyle) const { auto copy = *this; copy.style = newStyle; return copy; }
    FontOptions withHeight (float newHeight) const { auto copy = *this; copy.height = newHeight; return copy; }

    const juce::String& getName() const { return name; }
    const juce::String& getStyle() const { return style; }
    float getHeight() const { return height; }

    operator juce::Font() const
    {
        return { name.isEmpty() ? juce::Font::getDefaultSansSerifFontName() : name, style, height };
    }

    bool operator== (const FontOptions& other) const
    {
        return name == other.name && style == other.style && height == other.height;
    }

    bool operator!= (const FontOptions& other) const { return ! (*this == other); }

private:
    juce::String name;
    juce::String style { "Regular" };
    float height = 14.0f;
};
