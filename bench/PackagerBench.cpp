// Packaging eight stereo 24-bit stems of five minutes into the stored stems zip, against `zip -0`
// of the same WAV files: the stems are laid out, converted, packed, checksummed and written, where
// zip only copies and checksums. Both run on a warm page cache; the best of three runs counts.
#include "BenchSupport.h"
#include "engine/StemsPackager.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int numStems = 8;
constexpr int rate = 48000;
// Five minutes at 48 kHz: 14,400,000 frames in each stem.
constexpr juce::int64 frames = (juce::int64) rate * 300;
constexpr int runs = 3;

// Stores the low n bytes of v, least significant first, as WAV headers need: 48000 (0xBB80) with n
// = 4 becomes 80 BB 00 00. n may be 4 at most, the width of v.
void putLE (juce::uint8* p, juce::uint32 v, int n)
{
    for (int i = 0; i < n; ++i)
        p[i] = (juce::uint8) (v >> (8 * i));
}

// Writes a plain 44-byte PCM WAV header by hand and then the samples. False when the file can't be
// opened or the stream reports a failed write.
bool writeStem (const juce::File& file, int index)
{
    juce::FileOutputStream out (file, 1 << 20);
    if (! out.openedOk())
        return false;

    // A frame is 2 channels of 3 bytes, so the data takes 86,400,000 bytes, well inside the
    // header's 32-bit size fields.
    const juce::uint32 dataBytes = (juce::uint32) (frames * 6);
    juce::uint8 header[44] = {};
    std::memcpy (header, "RIFF", 4);
    // The RIFF size counts what follows its own first 8 bytes: the other 36 header bytes and the
    // data.
    putLE (header + 4, 36 + dataBytes, 4);
    std::memcpy (header + 8, "WAVEfmt ", 8);
    // The format chunk: 16 bytes long, PCM, 2 channels, the rate, 288,000 bytes a second, 6 bytes
    // a frame, 24 bits a sample. The rate, frame size and depth must agree with one another.
    putLE (header + 16, 16, 4);
    putLE (header + 20, 1, 2);
    putLE (header + 22, 2, 2);
    putLE (header + 24, rate, 4);
    putLE (header + 28, rate * 6, 4);
    putLE (header + 32, 6, 2);
    putLE (header + 34, 24, 2);
    std::memcpy (header + 36, "data", 4);
    putLE (header + 40, dataBytes, 4);
    out.write (header, sizeof (header));

    // Noise, one block of it repeated: the content doesn't matter to a stored zip.
    std::vector<juce::uint8> block (65536 * 6);
    // Seeded by the index: the stems differ from each other but are the same at every launch.
    juce::Random random (index + 1);

    for (auto& b : block)
        b = (juce::uint8) random.nextInt (256);

    // 219 full blocks cover 14,352,384 frames; the last write is cut to the remaining 47,616.
    for (juce::int64 f = 0; f < frames; f += 65536)
        out.write (block.data(), (size_t) juce::jmin ((juce::int64) 65536, frames - f) * 6);

    return out.getStatus().wasOk();
}

double ourPackaging (const StemsPackager::Input& input)
{
    auto start = Clock::now();
    auto output = StemsPackager::build (input, {});
    auto elapsed = std::chrono::duration<double> (Clock::now() - start).count();

    if (output.error.isNotEmpty())
        std::fprintf (stderr, "packager failed: %s\n", output.error.toRawUTF8());

    return elapsed;
}

double zipStored (const juce::File& folder, const juce::File& zip)
{
    // zip updates an archive that already exists, so the old one goes first and each run builds a
    // new file. The deletion is outside the timed command.
    zip.deleteFile();
    juce::StringArray command { "zip", "-0", "-q", "-j", zip.getFullPathName() };

    // The names must match those main() gives the stems.
    for (int i = 0; i < numStems; ++i)
        command.add (folder.getChildFile ("slot-" + juce::String (i) + ".wav").getFullPathName());

    return timeCommand (command);
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI framework;
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("velmora-packager-bench", {});
    folder.createDirectory();

    StemsPackager::Input input;
    input.samples = frames;
    input.name = "Bench stems";
    input.zip = folder.getChildFile ("ours.zip");

    for (int i = 0; i < numStems; ++i)
    {
        auto wav = folder.getChildFile ("slot-" + juce::String (i) + ".wav");

        if (! writeStem (wav, i))
        {
            std::fprintf (stderr, "couldn't write the stems in %s\n", folder.getFullPathName().toRawUTF8());
            folder.deleteRecursively();
            return 1;
        }

        // The files count from 0, the shown names from 1.
        input.stems.push_back ({ wav, "Stem " + juce::String (i + 1), StemsPackager::noTimelineStart, {} });
    }

    auto peer = folder.getChildFile ("peer.zip");
    zipStored (folder, peer); // warms the page cache for both
    double ours = 1.0e9, theirs = 1.0e9;

    for (int run = 0; run < runs; ++run)
    {
        ours = juce::jmin (ours, ourPackaging (input));
        // Removed outside the timing, so that every run of ours also starts without an output
        // file.
        input.zip.deleteFile();
        auto t = zipStored (folder, peer);
        theirs = t > 0.0 ? juce::jmin (theirs, t) : theirs;
    }

    folder.deleteRecursively();
    // This ratio is one of times, so lower is better: 1.2 s against 1.0 s gives 1.20x, just at the
    // goal.
    std::printf ("stems zip, 8 stereo 24-bit stems of 5 min: ours %.2f s, zip -0 %.2f s, ratio %.2fx (goal <= 1.2x)\n",
                 ours, theirs, ours / theirs);
    return 0;
}
