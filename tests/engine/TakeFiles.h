#pragma once

#include "support/Isolation.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>
#include <sys/types.h>
#include <unistd.h>

// Take files for the trim and repair tests: small ones written by the framework's WAV writer, as
// the capture engine writes its takes, and sparse ones past 4 GiB that cost no disk writes.
namespace TakeFiles
{
// A 24-bit take of `frames` frames: a ramp, so every frame is distinct.
inline juce::File write (const juce::File& file, int channels, int frames)
{
    juce::AudioBuffer<float> audio (channels, frames);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, (float) ((i * 7 + ch * 3) % 4000) / 8000.0f - 0.25f);

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), 48000.0, (unsigned) channels, 24, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, frames);
    return file;
}

inline std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

// The first `size` bytes of a file (never the whole of a sparse one).
inline std::string head (const juce::File& file, size_t size)
{
    juce::FileInputStream in (file);
    std::string bytes (size, '\0');
    bytes.resize ((size_t) juce::jmax (0, in.openedOk() ? in.read (bytes.data(), (int) size) : 0));
    return bytes;
}

inline void putU32 (std::string& bytes, size_t at, juce::uint64 value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[at + i] = (char) ((value >> (8 * i)) & 0xff);
}

inline void putU64 (std::string& bytes, size_t at, juce::uint64 value)
{
    for (size_t i = 0; i < 8; ++i)
        bytes[at + i] = (char) ((value >> (8 * i)) & 0xff);
}

inline juce::uint64 u64At (const std::string& bytes, size_t at)
{
    juce::uint64 value = 0;
    for (size_t i = 0; i < 8; ++i)
        value |= (juce::uint64) (unsigned char) bytes[at + i] << (8 * i);
    return value;
}

// Sets a small take's data size (and RIFF size to match), as a header written earlier in the take
// (or a full disk) would have said.
inline void declare (const juce::File& take, juce::int64 dataBytes)
{
    auto bytes = bytesOf (take);
    const auto dataAt = bytes.find ("data");
    putU32 (bytes, dataAt + 4, (juce::uint64) dataBytes);
    putU32 (bytes, 4, (juce::uint64) (dataAt + 8 + (size_t) dataBytes - 8));
    take.replaceWithData (bytes.data(), bytes.size());
}

// The framework writer's header for a take of this shape (everything up to and including the
// "data" chunk's header, as it writes it with the placeholder "JUNK" chunk after "WAVE").
inline std::string headerOf (const juce::File& scratch, int channels)
{
    write (scratch, channels, 2);
    auto bytes = bytesOf (scratch);
    scratch.deleteFile();
    return bytes.substr (0, bytes.find ("data") + 8);
}

// A sparse take of `frames` frames (only its header and first `marked` frames are written): RIFF
// with a header that says `declaredFrames`, or RF64 with its sizes in the ds64 chunk the writer
// puts in place of its placeholder once a take passes 4 GiB. Frame i of the marked ones holds the
// 24-bit value i + 1 in every channel.
inline juce::File sparse (const juce::File& file, int channels, juce::int64 frames, bool rf64, juce::int64 declaredFrames = -1,
                          int marked = 1000)
{
    const auto blockAlign = 3 * channels;
    auto header = headerOf (file.getSiblingFile ("header scratch.wav"), channels);
    const auto dataSize = (juce::uint64) (frames * blockAlign);
    const auto declared = declaredFrames < 0 ? dataSize : (juce::uint64) (declaredFrames * blockAlign);
    const auto dataAt = header.size() - 8;

    if (rf64)
    {
        header.replace (0, 4, "RF64");
        putU32 (header, 4, 0xffffffffu);
        header.replace (12, 4, "ds64");
        putU64 (header, 20, header.size() + dataSize - 8);
        putU64 (header, 28, declared);
        putU64 (header, 36, declared / (juce::uint64) blockAlign);
        putU32 (header, dataAt + 4, 0xffffffffu);
    }
    else
    {
        putU32 (header, 4, header.size() + declared - 8);
        putU32 (header, dataAt + 4, declared);
    }

    std::string audio ((size_t) (marked * blockAlign), '\0');

    for (int i = 0; i < marked; ++i)
        for (int ch = 0; ch < channels; ++ch)
            for (int b = 0; b < 3; ++b)
                audio[(size_t) (i * blockAlign + ch * 3 + b)] = (char) (((i + 1) >> (8 * b)) & 0xff);

    file.replaceWithData ((header + audio).data(), header.size() + audio.size());
    [[maybe_unused]] const auto ok = ::truncate (file.getFullPathName().toRawUTF8(), (off_t) (header.size() + dataSize));
    return file;
}

// The 24-bit value of frame `frame`, channel 0, as the framework's reader gives it.
inline int valueAt (const juce::File& file, juce::int64 frame)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return -1;

    int samples[2] = {};
    int* channels[2] = { samples, samples + 1 };
    reader->read (channels, (int) reader->numChannels, frame, 1, false);
    return samples[0] >> 8;
}

inline juce::int64 framesRead (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    return reader == nullptr ? -1 : reader->lengthInSamples;
}

// The frames a take's header says, by an independent reader (Python's struct, RIFF or RF64): soxi
// reads every byte of an RF64 file to count them, which a sparse 4 GiB file makes far too slow.
inline juce::String framesByPython (const juce::File& file)
{
    const char* script = R"(
import struct, sys
with open(sys.argv[1], 'rb') as f:
    kind, size, wave = struct.unpack('<4sI4s', f.read(12))
    assert wave == b'WAVE' and kind in (b'RIFF', b'RF64')
    ds64_data, align = None, None
    while True:
        chunk = f.read(8)
        if len(chunk) < 8:
            sys.exit('no data chunk')
        cid, csize = struct.unpack('<4sI', chunk)
        start = f.tell()
        if cid == b'ds64':
            ds64_data = struct.unpack('<QQ', f.read(16))[1]
        elif cid == b'fmt ':
            align = struct.unpack('<HHIIH', f.read(14))[4]
        elif cid == b'data':
            data = ds64_data if kind == b'RF64' and csize == 0xffffffff else csize
            print(data // align)
            break
        f.seek(start + csize + (csize & 1))
)";
    return TestSupport::python (script, { file.getFullPathName() }).output.trim();
}

constexpr juce::int64 fourGiB = (juce::int64) 1 << 32;
} // namespace TakeFiles
