#pragma once

#include <juce_core/juce_core.h>

#include <array>

// Where a WAV take keeps its sizes: a RIFF file with 32-bit sizes, or, past 4 GiB, an RF64 file whose
// 64-bit sizes stand in a "ds64" chunk (the framework's writer switches to it by itself). Read from
// files that a crash, a full disk or anything else may have left in any state: every value is
// bounded, and a layout that is not usable says so.
struct WavLayout
{
    bool rf64 = false;
    juce::int64 fileLength = 0;
    juce::int64 ds64Offset = -1;         // RF64: the "ds64" chunk's header
    juce::int64 ds64Size = 0;            // and its payload size
    // A chunk of at least 28 bytes right after "WAVE" ("JUNK" or "ds64"): where a writer puts the
    // "ds64" chunk of a RIFF file that grows past 4 GiB; its payload size.
    juce::int64 placeholderOffset = -1;
    juce::int64 placeholderSize = 0;
    juce::int64 dataOffset = -1;         // the "data" chunk's header
    juce::int64 declaredDataSize = 0;    // the data size the header gives (for RF64 the ds64's)
    juce::int64 dataSize = 0;            // the declared size, at most what the file holds after the header
    int blockAlign = 0;                  // bytes per frame, from "fmt "

    static constexpr juce::int64 riffLimit = 0xffffffffLL;   // the largest 32-bit size

    // A "data" chunk and a frame size were found.
    bool isUsable() const noexcept { return dataOffset >= 0 && blockAlign > 0; }

    // The bytes the file holds after the "data" chunk's header.
    juce::int64 bytesAfterDataHeader() const noexcept { return juce::jmax ((juce::int64) 0, fileLength - dataOffset - 8); }

    static WavLayout read (const juce::File& wav);

    // A size field's bytes as they stand in the file (little-endian).
    static std::array<char, 4> u32Bytes (juce::int64 value);
    static std::array<char, 8> u64Bytes (juce::int64 value);
};
