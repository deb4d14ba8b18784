/*
 * Chooses the system decoder by testing the bytes themselves, then copies the decoded pixels into
 * a JUCE image. Scaling is a separate step that works on any image.
 */
#include "cloud/PictureDecoder.h"
#include "platform/ImageDecoder.h"

#include <cmath>

namespace
{
// Reads `rgba` as four bytes a pixel with no padding between rows, so it must hold width * height
// * 4 bytes. The new image is not cleared, because the loops write every pixel.
juce::Image toImage (const ImageDecoder::Pixels& pixels)
{
    juce::Image image (juce::Image::ARGB, pixels.width, pixels.height, false);
    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
    auto* rgba = pixels.rgba.data();

    for (int y = 0; y < pixels.height; ++y)
    {
        for (int x = 0; x < pixels.width; ++x, rgba += 4)
        {
            auto* pixel = reinterpret_cast<juce::PixelARGB*> (bitmap.getPixelPointer (x, y));
            pixel->setARGB (rgba[3], rgba[0], rgba[1], rgba[2]);
            // JUCE's ARGB images hold premultiplied colour, while setARGB stores the channels as
            // given; without this step, translucent pixels would draw too bright.
            pixel->premultiply();
        }
    }

    return image;
}
} // namespace

juce::Image PictureDecoder::decode (const void* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    std::optional<ImageDecoder::Pixels> pixels;

    if (ImageDecoder::isPng (data, size))
        pixels = ImageDecoder::decodePng (data, size, maxDecodedSide);
    else if (ImageDecoder::isJpeg (data, size))
        pixels = ImageDecoder::decodeJpeg (data, size, maxDecodedSide);
    else
        return {};

    return pixels ? toImage (*pixels) : juce::Image();
}

juce::Image PictureDecoder::scaleToFit (const juce::Image& image, int side)
{
    if (! image.isValid())
        return {};

    auto largest = juce::jmax (image.getWidth(), image.getHeight());

    if (largest <= side)
        return image;

    // Working in double keeps the fraction for rounding: with side 512, 1000 x 300 becomes 512 x
    // 154 (from 153.6), and a 2000 x 1 strip keeps a height of 1 instead of 0.
    auto scaled = [&] (int length) { return juce::jmax (1, (int) std::lround ((double) length * side / largest)); };
    return image.rescaled (scaled (image.getWidth()), scaled (image.getHeight()), juce::Graphics::highResamplingQuality);
}
