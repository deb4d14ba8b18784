/*
 * Walks a WAV file's chunk headers from byte 12 up to the "data" chunk and notes where the sizes
 * stand, without reading the audio. The walk ends at "data", so "ds64" and "fmt " count only when
 * they come before it. Whatever stops it early leaves the fields found so far and dataOffset at
 * -1, which isUsable reports.
 */
#include "engine/WavLayout.h"

#include <cstring>

namespace
{
// A take's chunks before its audio: "JUNK" or "ds64", "fmt ", "data". Anything that needs far more
// is not a take (and a walk over a huge sparse file must end).
constexpr int maxChunks = 64;
constexpr juce::int64 sizeLimit = (juce::int64) 1 << 62;

juce::uint32 u32 (const char* bytes)
{
    return juce::ByteOrder::littleEndianInt (bytes);
}

// Capping at 2^62 keeps the result positive, so it can't be mistaken for the -1 that means no ds64
// size was read.
juce::int64 u64Bounded (const char* bytes)
{
    const auto value = juce::ByteOrder::littleEndianInt64 (bytes);
    return value > (juce::uint64) sizeLimit ? sizeLimit : (juce::int64) value;
}

bool readAt (juce::FileInputStream& in, juce::int64 position, char* bytes, int size)
{
    return in.setPosition (position) && in.read (bytes, size) == size;
}
} // namespace

WavLayout WavLayout::read (const juce::File& wav)
{
    WavLayout layout;
    juce::FileInputStream in (wav);

    if (! in.openedOk())
        return layout;

    layout.fileLength = in.getTotalLength();
    char head[12] = {};

    if (! readAt (in, 0, head, 12) || std::memcmp (head + 8, "WAVE", 4) != 0)
        return layout;

    if (std::memcmp (head, "RF64", 4) == 0)
        layout.rf64 = true;
    else if (std::memcmp (head, "RIFF", 4) != 0)
        return layout;

    juce::int64 ds64DataSize = -1;
    juce::int64 start = 12;

    for (int chunk = 0; chunk < maxChunks && start + 8 <= layout.fileLength; ++chunk)
    {
        char header[8] = {};

        if (! readAt (in, start, header, 8))
            break;

        const auto size = (juce::int64) u32 (header + 4);

        // 28 bytes hold three 64-bit sizes and a 32-bit table length; the data size is the second,
        // hence sizes + 8. Only the first such chunk of an RF64 file counts.
        if (std::memcmp (header, "ds64", 4) == 0 && size >= 28)
        {
            char sizes[16] = {};

            if (layout.rf64 && layout.ds64Offset < 0 && readAt (in, start + 8, sizes, 16))
            {
                layout.ds64Offset = start;
                layout.ds64Size = size;
                ds64DataSize = u64Bounded (sizes + 8);
            }
        }

        if (start == 12 && size >= 28 && (std::memcmp (header, "JUNK", 4) == 0 || std::memcmp (header, "ds64", 4) == 0))
        {
            layout.placeholderOffset = start;
            layout.placeholderSize = size;
        }

        if (std::memcmp (header, "fmt ", 4) == 0)
        {
            char align[2] = {};
            // The frame size stands 12 bytes into the payload, which is 20 from the chunk's start.
            // A chunk too short for it gives 0, and the layout is not usable.
            layout.blockAlign = size >= 16 && readAt (in, start + 20, align, 2) ? (int) juce::ByteOrder::littleEndianShort (align) : 0;
        }
        else if (std::memcmp (header, "data", 4) == 0)
        {
            // RF64 gives the size in its ds64 chunk; the data chunk's own field is a placeholder.
            if (layout.rf64 && size == riffLimit)
            {
                // Without a ds64 size the real length is unknown, so dataOffset stays -1.
                if (ds64DataSize < 0)
                    break;

                layout.declaredDataSize = ds64DataSize;
            }
            else
            {
                layout.declaredDataSize = size;
            }

            // Set before the next line, since bytesAfterDataHeader reads it. With the header at 36
            // in a file of 1044 bytes, 1000 remain, so a declared 4000 becomes 1000.
            layout.dataOffset = start;
            layout.dataSize = juce::jmin (layout.declaredDataSize, layout.bytesAfterDataHeader());
            break;
        }

        // Chunks are padded to an even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
        start += 8 + size + (size & 1);
    }

    return layout;
}

std::array<char, 4> WavLayout::u32Bytes (juce::int64 value)
{
    std::array<char, 4> out {};
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (char) (((juce::uint64) value >> (8 * i)) & 0xff);
    return out;
}

std::array<char, 8> WavLayout::u64Bytes (juce::int64 value)
{
    std::array<char, 8> out {};
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (char) (((juce::uint64) value >> (8 * i)) & 0xff);
    return out;
}
