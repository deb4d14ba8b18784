#include "platform/ImageDecoder.h"

#include <cstdio>
#include <csetjmp>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <png.h>

namespace ImageDecoder
{
namespace
{
bool fits (long long width, long long height, int maxSide)
{
    return width >= 1 && height >= 1 && width <= maxSide && height <= maxSide;
}

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back to the
// decoder's recovery point.
struct JpegError
{
    jpeg_error_mgr manager;
    std::jmp_buf recovery;
};

void jpegFailed (j_common_ptr info)
{
    std::longjmp (reinterpret_cast<JpegError*> (info->err)->recovery, 1);
}

void jpegQuiet (j_common_ptr) {}
} // namespace

bool isPng (const void* data, std::size_t size)
{
    return size >= 8 && png_sig_cmp (static_cast<png_const_bytep> (data), 0, 8) == 0;
}

bool isJpeg (const void* data, std::size_t size)
{
    auto* bytes = static_cast<const std::uint8_t*> (data);
    return size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

std::optional<Pixels> decodePng (const void* data, std::size_t size, int maxSide)
{
    // libpng's simplified interface keeps its own error recovery and reports failures in `message`.
    png_image image;
    std::memset (&image, 0, sizeof (image));
    image.version = PNG_IMAGE_VERSION;

    if (! png_image_begin_read_from_memory (&image, data, size))
        return std::nullopt;

    if (! fits (image.width, image.height, maxSide))
    {
        png_image_free (&image);
        return std::nullopt;
    }

    image.format = PNG_FORMAT_RGBA;
    Pixels pixels;
    pixels.width = (int) image.width;
    pixels.height = (int) image.height;
    pixels.rgba.resize (PNG_IMAGE_SIZE (image));

    // finish_read frees the image whatever the outcome.
    if (! png_image_finish_read (&image, nullptr, pixels.rgba.data(), 0, nullptr))
        return std::nullopt;

    return pixels;
}

std::optional<Pixels> decodeJpeg (const void* data, std::size_t size, int maxSide)
{
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error (&error.manager);
    error.manager.error_exit = jpegFailed;
    error.manager.output_message = jpegQuiet;

    // The jump back restores no local that changed after setjmp, so what the decoder fills lives on
    // the heap behind a pointer that never changes; libjpeg's own memory goes with
    // jpeg_destroy_decompress.
    struct Work
    {
        Pixels pixels;
        std::vector<std::uint8_t> row;
    };
    const auto work = std::make_unique<Work>();

    if (setjmp (error.recovery) != 0)
    {
        jpeg_destroy_decompress (&info);
        return std::nullopt;
    }

    jpeg_create_decompress (&info);
    jpeg_mem_src (&info, static_cast<const unsigned char*> (data), (unsigned long) size);

    if (jpeg_read_header (&info, TRUE) != JPEG_HEADER_OK || ! fits (info.image_width, info.image_height, maxSide))
    {
        jpeg_destroy_decompress (&info);
        return std::nullopt;
    }

    info.out_color_space = JCS_RGB;
    jpeg_start_decompress (&info);

    auto& pixels = work->pixels;
    pixels.width = (int) info.output_width;
    pixels.height = (int) info.output_height;
    pixels.rgba.resize ((std::size_t) pixels.width * (std::size_t) pixels.height * 4);
    work->row.resize ((std::size_t) pixels.width * 3);

    while (info.output_scanline < info.output_height)
    {
        auto y = (std::size_t) info.output_scanline;
        JSAMPROW rows[] = { work->row.data() };

        if (jpeg_read_scanlines (&info, rows, 1) != 1)
            break;

        const auto* in = work->row.data();
        auto* out = pixels.rgba.data() + y * (std::size_t) pixels.width * 4;

        for (int x = 0; x < pixels.width; ++x, in += 3, out += 4)
        {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 0xFF;
        }
    }

    auto complete = info.output_scanline == info.output_height;
    jpeg_finish_decompress (&info);
    jpeg_destroy_decompress (&info);

    if (! complete)
        return std::nullopt;

    return std::move (work->pixels);
}
} // namespace ImageDecoder
