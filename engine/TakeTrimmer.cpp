#include "engine/TakeTrimmer.h"
#include "engine/WavLayout.h"
#include "platform/AtomicFile.h"
#include "platform/FileHandle.h"
#include "platform/HandleOutputStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <unistd.h>
#include <cstring>
#include <vector>

std::atomic<int> TakeTrimmer::failStepForTesting { 0 };
std::function<void (const juce::File&)> TakeTrimmer::beforeRenameForTesting;
std::function<void (const juce::File&)> TakeTrimmer::beforeInPlaceWriteForTesting;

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

    // Held while the cut is made, so that the start-up repair of another instance never writes the
    // sizes of a take half cut.
    if (! file.isValid() || ! file.lockWithin (lockWaitMs) || ! file.isAt (take.getFullPathName().toStdString()))
        return InPlace::notPossible;

    if (beforeInPlaceWriteForTesting)
        beforeInPlaceWriteForTesting (take);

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

bool TakeTrimmer::rewrite (const juce::File& take, juce::int64 frames, int bitsPerSample, FileHandle::Identity& rewrittenAs,
                           const std::function<bool()>& keepGoing)
{
    const auto goOn = [&keepGoing] { return ! keepGoing || keepGoing(); };

    const auto layout = WavLayout::read (take);

    if (take.getSize() > maxRewriteBytes || ! layout.isUsable())
        return false;

    // The take's lock is held until its new content has replaced it: a repair never looks at it
    // half way.
    const auto takePath = take.getFullPathName().toStdString();
    auto original = FileHandle::openExisting (takePath);

    if (! original.isValid() || ! original.lockWithin (lockWaitMs) || ! original.isAt (takePath))
        return false;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (take));

    // A header that claims more frames than the file holds would have the copy write on for ever.
    if (reader == nullptr || frames >= reader->lengthInSamples || reader->lengthInSamples > layout.dataSize / layout.blockAlign)
        return false;

    // Created exclusively and locked before its first byte, until it has replaced the take: the
    // start-up repair of another instance leaves a file that is still being written alone. A
    // leftover of an earlier attempt is replaced (never one that someone still holds).
    const auto temporary = take.getSiblingFile (take.getFileNameWithoutExtension() + " trimmed.wav");
    const auto temporaryPath = temporary.getFullPathName().toStdString();
    auto handle = FileHandle::createReplacing (temporaryPath, lockWaitMs);

    if (! handle.isValid())
        return false;

    bool copied = false;

    {
        auto stream = std::make_unique<HandleOutputStream> (handle.duplicate(), 32768);
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
            stream.get(), reader->sampleRate, reader->numChannels, bitsPerSample, {}, 0));

        if (writer != nullptr)
        {
            stream.release();   // the writer owns it now
            // In pieces: an owner that goes away stops the copy within one of them.
            constexpr juce::int64 piece = 1 << 16;
            copied = true;

            for (auto at = frames; copied && at < reader->lengthInSamples; at += piece)
                copied = goOn() && writer->writeFromAudioReader (*reader, at, juce::jmin (piece, reader->lengthInSamples - at));

            copied = copied && writer->flush();
        }
    }

    // A full disk can swallow the stream's last buffer without the writer noticing (the framework
    // ignores a failed flush when it writes the final header): only a temporary that really holds
    // every remaining frame may replace the take.
    const auto remaining = reader->lengthInSamples - frames;
    copied = copied && holdsFrames (temporary, remaining, (int) reader->numChannels * bitsPerSample / 8);

    // The new content, and its name, are on the disk before its name replaces the take: a folder
    // that can't be made durable fails the trim while the take is still as it was.
    const auto folder = take.getParentDirectory().getFullPathName().toStdString();
    copied = copied && handle.sync() && FileHandle::syncFolder (folder);

    if (copied && beforeRenameForTesting)
        beforeRenameForTesting (temporary);

    // A take deleted or replaced while it was copied (discarded meanwhile) is not brought back.
    copied = copied && goOn() && original.isAt (takePath);

    // rename(2) replaces the take in one step: there is never a moment without it. The rename is
    // made durable before anything is said about it; a failure of that last sync can't take the
    // rename back, and the take is whole under its name whichever of the two a power cut leaves.
    if (copied && handle.isAt (temporaryPath) && AtomicFile::renameOver (temporaryPath, takePath))
    {
        rewrittenAs = handle.identity();
        FileHandle::syncFolder (folder);
        return true;
    }

    // Removed only while its lock is still ours.
    if (handle.isAt (temporaryPath))
        ::unlink (temporaryPath.c_str());

    return false;
}

TakeTrimmer::Outcome TakeTrimmer::trimStart (const juce::File& take, juce::int64 frames, int bitsPerSample,
                                              FileHandle::Identity* rewrittenAs,
                                              const std::function<bool()>& keepGoing)
{
    if (frames <= 0)
        return Outcome::failed;

    switch (cutInPlace (take, frames))
    {
        case InPlace::done:        return Outcome::inPlace;
        case InPlace::failed:      return Outcome::failed;
        case InPlace::notPossible: break;
    }

    FileHandle::Identity identity;

    if (! rewrite (take, frames, bitsPerSample, identity, keepGoing))
        return Outcome::failed;

    if (rewrittenAs != nullptr)
        *rewrittenAs = identity;

    return Outcome::rewritten;
}
