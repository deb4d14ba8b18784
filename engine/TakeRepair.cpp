#include "engine/TakeRepair.h"
#include "engine/WavLayout.h"
#include "platform/FileHandle.h"

#include <array>
#include <cstring>

std::function<void (const juce::File&)> TakeRepair::beforeResizeForTesting;

namespace
{
bool put (const FileHandle& file, juce::int64 offset, const char* bytes, size_t size)
{
    return file.writeAt (offset, bytes, size);
}

// The ds64 chunk in the placeholder after "WAVE" (its whole size kept, so nothing after it moves):
// RIFF size, data size, sample count, an empty table.
bool writeDs64 (const FileHandle& file, const WavLayout& layout, juce::int64 riffSize, juce::int64 dataSize)
{
    const auto frames = dataSize / layout.blockAlign;
    const auto size = WavLayout::u32Bytes (layout.placeholderSize);
    const auto zero = WavLayout::u32Bytes (0);
    return put (file, layout.placeholderOffset, "ds64", 4) && put (file, layout.placeholderOffset + 4, size.data(), 4)
        && put (file, layout.placeholderOffset + 8, WavLayout::u64Bytes (riffSize).data(), 8)
        && put (file, layout.placeholderOffset + 16, WavLayout::u64Bytes (dataSize).data(), 8)
        && put (file, layout.placeholderOffset + 24, WavLayout::u64Bytes (frames).data(), 8)
        && put (file, layout.placeholderOffset + 32, zero.data(), 4);
}

bool writeSizes (const FileHandle& file, const WavLayout& layout, juce::int64 dataSize)
{
    const auto end = layout.dataOffset + 8 + dataSize + (dataSize & 1);
    const auto riffSize = end - 8;
    const auto placeholder = WavLayout::u32Bytes (WavLayout::riffLimit);

    if (layout.rf64)
        return put (file, layout.ds64Offset + 8, WavLayout::u64Bytes (riffSize).data(), 8)
            && put (file, layout.ds64Offset + 16, WavLayout::u64Bytes (dataSize).data(), 8)
            && put (file, layout.dataOffset + 4, placeholder.data(), 4);

    if (riffSize <= WavLayout::riffLimit)
        return put (file, layout.dataOffset + 4, WavLayout::u32Bytes (dataSize).data(), 4)
            && put (file, 4, WavLayout::u32Bytes (riffSize).data(), 4);

    // Past what RIFF can say: RF64, as the writer would have made it at its next header update. The
    // ds64 chunk first, the "RF64" id last, so every moment in between still reads as RIFF.
    if (layout.placeholderOffset < 0)
        return false;

    return writeDs64 (file, layout, riffSize, dataSize) && put (file, layout.dataOffset + 4, placeholder.data(), 4)
        && put (file, 0, "RF64", 4) && put (file, 4, placeholder.data(), 4);
}

// Whole chunks from `offset` to the end of the file, each with four printable id characters: what
// a writer puts after its audio ("LIST", "id3 "). Audio cut short by a crash practically never
// reads so all the way to the end.
bool chunksFollow (const FileHandle& file, juce::int64 offset, juce::int64 fileLength)
{
    constexpr int maxChunks = 64;

    for (int chunk = 0; chunk < maxChunks && offset >= 0 && offset + 8 <= fileLength; ++chunk)
    {
        char header[8] = {};

        if (! file.readAt (offset, header, 8))
            return false;

        for (int i = 0; i < 4; ++i)
            if (header[i] < 0x20 || header[i] > 0x7e)
                return false;

        const auto size = (juce::int64) juce::ByteOrder::littleEndianInt (header + 4);
        const auto next = offset + 8 + size;

        // The last chunk may lack its pad byte.
        if (next == fileLength || next + (size & 1) == fileLength)
            return true;

        offset = next + (size & 1);
    }

    return false;
}
} // namespace

TakeRepair::Outcome TakeRepair::repair (const juce::File& wav)
{
    const auto path = wav.getFullPathName().toStdString();
    auto file = FileHandle::openExisting (path);

    if (! file.isValid())
        return Outcome::unusable;

    // Every writer (the capture engine, the trimmer's rewrite) holds this lock from before its
    // file's first byte until it is done with it. A file moved or replaced since it was opened is
    // another writer's business too.
    if (! file.tryLock() || ! file.isAt (path))
        return Outcome::busy;

    const auto layout = WavLayout::read (wav);

    if (! layout.isUsable() || (layout.rf64 && layout.ds64Offset < 0))
        return Outcome::unusable;

    // What follows the declared audio: the rest of the file is audio only when no chunk follows it.
    const auto declaredEnd = layout.dataOffset + 8 + layout.declaredDataSize + (layout.declaredDataSize & 1);

    if (layout.declaredDataSize < layout.bytesAfterDataHeader() && chunksFollow (file, declaredEnd, layout.fileLength))
        return Outcome::intact;

    // Whole frames only: a crash may cut the last one.
    const auto dataSize = layout.bytesAfterDataHeader() / layout.blockAlign * layout.blockAlign;
    const auto end = layout.dataOffset + 8 + dataSize + (dataSize & 1);

    if (dataSize == layout.declaredDataSize && end == layout.fileLength)
        return Outcome::intact;

    if (beforeResizeForTesting)
        beforeResizeForTesting (wav);

    // Never shortens a file that is still growing: a writer that holds no lock (an older plug-in in
    // another DAW) would go on writing past the cut and leave zeros in the take.
    if (file.size() != layout.fileLength)
        return Outcome::busy;

    if (! writeSizes (file, layout, dataSize) || ! file.truncate (end) || ! file.sync())
        return Outcome::unusable;

    return Outcome::repaired;
}

bool TakeRepair::isRewriteFile (const juce::File& wav)
{
    return wav.getFileNameWithoutExtension().endsWith (" trimmed");
}

int TakeRepair::repairCaptures (const juce::File& capturesFolder)
{
    if (! capturesFolder.isDirectory())
        return 0;

    juce::Array<juce::File> takes = capturesFolder.findChildFiles (juce::File::findFiles, false, "Velmora Bounce *.wav");

    for (auto& stems : capturesFolder.findChildFiles (juce::File::findDirectories, false, "Stems *"))
        if (! stems.isSymbolicLink())
            takes.addArray (stems.findChildFiles (juce::File::findFiles, false, "slot-*.wav"));

    int repaired = 0;

    for (auto& take : takes)
        if (! isRewriteFile (take) && repair (take) == Outcome::repaired)
            ++repaired;

    return repaired;
}
