#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Headless pictures of views. Components render without a display through
// createComponentSnapshot, under the one juce::ScopedJuceInitialiser_GUI that every test program
// holds in its main (support/TestMain.cpp): never make a second one in a test. Fonts are the
// embedded DM Sans only while a VelmoraLookAndFeel exists, so view tests hold one.
namespace Snapshot
{
// <build tree>/snapshots: where every picture of the test programs goes.
juce::File folder();

// Renders the component at its current size and the given scale, writes it as
// <build tree>/snapshots/<name>.png (name may hold sub-folders) and returns the picture. A component
// with an empty size gives a null image and writes nothing.
juce::Image render (juce::Component& component, const juce::String& name, float scale = 1.0f);

// The same without a file.
juce::Image capture (juce::Component& component, float scale = 1.0f);

// Writes a picture as PNG; false when it could not be written.
bool write (const juce::Image& image, const juce::String& name);

// The share of the picture's pixels within `tolerance` (per channel) of the colour.
double shareOf (const juce::Image& image, juce::Colour colour, int tolerance = 0);

// True when two colours differ by at most `tolerance` in every channel, alpha included.
bool near (juce::Colour a, juce::Colour b, int tolerance = 2);
} // namespace Snapshot
