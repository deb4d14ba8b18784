/*
 * Opens the stems, works out which frames of each belong where in the bounce, and streams the
 * result as 24-bit PCM WAV bytes. openEntries turns the input into a list of entries, each holding
 * an open reader, a unique name and the pieces to copy; plan stops there and adds up sizes. build
 * and exportToFolder then feed the entries one after another through a single Writer, which hands
 * finished blocks to a sink that writes into the zip or into a file. Output size is known before
 * the first audio byte is written, so limits are checked up front. A failure or cancellation
 * removes what was written and returns an Output with its error set.
 */
#include "engine/StemsPackager.h"
#include "engine/ZipWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace StemsPackager
{
namespace
{
constexpr int blockFrames = 65536;
constexpr int wavHeaderBytes = 44;
constexpr int bytesPerSample = 3;
constexpr juce::int64 zipEndRecordBytes = 22;
constexpr juce::int64 zipBytesPerEntry = 120; // 30 local + 46 central header bytes + 44 WAV header bytes
constexpr juce::int64 maxWavDataBytes = 4294967252LL; // 2^32 - 44: the RIFF size must fit 32 bits
constexpr size_t fileBufferBytes = 16384;
constexpr double fullScale24 = 8388607.0;

// A range of frames of one WAV and the host timeline position of its first frame.
struct Run
{
    juce::int64 begin = 0, end = 0, timeline = 0;
};

struct Entry
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::String fileName;
    juce::String path;
    std::vector<Piece> pieces;
    int channels = 1;
    // Audio bytes only, without the 44 header bytes. It is fixed before writing starts and goes
    // into both size fields of the header, so the Writer must deliver exactly this many.
    juce::int64 dataBytes = 0;
};

// Receives the bytes of one output WAV; false when they could not be stored.
using Sink = std::function<bool (const void*, size_t)>;

enum class Written
{
    complete,
    cancelled,
    sinkFailed
};

//==============================================================================
std::vector<Run> rangesOf (const std::vector<TimelineSegment>& segments, juce::int64 length)
{
    // Each segment holds until the next one's sample, the last until length. With segments (sample
    // 0, timeline 1000) and (sample 500, timeline 3000) and a length of 800, the runs are frames 0
    // to 500 at 1000 and 500 to 800 at 3000.
    std::vector<Run> runs;

    for (size_t i = 0; i < segments.size(); ++i)
    {
        // The first segment is stretched back to frame 0, so the start of the file is always
        // covered. Its timeline is extended backwards to match: sample 100 at timeline 1100 gives
        // a run that begins at frame 0 and timeline 1000.
        auto begin = i == 0 ? juce::int64 (0) : segments[i].sample;
        auto end = i + 1 < segments.size() ? segments[i + 1].sample : length;

        // Empty and backward ranges are dropped, so of two segments on the same sample the later
        // one counts.
        if (begin < end)
            runs.push_back ({ begin, end, begin + (segments[i].timeline - segments[i].sample) });
    }

    return runs;
}

// Keeps a piece inside the output and its source offset within what can be read, so a corrupt
// timeline can never make the writer step outside its buffers. Pieces entirely outside the stem
// stay pieces of silence.
void addPiece (std::vector<Piece>& pieces, Piece piece, juce::int64 samples, juce::int64 stemFrames)
{
    if (piece.dest < 0 || piece.dest >= samples || piece.length <= 0)
        return;

    // The subtraction cannot overflow because dest already lies between 0 and samples, whereas
    // dest + length could for a corrupt length.
    piece.length = juce::jmin (piece.length, samples - piece.dest);
    // At the lower bound of -samples the whole piece lies before the stem's first frame, since no
    // piece is longer than samples. The upper bound starts the piece at the stem's end, where no
    // frames are left.
    piece.src = juce::jlimit (-samples, juce::jmax (stemFrames, juce::int64 (0)), piece.src);
    pieces.push_back (piece);
}

std::vector<Piece> piecesWithoutTimeline (const Input& input, const Stem& stem, juce::int64 stemFrames)
{
    std::vector<Piece> pieces;
    // Without both start positions the two files are taken to begin together. With a bounce
    // starting at 48000 and a stem at 50000, src is -2000, which becomes 2000 frames of silence
    // before the stem is heard.
    juce::int64 src = 0;

    if (input.timelineStart != noTimelineStart && stem.timelineStart != noTimelineStart)
        src = input.timelineStart - stem.timelineStart;

    addPiece (pieces, { 0, input.samples, src }, input.samples, stemFrames);
    return pieces;
}

std::vector<Piece> piecesOnTimeline (const Input& input, const Stem& stem, juce::int64 stemFrames)
{
    // Intersects the runs of bounce and stem on the host timeline. A bounce run of frames 0 to
    // 1000 at 5000 and a stem run of frames 0 to 600 at 4800 meet from 5000 to 5400, giving dest
    // 0, length 400, src 200. Bounce frames that meet no stem run get no piece and stay silent.
    std::vector<Piece> pieces;
    auto stemRuns = rangesOf (stem.timeline, stemFrames);
    auto bounceRuns = rangesOf (input.timeline, input.samples);
    // Index of the stem run where the search starts for the current bounce run. It only moves
    // forward, so when the host plays the same timeline range again, a later pass is not matched
    // with stem runs before the last one used.
    size_t j = 0;

    for (auto& q : bounceRuns)
    {
        // First output frame of this bounce run that no piece has filled yet. It keeps the pieces
        // of a run in ascending order and free of overlap.
        auto free = q.begin;
        auto qEnd = q.timeline + (q.end - q.begin);
        auto last = j;

        for (auto k = j; k < stemRuns.size(); ++k)
        {
            auto& s = stemRuns[k];
            auto sEnd = s.timeline + (s.end - s.begin);
            auto lo = juce::jmax (s.timeline, q.timeline);
            auto hi = juce::jmin (sEnd, qEnd);

            // The search goes on instead of stopping here, because runs follow file order and
            // their timeline positions may jump either way.
            if (lo >= hi)
                continue;

            auto dest = q.begin + (lo - q.timeline);

            // Where stem runs overlap on the timeline the earlier one wins, and the later one
            // loses its first frames. Continuing the example above, a stem run of frames 600 to
            // 1000 at 5300 would land on dest 300 while free is 400, so it is shortened to dest
            // 400, length 300, src 700.
            if (dest < free)
            {
                lo += free - dest;
                dest = free;
            }

            if (lo < hi)
            {
                addPiece (pieces, { dest, hi - lo, s.begin + (lo - s.timeline) }, input.samples, stemFrames);
                free = dest + (hi - lo);
                last = k;
            }
        }

        // Set to the last run used, not the one after it, because a long stem run can carry on
        // into the next bounce run. When nothing matched, it stays where it was.
        j = last;
    }

    return pieces;
}

std::vector<Piece> piecesOf (const Input& input, const Stem& stem, juce::int64 stemFrames)
{
    if (input.timeline.empty() || stem.timeline.empty())
        return piecesWithoutTimeline (input, stem, stemFrames);

    return piecesOnTimeline (input, stem, stemFrames);
}

//==============================================================================
// The folder inside the zip. "." and ".." would leave it, so they count as illegal names.
juce::String packageFolderName (const juce::String& name)
{
    auto legal = legalName (name);
    return legal.isEmpty() || legal == "." || legal == ".." ? juce::String ("Stems") : legal;
}

juce::String uniqueName (const juce::String& wanted, juce::StringArray& taken)
{
    auto base = legalName (wanted);

    if (base.isEmpty())
        base = "Stem";

    auto name = base;

    // The comparison ignores case, so "Bass" and "bass" become "Bass" and "bass 2" and do not
    // collide on a file system that ignores case. The loop also steps over a numbered name that
    // another stem already uses.
    for (int n = 2; taken.contains (name, true); ++n)
        name = base + " " + juce::String (n);

    taken.add (name);
    return name;
}

std::vector<Entry> openEntries (const Input& input, juce::AudioFormatManager& formats)
{
    std::vector<Entry> entries;
    juce::StringArray taken;
    auto package = packageFolderName (input.name);

    for (auto& stem : input.stems)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (stem.wav));

        // Stems that cannot be read are left out before a name is reserved for them, so they cause
        // no gaps in the numbering. plan and build both come through here and therefore skip by
        // the same rule.
        if (reader == nullptr || reader->numChannels < 1)
            continue;

        Entry entry;
        entry.fileName = uniqueName (stem.name, taken) + ".wav";
        entry.path = package + "/" + entry.fileName;
        // Mono stays mono; a stem with more than two channels keeps its first two.
        entry.channels = reader->numChannels > 1 ? 2 : 1;
        // The length comes from the bounce, not from the stem: 48000 frames in stereo are 48000 *
        // 2 * 3 = 288000 bytes however short the stem is. A negative length counts as zero.
        entry.dataBytes = juce::jmax (input.samples, juce::int64 (0)) * entry.channels * bytesPerSample;
        // Has to come before the reader is moved into the entry, as it still needs the reader's
        // length.
        entry.pieces = piecesOf (input, stem, reader->lengthInSamples);
        entry.reader = std::move (reader);
        entries.push_back (std::move (entry));
    }

    return entries;
}

