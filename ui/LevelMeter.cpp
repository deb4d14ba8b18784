/*
 * Turns two linear peak levels into bars on a decibel scale: setLevels() stores them and asks for
 * a repaint, and paint() converts them.
 */
#include "ui/LevelMeter.h"
#include "ui/Theme.h"

#include <cmath>

LevelMeter::LevelMeter() = default;
LevelMeter::~LevelMeter() = default;

void LevelMeter::setLevels (float newLeft, float newRight)
{
    left = newLeft;
    right = newRight;
    repaint();
}

void LevelMeter::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    // The bars share what a gap of 4 leaves: a height of 20 gives 8 each.
    const auto barH = ((float) getHeight() - 4.0f) / 2.0f;
    const auto radius = barH / 2.0f;

    auto drawBar = [&] (float y, float level)
    {
        g.setColour (Theme::Colours::fill);
        g.fillRoundedRectangle (0.0f, y, w, barH, radius);

        // Zero has no logarithm, so silence is set to the bottom of the scale. A level of 0.5 is
        // about -6 dB and fills 0.9 of the track.
        const auto dB = juce::jmax (-60.0f, level > 0.0f ? 20.0f * std::log10 (level) : -60.0f);
        const auto fraction = (dB + 60.0f) / 60.0f;

        // Not capped: a level above full scale runs past the track and is cut by the bounds.
        if (fraction > 0.0f)
        {
            g.setColour (dB > -1.0f ? Theme::Colours::destructive : Theme::Colours::accent);
            g.fillRoundedRectangle (0.0f, y, w * fraction, barH, radius);
        }
    };

    drawBar (0.0f, left);
    drawBar (barH + 4.0f, right);
}
