#include "engine/TakeTrimmer.h"
#include "engine/WavLayout.h"
#include "platform/AtomicFile.h"
#include "platform/FileHandle.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cstring>
#include <vector>

std::atomic<int> TakeTrimmer::failStepForTesting { 0 };

namespace
{
// A chunk header: four id bytes and the little-endian size.
std::array<char, 8> chunkHeader (const char* id, juce::int64 size)
{
    std::array<char, 8> out {};
    const auto sizeBytes = WavLayout::u32Bytes (size);
    std::memcpy (out.data(), id, 4);
    std::memcpy (out.data() + 4, sizeBytes.data(), 4);
    return out;
}

// One 8-byte write of the in-place cut, with the bytes it replaced so that it can be undone.
struct Patch
{
    juce::int64 offset;
    std::array<char, 8> bytes, original {};
    bool touched = false;   // the original bytes were read, the new ones may have been written
};

// Writes the patch and makes it durable before anything else is written: each step of the cut
// reaches the disk in order, so a power cut at any moment leaves a file that reads as before, as
// after, or (for RF64, between the last two steps) with a data size the start-up repair corrects.
bool apply (const FileHandle& file, Patch& patch, int step)
{
    if (! file.readAt (patch.offset, patch.original.data(), 8))
        return false;

    patch.touched = true;

    if (! file.writeAt (patch.offset, patch.bytes.data(), 8))
        return false;

    return TakeTrimmer::failStepForTesting.load() != step && file.sync();
}
} // namespace

TakeTrimmer::InPlace TakeTrimmer::cutInPlace (const juce::File& take, juce::int64 frames)
{
    const auto layout = WavLayout::read (take);
    const auto cut = (juce::int64) layout.blockAlign * frames;
    const auto s = layout.dataSize;

    if (! layout.isUsable() || cut < 8 || cut % 2 != 0 || cut >= s || cut - 8 > WavLayout::riffLimit
        || (layout.rf64 && layout.ds64Offset < 0))
        return InPlace::notPossible;

    auto file = FileHandle::openExisting (take.getFullPathName().toStdString());

    if (! file.isValid())
        return InPlace::notPossible;

    // First the new "data" header inside the frames being dropped (invisible until the old header
    // goes), then the "JUNK" header over the old one; RF64 keeps its size in the ds64 chunk.
    std::vector<Patch> patches;
    patches.push_back ({ layout.dataOffset + cut, chunkHeader ("data", layout.rf64 ? WavLayout::riffLimit : s - cut) });
    patches.push_back ({ layout.dataOffset, chunkHeader ("JUNK", cut - 8) });

    if (layout.rf64)
        patches.push_back ({ layout.ds64Offset + 16, WavLayout::u64Bytes (s - cut) });

    size_t written = 0;

    for (; written < patches.size(); ++written)
        if (! apply (file, patches[written], (int) written + 1))
            break;

    if (written == patches.size())
        return InPlace::done;

    // Undo in reverse, the failed step included (its bytes may have reached the disk), and make
    // that durable too.
    for (auto patch = patches.rbegin(); patch != patches.rend(); ++patch)
        if (patch->touched)
            file.writeAt (patch->offset, patch->original.data(), 8);

    file.sync();
    file.close();

    // Only a take that reads exactly as before may go on to the rewrite: it must never lose more
    // than the frames being cut. One that could not be put back but reads as cut is cut.
    const auto after = WavLayout::read (take);

    if (after.dataOffset == layout.dataOffset && after.dataSize == s)
        return InPlace::notPossible;

    return after.dataOffset == layout.dataOffset + cut && after.dataSize == s - cut ? InPlace::done : InPlace::failed;
}

bool TakeTrimmer::holdsFrames (const juce::File& wav, juce::int64 frames, int blockAlign)
{
    const auto layout = WavLayout::read (wav);
    return layout.isUsable() && layout.blockAlign == blockAlign && layout.dataSize >= frames * blockAlign;
}

bool TakeTrimmer::rewrite (const juce::File& take, juce::int64 frames, int bitsPerSample)
{
    const auto layout = WavLayout::read (take);

    if (take.getSize() > maxRewriteBytes || ! layout.isUsable())
        return false;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (take));

    // A header that claims more frames than the file holds would have the copy write on for ever.
    if (reader == nullptr || frames >= reader->lengthInSamples || reader->lengthInSamples > layout.dataSize / layout.blockAlign)
        return false;

    auto temporary = take.getSiblingFile (take.getFileNameWithoutExtension() + " trimmed.wav");
    temporary.deleteFile();
    bool copied = false;

    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary, 32768);

        if (! stream->openedOk())
            return false;

        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
            stream.get(), reader->sampleRate, reader->numChannels, bitsPerSample, {}, 0));

        if (writer != nullptr)
        {
            stream.release();
            copied = writer->writeFromAudioReader (*reader, frames, reader->lengthInSamples - frames) && writer->flush();
        }
    }

    // A full disk can swallow the stream's last buffer without the writer noticing (the framework
    // ignores a failed flush when it writes the final header): only a temporary that really holds
    // every remaining frame may replace the take.
    const auto remaining = reader->lengthInSamples - frames;
    copied = copied && holdsFrames (temporary, remaining, (int) reader->numChannels * bitsPerSample / 8);

    // The new content is on the disk before its name replaces the take, and the rename is on the
    // disk before anything is said about it: a power cut leaves the old take or the new, whole.
    if (copied)
    {
        auto handle = FileHandle::openExisting (temporary.getFullPathName().toStdString());
        copied = handle.sync() && handle.close();
    }

    // rename(2) replaces the take in one step: there is never a moment without it.
    if (copied && AtomicFile::renameOver (temporary.getFullPathName().toStdString(), take.getFullPathName().toStdString()))
    {
        FileHandle::syncFolder (take.getParentDirectory().getFullPathName().toStdString());
        return true;
    }

    temporary.deleteFile();
    return false;
}

TakeTrimmer::Outcome TakeTrimmer::trimStart (const juce::File& take, juce::int64 frames, int bitsPerSample)
{
    if (frames <= 0)
        return Outcome::failed;

    switch (cutInPlace (take, frames))
    {
        case InPlace::done:        return Outcome::inPlace;
        case InPlace::failed:      return Outcome::failed;
        case InPlace::notPossible: break;
    }

    return rewrite (take, frames, bitsPerSample) ? Outcome::rewritten : Outcome::failed;
}