juce::String withoutControlCharacters (const juce::String& text)
{
    juce::String kept;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (auto c = p.getAndAdvance(); c >= 0x20 && ! (c >= 0x7f && c <= 0x9f))
            kept += c;

    return kept;
}

juce::String cutToBytes (const juce::String& text, int maxBytes)
{
    juce::String kept;
    int bytes = 0;

    // Walks whole characters, so a multi-byte one is kept or dropped as a unit: "aéé" cut to 3
    // bytes gives "aé", because the second "é" would need bytes 4 and 5.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        auto c = p.getAndAdvance();
        auto size = (int) juce::CharPointer_UTF8::getBytesRequiredFor (c);

        if (bytes + size > maxBytes)
            break;

        bytes += size;
        kept += c;
    }

    return kept;
}

juce::int64 zipSizeOf (const std::vector<Entry>& entries)
{
    auto size = zipEndRecordBytes;

    // The path counts twice because a zip stores it in the local header and again in the central
    // directory. A 7-byte path with 288000 bytes of audio comes to 22 + 288000 + 14 + 120 =
    // 288156.
    for (auto& entry : entries)
        size += entry.dataBytes + 2 * (juce::int64) entry.path.getNumBytesAsUTF8() + zipBytesPerEntry;

    return size;
}

juce::String gigabytes (juce::int64 bytes)
{
    return juce::String ((double) bytes / 1.0e9, 1);
}

