#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Decodes PNG and JPEG pictures with the system's libpng and libjpeg, treating the bytes as
// hostile: a corrupt or truncated file is a failure, never a crash, and a picture whose header
// claims a side larger than `maxSide` is refused before its pixels are allocated.
namespace ImageDecoder
{
struct Pixels
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;   // 4 bytes a pixel (not premultiplied), rows top to bottom
};

bool isPng (const void* data, std::size_t size);
bool isJpeg (const void* data, std::size_t size);

std::optional<Pixels> decodePng (const void* data, std::size_t size, int maxSide);
std::optional<Pixels> decodeJpeg (const void* data, std::size_t size, int maxSide);
} // namespace ImageDecoder
