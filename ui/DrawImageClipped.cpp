/*
 * Fills a rounded rectangle with a picture by clipping first, then drawing it with one scale and
 * shift.
 */
#include "ui/DrawImageClipped.h"

void drawImageClipped (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, float cornerRadius)
{
    juce::Graphics::ScopedSaveState saved (g);

    juce::Path clip;
    clip.addRoundedRectangle (area, cornerRadius);
    g.reduceClipRegion (clip);

    if (! image.isValid())
        return;

    const auto iw = (float) image.getWidth(), ih = (float) image.getHeight();
    // The larger ratio wins: a 200 × 100 picture in a 36 × 36 area gets max(0.18, 0.36) = 0.36, so
    // it is 72 wide and loses 18 on each side.
    const auto s = juce::jmax (area.getWidth() / iw, area.getHeight() / ih);
    const auto x = area.getCentreX() - iw * s / 2.0f;
    const auto y = area.getCentreY() - ih * s / 2.0f;

    g.drawImageTransformed (image, juce::AffineTransform::scale (s).translated (x, y));
}