//==============================================================================
void putLittleEndian (juce::uint8* out, juce::uint32 value, int numBytes)
{
    // Lowest byte first, whatever the machine's own order: 288000 (0x46500) in four bytes becomes
    // 00 65 04 00.
    for (int i = 0; i < numBytes; ++i)
        out[i] = (juce::uint8) (value >> (8 * i));
}

// Turns each entry into its WAV bytes, block by block, with the progress over all entries.
class Writer
{
public:
    Writer (juce::int64 numSamples, size_t numEntries, Progress progressFunction)
        : samples (juce::jmax (numSamples, juce::int64 (0))),
          totalWork ((double) numEntries * (double) (samples < 2 ? 1 : samples)),
          progress (std::move (progressFunction)),
          left ((size_t) blockFrames), right ((size_t) blockFrames),
          bytes ((size_t) blockFrames * 2 * bytesPerSample)
    {
    }

    Written write (Entry& entry, const Sink& sink)
    {
        // One Writer has to serve all entries of an export, since done carries on from entry to
        // entry. With zero samples only the header is written and progress is not called.
        if (! writeHeader (entry, sink))
            return Written::sinkFailed;

        for (juce::int64 start = 0; start < samples; start += blockFrames)
        {
            auto frames = (int) juce::jmin ((juce::int64) blockFrames, samples - start);
            readBlock (entry, start, frames);
            auto numBytes = pack (entry, frames);

            if (! sink (bytes.data(), numBytes))
                return Written::sinkFailed;

            done += frames;

            // Asked after each stored block, so a cancel takes effect within 65536 frames.
            // Returning false after the very last block still cancels the export.
            if (progress && ! progress (done / totalWork))
                return Written::cancelled;
        }

        return Written::complete;
    }

private:
    bool writeHeader (const Entry& entry, const Sink& sink)
    {
        auto rate = (juce::uint32) std::llround (entry.reader->sampleRate);
        auto blockAlign = (juce::uint32) entry.channels * bytesPerSample;
        juce::uint8 header[wavHeaderBytes];

        std::memcpy (header, "RIFF", 4);
        // The RIFF size leaves out its own 8-byte id and size, hence 44 - 8 = 36 plus the audio.
        // The narrowing to 32 bits relies on the size checks that build and exportToFolder make
        // beforehand.
        putLittleEndian (header + 4, (juce::uint32) (36 + entry.dataBytes), 4);
        std::memcpy (header + 8, "WAVEfmt ", 8);
        putLittleEndian (header + 16, 16, 4);
        putLittleEndian (header + 20, 1, 2);
        putLittleEndian (header + 22, (juce::uint32) entry.channels, 2);
        putLittleEndian (header + 24, rate, 4);
        putLittleEndian (header + 28, rate * blockAlign, 4);
        putLittleEndian (header + 32, blockAlign, 2);
        putLittleEndian (header + 34, 24, 2);
        std::memcpy (header + 36, "data", 4);
        putLittleEndian (header + 40, (juce::uint32) entry.dataBytes, 4);
        return sink (header, sizeof (header));
    }

