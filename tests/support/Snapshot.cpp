/*
 * Draws components into images, stores them as PNG and measures their colours. render chains
 * capture and write, and returns the image whether or not the file was written; an empty component
 * passes through as a null image, which write refuses. shareOf counts pixels with near, so both
 * use the same tolerance rule.
 */
#include "support/Snapshot.h"

#include <cstdlib>

namespace Snapshot
{
juce::File folder()
{
    return juce::File (juce::String (VELMORA_BINARY_DIR)).getChildFile ("snapshots");
}

juce::Image capture (juce::Component& component, float scale)
{
    if (component.getWidth() <= 0 || component.getHeight() <= 0)
        return {};

    return component.createComponentSnapshot (component.getLocalBounds(), true, scale);
}

bool write (const juce::Image& image, const juce::String& name)
{
    if (! image.isValid())
        return false;

    auto file = folder().getChildFile (name + ".png");
    file.getParentDirectory().createDirectory();
    // FileOutputStream continues at the end of an existing file, so an old picture has to go
    // first.
    file.deleteFile();

    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

juce::Image render (juce::Component& component, const juce::String& name, float scale)
{
    auto image = capture (component, scale);
    write (image, name);
    return image;
}

bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    auto close = [tolerance] (int x, int y) { return std::abs (x - y) <= tolerance; };
    return close (a.getRed(), b.getRed()) && close (a.getGreen(), b.getGreen()) && close (a.getBlue(), b.getBlue())
        && close (a.getAlpha(), b.getAlpha());
}

double shareOf (const juce::Image& image, juce::Colour colour, int tolerance)
{
    // Avoids a division by zero pixels.
    if (! image.isValid())
        return 0.0;

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    juce::int64 matching = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (near (pixels.getPixelColour (x, y), colour, tolerance))
                ++matching;

    // Computed in double: 25 matching pixels in a 10 by 10 picture give 0.25.
    return (double) matching / ((double) image.getWidth() * image.getHeight());
}
} // namespace Snapshot
