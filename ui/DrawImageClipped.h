#pragma once

#include <juce_graphics/juce_graphics.h>

// Draws the picture scaled to cover the whole area (proportions kept, centred, the overflow cut)
// inside a rounded rectangle of the given corner radius; half the area's width gives a circle. A null
// image draws nothing.
void drawImageClipped (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, float cornerRadius);