    void readBlock (Entry& entry, juce::int64 blockStart, int frames)
    {
        // Pieces need not cover the block, so whatever they leave open must already be silence
        // instead of the previous block's audio. Zero bits mean silence for integers and floats
        // alike.
        std::fill (left.begin(), left.begin() + frames, 0);
        std::fill (right.begin(), right.begin() + frames, 0);
        auto blockEnd = blockStart + frames;

        for (auto& piece : entry.pieces)
        {
            auto a = juce::jmax (piece.dest, blockStart);
            auto b = juce::jmin (piece.dest + piece.length, blockEnd);

            if (a >= b)
                continue;

            auto source = piece.src + (a - piece.dest);

            // For a piece with dest 0, length 1000 and src -200, the first block skips 200 frames
            // and reads 800 from source 0. If the skip passes b, this part of the block is silent
            // and nothing is read.
            if (source < 0) // the stem starts later: silence until its first frame
            {
                a += -source;
                source = 0;
            }

            if (a < b)
                readFrames (entry, source, (int) (a - blockStart), (int) (b - a));
        }
    }

    void readFrames (Entry& entry, juce::int64 source, int offset, int frames)
    {
        int* destinations[2] = { left.data() + offset, right.data() + offset };
        // A mono entry passes a channel count of 1, so only left is filled. The final false tells
        // the reader not to copy channels into leftover destinations.
        entry.reader->read (destinations, entry.channels, source, frames, false);
    }

    // Floating-point samples are clamped and rounded to the nearest step (ties to even, the
    // default rounding mode); integer samples arrive left-justified in 32 bits.
    static int toInt24 (int raw, bool isFloat) noexcept
    {
        // Drops the empty low byte: 0x12345600 becomes 0x123456.
        if (! isFloat)
            return raw >> 8;

        float value;
        std::memcpy (&value, &raw, sizeof (value));

        // Clamping does not catch NaN, and converting it to int would be undefined, so it becomes
        // silence.
        if (std::isnan (value))
            return 0;

        // -1.0 gives -8388607, so the scale is symmetric and the lowest 24-bit value is not
        // reached from floats. 0.5 gives 4194303.5, which rounds to the even 4194304.
        return (int) std::nearbyint ((double) juce::jlimit (-1.0f, 1.0f, value) * fullScale24);
    }

    // Format and channel count are template parameters so that they are settled once per block and
    // not tested for each sample. Returns frames * channels * 3.
    template <bool isFloat, int channels>
    size_t packAs (int frames) noexcept
    {
        auto* out = bytes.data();

        for (int i = 0; i < frames; ++i)
        {
            for (int ch = 0; ch < channels; ++ch)
            {
                auto v = toInt24 (ch == 0 ? left[(size_t) i] : right[(size_t) i], isFloat);
                out[0] = (juce::uint8) v;
                out[1] = (juce::uint8) (v >> 8);
                out[2] = (juce::uint8) (v >> 16);
                out += bytesPerSample;
            }
        }

        return (size_t) (out - bytes.data());
    }

