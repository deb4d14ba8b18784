#pragma once

#include "support/Isolation.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <functional>
#include <vector>

// Plain WAV files written and read byte by byte, independent of the framework's WAV code, for the
// stems packager's tests: stems with known sample values in, the packager's 44-byte WAVs out.
namespace PackagerFiles
{
inline void putLE (juce::MemoryOutputStream& out, juce::uint32 value, int numBytes)
{
    for (int i = 0; i < numBytes; ++i)
        out.writeByte ((char) (value >> (8 * i)));
}

inline void writeHeader (juce::MemoryOutputStream& out, int format, int channels, int rate, int bits, juce::int64 frames)
{
    auto blockAlign = (juce::uint32) (channels * bits / 8);
    auto dataBytes = (juce::uint32) (frames * blockAlign);
    out.write ("RIFF", 4);
    putLE (out, 36 + dataBytes, 4);
    out.write ("WAVEfmt ", 8);
    putLE (out, 16, 4);
    putLE (out, (juce::uint32) format, 2);
    putLE (out, (juce::uint32) channels, 2);
    putLE (out, (juce::uint32) rate, 4);
    putLE (out, (juce::uint32) rate * blockAlign, 4);
    putLE (out, blockAlign, 2);
    putLE (out, (juce::uint32) bits, 2);
    out.write ("data", 4);
    putLE (out, dataBytes, 4);
}

// A 24-bit PCM WAV whose sample (frame, channel) is value (frame, channel).
inline void write24 (const juce::File& file, int channels, int rate, juce::int64 frames,
                     const std::function<int (juce::int64, int)>& value)
{
    juce::MemoryOutputStream out;
    writeHeader (out, 1, channels, rate, 24, frames);

    for (juce::int64 f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            putLE (out, (juce::uint32) value (f, c), 3);

    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.getData(), out.getDataSize());
}

// A 32-bit floating-point WAV.
inline void writeFloat (const juce::File& file, int channels, int rate, juce::int64 frames,
                        const std::function<float (juce::int64, int)>& value)
{
    juce::MemoryOutputStream out;
    writeHeader (out, 3, channels, rate, 32, frames);

    for (juce::int64 f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
        {
            auto v = value (f, c);
            juce::uint32 bits;
            std::memcpy (&bits, &v, 4);
            putLE (out, bits, 4);
        }

    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.getData(), out.getDataSize());
}

// A packager WAV: exactly the 44-byte header and signed 24-bit samples.
struct Wav
{
    bool valid = false;
    int channels = 0;
    int rate = 0;
    juce::int64 frames = 0;
    std::vector<int> samples;

    int at (juce::int64 frame, int channel) const { return samples[(size_t) (frame * channels + channel)]; }
};

inline juce::uint32 getLE (const juce::uint8* p, int numBytes)
{
    juce::uint32 v = 0;
    for (int i = 0; i < numBytes; ++i)
        v |= (juce::uint32) p[i] << (8 * i);
    return v;
}

inline Wav read (const juce::File& file)
{
    Wav wav;
    juce::MemoryBlock data;

    if (! file.loadFileAsData (data) || data.getSize() < 44)
        return wav;

    auto* p = static_cast<const juce::uint8*> (data.getData());
    auto dataBytes = getLE (p + 40, 4);

    if (std::memcmp (p, "RIFF", 4) != 0 || getLE (p + 4, 4) != 36 + dataBytes || std::memcmp (p + 8, "WAVEfmt ", 8) != 0
        || getLE (p + 16, 4) != 16 || getLE (p + 20, 2) != 1 || getLE (p + 34, 2) != 24
        || std::memcmp (p + 36, "data", 4) != 0 || data.getSize() != 44 + (size_t) dataBytes)
        return wav;

    wav.channels = (int) getLE (p + 22, 2);
    wav.rate = (int) getLE (p + 24, 4);

    if (getLE (p + 28, 4) != (juce::uint32) (wav.rate * wav.channels * 3) || getLE (p + 32, 2) != (juce::uint32) (wav.channels * 3))
        return wav;

    wav.frames = dataBytes / (wav.channels * 3);
    wav.samples.resize ((size_t) (wav.frames * wav.channels));

    for (size_t i = 0; i < wav.samples.size(); ++i)
    {
        auto raw = getLE (p + 44 + i * 3, 3);
        wav.samples[i] = (int) (raw << 8) >> 8;
    }

    wav.valid = true;
    return wav;
}

// Checks a zip with Python's zipfile (testzip, stored, UTF-8 flag), extracts it into `folder` and
// returns "name|size|flags|method" per entry, one a line, in the zip's order; or the error text.
inline juce::String extractWithPython (const juce::File& zip, const juce::File& folder)
{
    auto result = TestSupport::python (
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "bad = z.testzip()\n"
        "assert bad is None, 'bad entry ' + str(bad)\n"
        "z.extractall(sys.argv[2])\n"
        "for i in z.infolist():\n"
        "    print('%s|%d|%s|%d' % (i.filename, i.file_size, hex(i.flag_bits), i.compress_type))\n",
        { zip.getFullPathName(), folder.getFullPathName() });

    return result.exitCode == 0 ? result.output.trim() : "error: " + result.output;
}

// The CRC-32 of each entry as its local header and its central header give it, and the CRC of its
// bytes, parsed with Python's struct: one "local central computed" line per entry.
inline juce::StringArray crcsWithPython (const juce::File& zip)
{
    auto result = TestSupport::python (
        "import sys, struct, zlib\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "end = d.rfind(b'PK\\x05\\x06')\n"
        "count, size, start = struct.unpack('<HII', d[end + 10:end + 20])\n"
        "p = start\n"
        "for _ in range(count):\n"
        "    crc, csize, usize, n, m, k = struct.unpack('<III HHH', d[p + 16:p + 34])\n"
        "    off = struct.unpack('<I', d[p + 42:p + 46])[0]\n"
        "    lcrc = struct.unpack('<I', d[off + 14:off + 18])[0]\n"
        "    ln, le = struct.unpack('<HH', d[off + 26:off + 30])\n"
        "    body = d[off + 30 + ln + le:off + 30 + ln + le + csize]\n"
        "    print('%08x %08x %08x' % (lcrc, crc, zlib.crc32(body) & 0xffffffff))\n"
        "    p += 46 + n + m + k\n",
        { zip.getFullPathName() });

    return juce::StringArray::fromLines (result.output.trim());
}
} // namespace PackagerFiles
