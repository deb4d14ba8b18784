#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Writes a zip of stored (uncompressed) entries front to back: each entry's local header, then its
// bytes as they come, then the central directory. Sizes must be known before an entry starts; the
// CRC is filled in with one short seek back when the entry ends. No ZIP64, no data descriptors, so
// every offset and size must stay below 4 GiB (the caller checks the total first).
class ZipWriter
{
public:
    struct Item
    {
        juce::String name;
        juce::uint32 size = 0;
        juce::uint32 offset = 0;
        juce::uint32 crc = 0;
    };

    // The zip format's CRC-32, continued from a finished value (start with 0).
    static juce::uint32 updateCrc (juce::uint32 crc, const void* data, size_t numBytes) noexcept;

    // The zip's MS-DOS time and date fields for a local time (years before 1980 count as 1980).
    static juce::uint16 dosTimeOf (const juce::Time& time) noexcept;
    static juce::uint16 dosDateOf (const juce::Time& time) noexcept;

    // Opens (creates or empties) the zip; `stamp` is the time stamp of every entry.
    ZipWriter (const juce::File& zipFile, const juce::Time& stamp);

    bool openedOk() const { return stream.openedOk() && ! failed; }
    bool hasFailed() const { return failed || stream.getStatus().failed(); }

    // An entry past the 65,535th, or a path longer than 65,535 bytes of UTF-8, fails the zip.
    void beginEntry (const juce::String& path, juce::uint32 size);
    void write (const void* data, size_t numBytes);
    void endEntry();

    // Writes the central directory and the end record and flushes the file to disk.
    // False when anything could not be written.
    bool finish();

    const std::vector<Item>& getItems() const { return items; }

    static constexpr size_t maxEntries = 65535;
    static constexpr int maxNameBytes = 65535;

private:
    void writeShort (int value);
    void writeInt (juce::uint32 value);
    void writeRaw (const void* data, size_t numBytes);
    void writeCentralHeader (const Item& item);

    juce::FileOutputStream stream;
    std::vector<Item> items;
    juce::uint32 crc = 0;
    juce::uint16 dosTime = 0, dosDate = 0;
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE (ZipWriter)
};