    size_t pack (const Entry& entry, int frames) noexcept
    {
        auto isFloat = entry.reader->usesFloatingPointData;

        if (entry.channels == 2)
            return isFloat ? packAs<true, 2> (frames) : packAs<false, 2> (frames);

        return isFloat ? packAs<true, 1> (frames) : packAs<false, 1> (frames);
    }

    // Must stay declared before totalWork, whose initializer reads it; members are initialized in
    // order of declaration.
    juce::int64 samples;
    double totalWork;
    // Frames written over all entries so far, divided by totalWork for the progress. totalWork
    // counts at least one frame per entry.
    double done = 0.0;
    Progress progress;
    std::vector<int> left, right; // raw reader output: integers, or the bits of floats
    std::vector<juce::uint8> bytes;
};

// The folders and files an export made, each created by a call that fails on anything already
// there (mkdir(2), open(2) with O_EXCL): a failed or cancelled export removes exactly these, never
// a folder or file that appeared meanwhile by other hands.
class Created
{
public:
    enum class Made
    {
        made,
        exists,
        failed
    };

    // The folder, after any of its parents that are missing.
    Made folder (const juce::File& folder)
    {
        // Collected from the innermost parent outwards and created in reverse. With only /a
        // present, a request for /a/b/c/d lists c, then b, and makes b, then c, then d.
        std::vector<juce::File> missing;

        for (auto parent = folder.getParentDirectory(); ! parent.exists() && parent != parent.getParentDirectory();
             parent = parent.getParentDirectory())
            missing.push_back (parent);

        // A parent that appeared in the meantime is accepted, and since this export did not make
        // it, it is not recorded for removal. Only the requested folder itself has to be new.
        for (auto it = missing.rbegin(); it != missing.rend(); ++it)
            if (make (*it) == Made::failed && ! it->isDirectory())
                return Made::failed;

        return make (folder);
    }

    // An empty file, later written through a stream; on failure, what the system said.
    bool file (const juce::File& file, juce::String& error)
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd < 0)
        {
            error = std::strerror (errno);
            return false;
        }

        ::close (fd);
        files.push_back (file);
        return true;
    }

    // Files first, then the folders from the innermost out; a folder that holds anything else stays.
    void removeAll()
    {
        for (auto it = files.rbegin(); it != files.rend(); ++it)
            ::unlink (it->getFullPathName().toRawUTF8());

        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            ::rmdir (it->getFullPathName().toRawUTF8());

        files.clear();
        folders.clear();
    }

private:
    Made make (const juce::File& folder)
    {
        if (::mkdir (folder.getFullPathName().toRawUTF8(), 0777) == 0)
        {
            folders.push_back (folder);
            return Made::made;
        }

        // mkdir reports EEXIST for anything under that name, so a plain file in the way also
        // counts as existing.
        return errno == EEXIST ? Made::exists : Made::failed;
    }

    std::vector<juce::File> folders, files;
};

Output failedWith (Output output, const juce::String& error)
{
    // Only the paths are cleared. count keeps the entries finished before the failure, so callers
    // can tell a failure by error, not by count.
    output.zip = juce::File();
    output.folder = juce::File();
    output.error = error;
    return output;
}
} // namespace

//==============================================================================
juce::String legalName (const juce::String& name, int maxBytes)
{
    auto legal = juce::File::createLegalFileName (withoutControlCharacters (name).trim()).trim();
    // The last trim is needed because the cut may leave a space at the end.
    return cutToBytes (legal, maxBytes).trim();
}

Plan plan (const Input& input)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto entries = openEntries (input, formats);
    // Stems that cannot be opened are missing from the count. The limits on entries and size are
    // not applied here, so a plan can describe a zip that build refuses.
    return { (int) entries.size(), zipSizeOf (entries) };
}

juce::String formatSize (juce::int64 bytes)
{
    return gigabytes (bytes) + " GB";
}

