#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

// Turns the bytes of a downloaded picture into an image the views can draw. The bytes come from
// the network and are treated as hostile: PNG and JPEG go through the system's decoders with
// their errors caught, and no picture whose header claims a side of more than maxDecodedSide
// pixels is decoded at all. This JUCE version's own PNG and GIF readers crash on a corrupt file, so
// they are never given downloaded bytes; other formats (GIF included) give no picture.
class PictureDecoder
{
public:
    static constexpr int maxDecodedSide = 4096;
    static constexpr int largestSide = 512;      // pictures are shown at most this large

    // The decoded picture (ARGB), or a null image when the bytes are not a PNG or JPEG picture,
    // claim a side of 0 or more than maxDecodedSide, or do not decode.
    static juce::Image decode (const void* data, std::size_t size);

    // Scaled so that its larger side is `side` when it is larger than that (high resampling
    // quality, each side rounded and at least 1); smaller pictures come back as they are.
    static juce::Image scaleToFit (const juce::Image& image, int side);
};
