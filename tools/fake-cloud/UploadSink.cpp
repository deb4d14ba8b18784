/*
 * Takes an upload body piece by piece, counts it and runs a CRC-32 over it, while the bytes go to
 * a temporary file, to memory or nowhere. The constructor chooses the place. The owner then calls
 * moveTo for a file or takeBytes for memory, and the destructor deletes a temporary file that was
 * not moved.
 */
#include "tools/fake-cloud/UploadSink.h"

#include <array>
#include <cstdio>

namespace
{
// Entry i is the CRC of the single byte i, lowest bit first. For i = 128 seven shifts leave 1, and
// the eighth step gives 0xEDB88320.
std::array<std::uint32_t, 256> makeCrcTable()
{
    std::array<std::uint32_t, 256> table {};
    for (std::uint32_t i = 0; i < 256; ++i)
    {
        auto c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
} // namespace

UploadSink::UploadSink (const juce::File& folder, juce::int64 expectedSize, juce::int64 keepInMemoryUpTo,
                        const juce::String& temporaryName)
{
    if (folder != juce::File())
    {
        folder.createDirectory();
        temporary = folder.getChildFile (temporaryName);
        stream = std::make_unique<juce::FileOutputStream> (temporary);
        if (stream->failedToOpen())
        {
            // Every write() now returns false at once, so the caller learns of the failed open
            // there or from failed().
            writeFailed = true;
            stream.reset();
        }
        return;
    }
    keepMemory = expectedSize <= keepInMemoryUpTo;
    // The lower bound of 0 keeps a negative size from becoming a huge size_t.
    if (keepMemory)
        memory = std::make_unique<juce::MemoryOutputStream> ((size_t) juce::jmax ((juce::int64) 0, expectedSize));
}

UploadSink::~UploadSink()
{
    discard();
}

bool UploadSink::write (const char* data, size_t size)
{
    if (writeFailed)
        return false;
    // The checksum and the count include a piece even when storing it fails below, so they mean
    // something only while failed() is false.
    crc = crc32 (crc, data, size);
    received += (juce::int64) size;
    if (stream != nullptr && ! stream->write (data, size))
        writeFailed = true;
    if (memory != nullptr && ! memory->write (data, size))
        writeFailed = true;
    return ! writeFailed;
}

juce::String UploadSink::crc32Hex() const
{
    // Hex text drops leading zeros: 0x1A2B becomes "1a2b" and is padded to "00001a2b".
    return juce::String::toHexString ((juce::int64) crc).paddedLeft ('0', 8);
}

bool UploadSink::moveTo (const juce::File& destination)
{
    if (stream == nullptr)
        return false;
    // Buffered bytes may fail only when flushed, so the status is read afterwards.
    stream->flush();
    const bool ok = stream->getStatus().wasOk();
    stream.reset();
    destination.getParentDirectory().createDirectory();
    // rename(2) replaces the target in one step; the framework's move deletes it first.
    if (! ok || std::rename (temporary.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) != 0)
        return false;
    // Forgets the old path, so discard() has nothing to delete. After a failed move it stays set
    // and discard() removes the file.
    temporary = juce::File();
    return true;
}

juce::MemoryBlock UploadSink::takeBytes()
{
    if (memory == nullptr)
        return {};
    auto bytes = memory->getMemoryBlock();
    memory.reset();
    return bytes;
}

void UploadSink::discard()
{
    stream.reset();
    if (temporary != juce::File())
        temporary.deleteFile();
    temporary = juce::File();
    memory.reset();
}

// The inversions at both ends cancel out between calls, so the CRC of "ab" passed in with "c"
// gives the CRC of "abc". Start with 0.
std::uint32_t UploadSink::crc32 (std::uint32_t value, const char* data, size_t size)
{
    static const auto table = makeCrcTable();
    auto c = value ^ 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        c = table[(c ^ (std::uint8_t) data[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}