Output build (const Input& input, Progress progress)
{
    Output output;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto entries = openEntries (input, formats);

    if (entries.empty())
        return failedWith (output, "No stem was recorded.");

    if ((int) entries.size() > maxZipEntries)
        return failedWith (output, "There are too many stems for one zip (" + juce::String ((int) entries.size())
                                       + ", the limit is " + juce::String (maxZipEntries) + ").");

    auto size = zipSizeOf (entries);

    if (size > maxZipBytes)
        return failedWith (output, "The stems are too big to send at once (" + formatSize (size) + ", the limit is "
                                       + gigabytes (maxZipBytes) + " GB).");

    // Comes after the checks above, so a refused build leaves an earlier zip at this path
    // untouched.
    input.zip.deleteFile();
    auto zip = std::make_unique<ZipWriter> (input.zip, juce::Time::getCurrentTime());

    auto fail = [&] (const juce::String& error)
    {
        // The writer is destroyed before the file it writes to is deleted.
        zip.reset();
        input.zip.deleteFile();
        return failedWith (output, error);
    };

    if (! zip->openedOk())
        return fail ("Couldn't write the stems zip.");

    Writer writer (input.samples, entries.size(), std::move (progress));
    auto diskFull = "Couldn't write the stems zip (is the disk full?).";

    for (auto& entry : entries)
    {
        // The entry size fits 32 bits because the whole zip was checked against maxZipBytes.
        zip->beginEntry (entry.path, (juce::uint32) (wavHeaderBytes + entry.dataBytes));

        auto written = writer.write (entry, [&] (const void* data, size_t numBytes)
        {
            zip->write (data, numBytes);
            return ! zip->hasFailed();
        });

        if (written == Written::cancelled)
            return fail ("Cancelled.");

        zip->endEntry();

        // The second test catches an error that first shows in endEntry, after the sink accepted
        // every block.
        if (written == Written::sinkFailed || zip->hasFailed())
            return fail (diskFull);

        ++output.count;
    }

    if (! zip->finish())
        return fail (diskFull);

    zip.reset();
    output.zip = input.zip;
    return output;
}

Output exportToFolder (const Input& input, const juce::File& folder, Progress progress)
{
    Output output;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto entries = openEntries (input, formats);

    if (entries.empty())
        return failedWith (output, "No stem was recorded.");

    // Checked for all entries before anything is created. The limit applies to each file and not
    // to their sum: in stereo 715827875 frames still pass, about 4.1 hours at 48 kHz.
    for (auto& entry : entries)
        if (entry.dataBytes >= maxWavDataBytes)
            return failedWith (output, "The bounce is too long for a WAV file.");

    // The folder is new and everything in it is this export's own: a failure removes exactly that.
    Created created;

    auto fail = [&] (const juce::String& error)
    {
        created.removeAll();
        return failedWith (output, error);
    };

    switch (created.folder (folder))
    {
        case Created::Made::made:   break;
        case Created::Made::exists: return fail ("The folder " + folder.getFullPathName() + " already exists.");
        case Created::Made::failed: return fail ("Couldn't create the folder " + folder.getFullPathName() + ".");
    }

    Writer writer (input.samples, entries.size(), std::move (progress));

    for (auto& entry : entries)
    {
        auto written = Written::sinkFailed;
        bool flushedOk = false;
        const auto file = folder.getChildFile (entry.fileName);
        juce::String error;

        // A file that can't even be created is no full disk: say what the system said.
        if (! created.file (file, error))
            return fail ("Couldn't create " + entry.fileName + " (" + error + ").");

        {
            // Opens the empty file that was just created. The inner scope closes the stream before
            // the checks below may remove the file.
            juce::FileOutputStream stream (file, fileBufferBytes);

            if (! stream.openedOk())
                return fail ("Couldn't create " + entry.fileName + " (" + stream.getStatus().getErrorMessage() + ").");

            written = writer.write (entry, [&] (const void* data, size_t numBytes)
            {
                return stream.write (data, numBytes);
            });
            // Up to 16384 bytes can still sit in the stream's buffer after the last successful
            // write, so a full disk may only show at this flush.
            stream.flush();
            flushedOk = stream.getStatus().wasOk();
        }

        if (written == Written::cancelled)
            return fail ("Cancelled.");

        if (written != Written::complete || ! flushedOk)
            return fail ("Couldn't write " + entry.fileName + " (is the disk full?).");

        ++output.count;
    }

    output.folder = folder;
    return output;
}
} // namespace StemsPackager
