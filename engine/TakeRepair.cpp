#include "engine/TakeRepair.h"
#include "engine/WavLayout.h"
#include "platform/FileHandle.h"

#include <array>
#include <cstring>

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
} // namespace

TakeRepair::Outcome TakeRepair::repair (const juce::File& wav)
{
    auto file = FileHandle::openExisting (wav.getFullPathName().toStdString());

    if (! file.isValid())
        return Outcome::unusable;

    // The capture engine holds this lock for as long as it writes the take.
    if (! file.tryLock())
        return Outcome::busy;

    const auto layout = WavLayout::read (wav);

    if (! layout.isUsable() || (layout.rf64 && layout.ds64Offset < 0))
        return Outcome::unusable;

    // Whole frames only: a crash may cut the last one.
    const auto dataSize = layout.bytesAfterDataHeader() / layout.blockAlign * layout.blockAlign;
    const auto end = layout.dataOffset + 8 + dataSize + (dataSize & 1);

    if (dataSize == layout.declaredDataSize && end == layout.fileLength)
        return Outcome::intact;

    if (! writeSizes (file, layout, dataSize) || ! file.truncate (end) || ! file.sync())
        return Outcome::unusable;

    return Outcome::repaired;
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
        if (repair (take) == Outcome::repaired)
            ++repaired;

    return repaired;
}
