/*
 * Gathers small writes in memory and sends them to the file at explicit offsets, so the
 * descriptor's own file position plays no part. Where the buffered bytes belong is worked out from
 * `position`, so they must be flushed before a jump. A failure is remembered for the stream's
 * whole life.
 */
#include "platform/HandleOutputStream.h"

#include <cstring>

HandleOutputStream::HandleOutputStream (FileHandle handleToWrite, size_t bufferSize)
    : handle (std::move (handleToWrite)), buffer (juce::jmax ((size_t) 1, bufferSize))
{
    failed = ! handle.isValid();
}

HandleOutputStream::~HandleOutputStream()
{
    // Runs before the members are destroyed, while `handle` is still open.
    flushBuffer();
}

bool HandleOutputStream::flushBuffer()
{
    if (buffered == 0)
        return ! failed;

    // At position 100 with 30 bytes buffered, the block starts at 70.
    const auto start = position - (juce::int64) buffered;

    if (! handle.writeAt (start, buffer.data(), buffered))
        failed = true;

    // Emptied after a failure too, so the lost bytes are not tried again.
    buffered = 0;
    return ! failed;
}

void HandleOutputStream::flush()
{
    flushBuffer();
}

juce::int64 HandleOutputStream::getPosition()
{
    return position;
}

bool HandleOutputStream::setPosition (juce::int64 newPosition)
{
    if (newPosition < 0)
        return false;

    if (newPosition == position)
        return true;

    flushBuffer();
    position = newPosition;
    return true;
}

bool HandleOutputStream::write (const void* data, size_t numBytes)
{
    auto* bytes = static_cast<const char*> (data);

    // Like the framework's file stream: once a write failed, the stream stays failed.
    if (failed)
        return false;

    if (numBytes >= buffer.size())
    {
        if (! flushBuffer())
            return false;

        const bool ok = handle.writeAt (position, bytes, numBytes);
        failed = failed || ! ok;
        position += ok ? (juce::int64) numBytes : 0;
        return ok;
    }

    if (buffered + numBytes > buffer.size() && ! flushBuffer())
        return false;

    std::memcpy (buffer.data() + buffered, bytes, numBytes);
    buffered += numBytes;
    position += (juce::int64) numBytes;
    return true;
}
