#pragma once

#include "platform/FileHandle.h"

#include <juce_core/juce_core.h>

#include <vector>

// A buffered output stream that writes through an open (and usually locked) file descriptor rather
// than opening the file again by its name: the name may move or be taken by another file while the
// stream writes, the file it writes stays the one its owner holds.
class HandleOutputStream : public juce::OutputStream
{
public:
    HandleOutputStream (FileHandle handleToWrite, size_t bufferSize);
    ~HandleOutputStream() override;

    void flush() override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;
    bool write (const void* data, size_t numBytes) override;

    // A write (or a flush of the buffer) failed at some point.
    bool hasFailed() const noexcept { return failed; }

private:
    bool flushBuffer();

    FileHandle handle;
    std::vector<char> buffer;
    size_t buffered = 0;
    juce::int64 position = 0;   // of the next byte written, buffered bytes included
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE (HandleOutputStream)
};
