/*
 * Paints a pill over the full bounds and, once progress is above 0, a second one over it, growing
 * from the left edge.
 */
#include "ui/bounce/ProgressTrack.h"

ProgressTrack::ProgressTrack() = default;
ProgressTrack::~ProgressTrack() = default;

void ProgressTrack::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();

    g.setColour (Theme::Colours::fill);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, h / 2.0f);

    if (progress > 0.0)
    {
        g.setColour (barColour);
        g.fillRoundedRectangle (0.0f, 0.0f, juce::jmax (w * (float) progress, h), h, h / 2.0f);
    }
}
