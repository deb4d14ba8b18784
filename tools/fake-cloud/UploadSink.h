#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

// Where the body of one presigned PUT goes while it arrives: a temporary file in the storage folder,
// memory (small objects without a folder), or nowhere (large objects without a folder: only the size
// and the CRC-32 are kept). Used by one request thread; nothing shared.
class UploadSink
{
public:
    UploadSink (const juce::File& folder, juce::int64 expectedSize, juce::int64 keepInMemoryUpTo,
                const juce::String& temporaryName);
    ~UploadSink();

    bool write (const char* data, size_t size);
    bool failed() const { return writeFailed; }

    juce::int64 size() const { return received; }
    juce::String crc32Hex() const;

    // Moves a file body to `destination` (replacing it); false when the body is not in a file or the move failed.
    bool moveTo (const juce::File& destination);
    bool inFile() const { return stream != nullptr || temporary != juce::File(); }
    bool inMemory() const { return keepMemory; }
    juce::MemoryBlock takeBytes();
    void discard();

    static std::uint32_t crc32 (std::uint32_t crc, const char* data, size_t size);

private:
    juce::File temporary;
    std::unique_ptr<juce::FileOutputStream> stream;
    bool keepMemory = false;
    std::unique_ptr<juce::MemoryOutputStream> memory;
    juce::int64 received = 0;
    std::uint32_t crc = 0;
    bool writeFailed = false;
};
