#include "engine/TakeTrimmer.h"
#include "platform/AtomicFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <unistd.h>

namespace
{
juce::uint32 readU32 (juce::InputStream& in)
{
    char bytes[4] = {};
    return in.read (bytes, 4) == 4 ? juce::ByteOrder::littleEndianInt (bytes) : 0;
}

bool readId (juce::InputStream& in, const char* expected)
{
    char id[4] = {};
    return in.read (id, 4) == 4 && std::memcmp (id, expected, 4) == 0;
}

// A chunk header: four id bytes and the little-endian size.
void putHeader (char* out, const char* id, juce::uint32 size)
{
    std::memcpy (out, id, 4);
    out[4] = (char) (size & 0xff);
    out[5] = (char) ((size >> 8) & 0xff);
    out[6] = (char) ((size >> 16) & 0xff);
    out[7] = (char) ((size >> 24) & 0xff);
}

bool writeAt (int fd, juce::int64 offset, const char* bytes, size_t size)
{
    return ::pwrite (fd, bytes, size, (off_t) offset) == (ssize_t) size;
}
} // namespace

TakeTrimmer::Layout TakeTrimmer::readLayout (const juce::File& take)
{
    Layout layout;
    juce::FileInputStream in (take);

    if (! in.openedOk() || ! readId (in, "RIFF"))
        return layout;

    in.skipNextBytes (4);

    if (! readId (in, "WAVE"))
        return layout;

    const auto length = in.getTotalLength();

    while (in.getPosition() < length)
    {
        const auto start = in.getPosition();
        char id[4] = {};

        if (in.read (id, 4) < 4)
            break;

        const auto size = (juce::int64) readU32 (in);

        if (std::memcmp (id, "fmt ", 4) == 0)
        {
            char align[2] = {};
            in.setPosition (start + 20);
            layout.blockAlign = in.read (align, 2) == 2 ? (int) juce::ByteOrder::littleEndianShort (align) : 0;
        }
        else if (std::memcmp (id, "data", 4) == 0)
        {
            layout.dataOffset = start;
            layout.dataSize = juce::jmin (size, length - start - 8);
            break;
        }

        in.setPosition (start + 8 + size + (size % 2));
    }

    return layout;
}

bool TakeTrimmer::cutInPlace (const juce::File& take, juce::int64 frames)
{
    const auto layout = readLayout (take);
    const auto cut = (juce::int64) layout.blockAlign * frames;

    if (layout.dataOffset < 0 || layout.blockAlign == 0 || cut < 8 || cut % 2 != 0 || cut >= layout.dataSize)
        return false;

    int fd = ::open (take.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);

    if (fd < 0)
        return false;

    char junk[8], data[8];
    putHeader (junk, "JUNK", (juce::uint32) (cut - 8));
    putHeader (data, "data", (juce::uint32) (layout.dataSize - cut));

    // The new "data" header first: it lands inside the frames being dropped, so until the "JUNK"
    // header replaces the old one the file still reads as before. If that second write fails, the
    // eight audio bytes it covered are put back, and the take is as it was.
    char original[8] = {};
    const auto newHeaderAt = layout.dataOffset + cut;
    bool ok = ::pread (fd, original, sizeof (original), (off_t) newHeaderAt) == (ssize_t) sizeof (original)
           && writeAt (fd, newHeaderAt, data, sizeof (data));

    if (ok && ! (writeAt (fd, layout.dataOffset, junk, sizeof (junk)) && ::fsync (fd) == 0))
    {
        writeAt (fd, newHeaderAt, original, sizeof (original));
        ok = false;
    }

    ok = ::close (fd) == 0 && ok;
    return ok;
}

bool TakeTrimmer::holdsFrames (const juce::File& wav, juce::int64 frames, int blockAlign)
{
    const auto layout = readLayout (wav);
    return layout.dataOffset >= 0 && layout.blockAlign == blockAlign && layout.dataSize >= frames * blockAlign;
}

bool TakeTrimmer::rewrite (const juce::File& take, juce::int64 frames, int bitsPerSample)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (take));

    if (reader == nullptr || frames >= reader->lengthInSamples)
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

    // rename(2) replaces the take in one step: there is never a moment without it.
    if (copied && AtomicFile::renameOver (temporary.getFullPathName().toStdString(), take.getFullPathName().toStdString()))
        return true;

    temporary.deleteFile();
    return false;
}

TakeTrimmer::Outcome TakeTrimmer::trimStart (const juce::File& take, juce::int64 frames, int bitsPerSample)
{
    if (frames <= 0)
        return Outcome::failed;

    if (cutInPlace (take, frames))
        return Outcome::inPlace;

    return rewrite (take, frames, bitsPerSample) ? Outcome::rewritten : Outcome::failed;
}
