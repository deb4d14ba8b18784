/*
 * Writes small WAV stems whose samples can be computed from stem, frame and channel, packages them
 * as a zip or a folder, and compares what comes out with the same formula. Zips are also read by
 * outside tools, so a mistake shared by the packager and these helpers would still show. The other
 * tests cover planned sizes, names, progress, and what remains on disk after a refusal, a cancel
 * or a failed write. Both outputs take the same input, which is why many tests run build and
 * exportToFolder one after the other.
 */
#include "engine/StemsPackager.h"
#include "StemsPackagerTestFiles.h"
#include "support/Isolation.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
using StemsPackager::Input;
using StemsPackager::Stem;

// A stem with this start is laid at the beginning of the bounce, as the case without a known start
// below checks.
constexpr auto none = StemsPackager::noTimelineStart;

// Every sample of stem k distinct and spread over the whole signed 24-bit range.
int sampleOf (int k, juce::int64 frame, int channel)
{
    // 7919 is odd, so within one channel no value repeats for 16777216 frames, and a shift by even
    // one frame is noticed. The other two factors set channels and stems apart, so swapped ones
    // are noticed too. The remainder is 0 to 16777215, and subtracting 8388608 centres it: frame 0
    // of stem 0 is -8388608 on the left and -8283879 on the right.
    auto v = (frame * 7919 + channel * 104729 + k * 15485863) % 16777216;
    return (int) v - 8388608;
}

class StemsPackagerTest : public IsolatedTest
{
protected:
    juce::File stemsFolder() const { return captures().getChildFile ("Stems 1f2e"); }

    // `k` picks both the file name and the sample pattern, so stems used together in a test need
    // different numbers; a second one with the same `k` overwrites the first one's file.
    Stem stem (int k, const juce::String& name, juce::int64 frames, int channels = 2, juce::int64 start = none)
    {
        auto wav = stemsFolder().getChildFile ("slot-" + juce::String (k) + ".wav");
        PackagerFiles::write24 (wav, channels, 48000, frames, [k] (juce::int64 f, int c) { return sampleOf (k, f, c); });
        return { wav, name, start, {} };
    }

    // `name` goes into the zip's path as it is, so a test with a name the file system would refuse
    // has to set `in.zip` itself afterwards.
    Input input (std::vector<Stem> stems, juce::int64 samples, const juce::String& name = "Song 3")
    {
        Input in;
        in.stems = std::move (stems);
        in.samples = samples;
        in.name = name;
        in.zip = stemsFolder().getChildFile (name + ".zip");
        return in;
    }

    // Builds the zip, checks it with Python and returns the extracted folder (or an invalid file).
    juce::File buildAndExtract (const Input& in, juce::String* listing = nullptr)
    {
        auto output = StemsPackager::build (in, {});
        EXPECT_EQ (output.error, "");
        EXPECT_EQ (output.zip, in.zip);
        auto folder = root.getChildFile ("extracted");
        // Some tests extract more than once, and files left from an earlier round could hide an
        // entry missing from this one.
        folder.deleteRecursively();
        auto lines = PackagerFiles::extractWithPython (in.zip, folder);
        EXPECT_FALSE (lines.startsWith ("error")) << lines;

        if (listing != nullptr)
            *listing = lines;

        return folder;
    }

    // Output frame d must hold stem frame source (d), or silence where that is -1.
    static void expectFrames (const PackagerFiles::Wav& wav, int k, juce::int64 frames, int channels,
                              const std::function<juce::int64 (juce::int64)>& source)
    {
        // A fatal assertion leaves only this helper, not the test that called it. The format is
        // checked first, because the sample loop relies on the frame and channel counts.
        ASSERT_TRUE (wav.valid);
        ASSERT_EQ (wav.frames, frames);
        ASSERT_EQ (wav.channels, channels);
        ASSERT_EQ (wav.rate, 48000);

        for (juce::int64 d = 0; d < frames; ++d)
        {
            auto s = source (d);

            for (int c = 0; c < channels; ++c)
            {
                auto expected = s < 0 ? 0 : sampleOf (k, s, c);

                // Stops at the first wrong sample, since a shift by one frame would otherwise
                // report hundreds of thousands of them.
                if (wav.at (d, c) != expected)
                    FAIL() << "frame " << d << " channel " << c << ": " << wav.at (d, c) << ", expected " << expected;
            }
        }
    }
};
} // namespace

TEST_F (StemsPackagerTest, SongThreeZipHasTheExactSizeAndEveryCheckerAcceptsIt)
{
    auto in = input ({ stem (0, "Bass", 480000), stem (1, "Drums", 480000) }, 480000);

    auto planned = StemsPackager::plan (in);
    EXPECT_EQ (planned.count, 2);
    // Each entry is a 44-byte WAV header plus 480000 × 6 = 2880000 bytes of audio. The zip adds 30
    // + 46 bytes of headers for each entry, its name twice (15 and 16 bytes here) and 22 bytes at
    // the end: 5760000 + 2 × 120 + 2 × 31 + 22 = 5760324.
    EXPECT_EQ (planned.bytes, 5760324);

    juce::String listing;
    auto folder = buildAndExtract (in, &listing);
    EXPECT_EQ (in.zip.getSize(), 5760324);
    // 0x800 is the zip flag that marks an entry's name as UTF-8.
    EXPECT_EQ (listing, "Song 3/Bass.wav|2880044|0x800|0\nSong 3/Drums.wav|2880044|0x800|0");

    auto unzip = TestSupport::run ({ "unzip", "-t", in.zip.getFullPathName() });
    EXPECT_EQ (unzip.exitCode, 0) << unzip.output;
    EXPECT_TRUE (unzip.output.contains ("No errors detected")) << unzip.output;

    auto info = TestSupport::run ({ "zipinfo", "-v", in.zip.getFullPathName() });
    EXPECT_EQ (info.exitCode, 0) << info.output;
    auto lines = juce::StringArray::fromLines (info.output);
    int methods = 0, stored = 0;

    for (auto& line : lines)
    {
        // Counts the method lines as well as the stored ones, so a change in the wording of
        // zipinfo's output fails here instead of passing with nothing compared.
        methods += line.contains ("compression method:") ? 1 : 0;
        stored += line.contains ("compression method:") && line.endsWith ("none (stored)") ? 1 : 0;
    }

    EXPECT_EQ (methods, 2) << info.output;
    EXPECT_EQ (stored, 2) << info.output;
    EXPECT_TRUE (info.output.contains ("Song 3/Drums.wav")) << info.output;

    auto crcs = PackagerFiles::crcsWithPython (in.zip);
    EXPECT_EQ (crcs.size(), 2);

    // A zip keeps each CRC in two places, and readers differ in which one they use, so both must
    // agree with the data.
    for (auto& line : crcs)
    {
        auto parts = juce::StringArray::fromTokens (line, " ", "");
        ASSERT_EQ (parts.size(), 3) << line;
        EXPECT_EQ (parts[0], parts[1]) << "local and central CRC differ: " << line;
        EXPECT_EQ (parts[1], parts[2]) << "CRC does not match the data: " << line;
    }

    // 24-bit stems come out bit for bit.
    expectFrames (PackagerFiles::read (folder.getChildFile ("Song 3/Bass.wav")), 0, 480000, 2, [] (auto d) { return d; });
    expectFrames (PackagerFiles::read (folder.getChildFile ("Song 3/Drums.wav")), 1, 480000, 2, [] (auto d) { return d; });
    EXPECT_EQ (TestSupport::soxi (folder.getChildFile ("Song 3/Bass.wav"), "-b"), "24");
}

TEST_F (StemsPackagerTest, StemsAreLaidOnTheBouncesTimelineByTheirStarts)
{
    struct Case
    {
        const char* what;
        juce::int64 stemStart;
        juce::int64 stemFrames;
        // Positive when the stem starts late: with 48000, output frames 0 to 47999 are silent and
        // frame 48000 holds stem frame 0. With -48000, output frame 0 already holds stem frame
        // 48000.
        juce::int64 offset; // output frame d holds stem frame d - offset
    };

    const juce::int64 bounceStart = 1000000, samples = 96000;
    const Case cases[] = {
        { "starts one second after the bounce", bounceStart + 48000, 96000, 48000 },
        { "starts one second before the bounce", bounceStart - 48000, 200000, -48000 },
        { "shorter than the bounce", bounceStart, 30000, 0 },
        { "longer than the bounce", bounceStart, 150000, 0 },
        { "without a known start", none, 50000, 0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto in = input ({ stem (3, "Keys", c.stemFrames, 2, c.stemStart) }, samples);
        in.timelineStart = bounceStart;
        auto source = [&] (juce::int64 d)
        {
            auto s = d - c.offset;
            return s >= 0 && s < c.stemFrames ? s : -1;
        };

        auto folder = buildAndExtract (in);
        expectFrames (PackagerFiles::read (folder.getChildFile ("Song 3/Keys.wav")), 3, samples, 2, source);

        // Each case exports into a folder of its own, because an export refuses one that already
        // exists.
        auto exported = root.getChildFile ("export").getChildFile (c.what);
        auto output = StemsPackager::exportToFolder (in, exported, {});
        EXPECT_EQ (output.error, "");
        EXPECT_EQ (output.folder, exported);
        EXPECT_EQ (output.count, 1);
        expectFrames (PackagerFiles::read (exported.getChildFile ("Keys.wav")), 3, samples, 2, source);
    }
}

TEST_F (StemsPackagerTest, EachRunOfABounceWithAJumpTakesTheStemAudioOfTheSameTimelineRange)
{
    // The bounce plays 100000..105000, then jumps to 200000..205000.
    auto in = input ({}, 10000);
    in.timelineStart = 100000;
    // Each pair gives the first frame of a run and its timeline position: output frames 0 to 4999
    // are timeline 100000 to 104999, and frame 5000 is timeline 200000.
    in.timeline = { { 0, 100000 }, { 5000, 200000 } };

    // Recorded across the same jump, starting 1000 frames earlier.
    auto acrossJump = stem (0, "Across", 12000);
    acrossJump.timeline = { { 0, 99000 }, { 6000, 200000 } };
    // Started 500 frames into the bounce and never jumped: nothing of it sounds after the jump.
    auto noJump = stem (1, "Straight", 12000);
    noJump.timeline = { { 0, 100500 } };
    in.stems = { acrossJump, noJump };

    auto folder = buildAndExtract (in);
    // Output frame 0 is timeline 100000, which is frame 1000 of a stem begun at 99000. After the
    // jump, output frame 5000 is timeline 200000, where this stem's second run begins at its frame
    // 6000.
    expectFrames (PackagerFiles::read (folder.getChildFile ("Song 3/Across.wav")), 0, 10000, 2,
                  [] (juce::int64 d) { return d < 5000 ? d + 1000 : 6000 + (d - 5000); });
    // Timeline 200000 would be frame 99500 of this stem, far beyond its 12000 frames, so its
    // remaining audio must not run on past the jump.
    expectFrames (PackagerFiles::read (folder.getChildFile ("Song 3/Straight.wav")), 1, 10000, 2,
                  [] (juce::int64 d) { return d >= 500 && d < 5000 ? d - 500 : -1; });
}

TEST_F (StemsPackagerTest, NamesAreLegalUniqueIgnoringCaseAndKeptInUtf8)
{
    // Two of the eight stems cannot be read, one with no file and one that is no WAV. They are
    // left out without an error, and the plan must already count six.
    auto missing = stem (9, "Missing", 10);
    missing.wav = stemsFolder().getChildFile ("nothing here.wav");
    auto notAudio = stem (8, "Text", 10);
    notAudio.wav.replaceWithText ("not a wav file");

    auto in = input ({ stem (0, "Bass", 100), stem (1, "bass", 100), stem (2, "", 100), stem (3, "Kick/Snare: 1", 100),
                       missing, stem (4, juce::String::fromUTF8 ("  Gr\xc3\xb6\xc3\x9f" "e \xf0\x9f\x8e\xb8 "), 100),
                       notAudio, stem (5, "BASS", 100) },
                     100, "..");

    EXPECT_EQ (StemsPackager::plan (in).count, 6);

    juce::String listing;
    auto folder = buildAndExtract (in, &listing);
    auto names = juce::StringArray::fromLines (listing);

    for (auto& n : names)
        n = n.upToFirstOccurrenceOf ("|", false, false);

    // Numbers are given in stem order and compare names without case, so "bass" becomes "bass 2"
    // and the later "BASS" becomes "BASS 3", each in its own spelling. An empty name turns into
    // "Stem" and the package name ".." into "Stems".
    EXPECT_EQ (names.joinIntoString (","),
               juce::String::fromUTF8 ("Stems/Bass.wav,Stems/bass 2.wav,Stems/Stem.wav,Stems/KickSnare 1.wav,"
                                       "Stems/Gr\xc3\xb6\xc3\x9f" "e \xf0\x9f\x8e\xb8.wav,Stems/BASS 3.wav"));
    EXPECT_TRUE (PackagerFiles::read (folder.getChildFile (juce::String::fromUTF8 ("Stems/Gr\xc3\xb6\xc3\x9f" "e \xf0\x9f\x8e\xb8.wav"))).valid);
    // Had ".." been kept as the folder name, the entry would have landed here, one level above the
    // extraction folder.
    EXPECT_FALSE (root.getChildFile ("Bass.wav").exists());
    EXPECT_EQ (TestSupport::run ({ "unzip", "-tq", in.zip.getFullPathName() }).exitCode, 0);
}

TEST_F (StemsPackagerTest, ChannelsAndSampleFormatsOfTheStems)
{
    auto mono = stem (0, "Mono", 1000, 1);
    auto quad = stem (1, "Quad", 1000, 4);

    // Floating-point samples: clamped, scaled by 8388607 and rounded to the nearest, ties to even.
    const std::vector<std::pair<float, int>> floats = {
        { 0.0f, 0 },        { 0.5f, 4194304 },  { -0.5f, -4194304 }, { 0.25f, 2097152 }, { 1.0f, 8388607 },
        { -1.0f, -8388607 }, { 1.5f, 8388607 }, { -2.0f, -8388607 }, { 1.0e-7f, 1 },     { -1.0e-7f, -1 },
    };
    auto floatWav = stemsFolder().getChildFile ("slot-2.wav");
    PackagerFiles::writeFloat (floatWav, 1, 48000, (juce::int64) floats.size(),
                               [&] (juce::int64 f, int) { return floats[(size_t) f].first; });

    // A stem cut short on disk (its header promises 1000 frames, 300 arrived) reads as silence after
    // what is there.
    auto cut = stem (3, "Cut", 1000, 2);
    // Keeps the 44-byte header and 300 stereo frames of 6 bytes, while the header goes on
    // promising 1000.
    ASSERT_EQ (::truncate (cut.wav.getFullPathName().toRawUTF8(), 44 + 300 * 6), 0);

    auto in = input ({ mono, quad, { floatWav, "Float", none, {} }, cut }, 1000);
    auto folder = buildAndExtract (in);
    expectFrames (PackagerFiles::read (folder.getChildFile ("Song 3/Cut.wav")), 3, 1000, 2,
                  [] (juce::int64 d) { return d < 300 ? d : -1; });

    expectFrames (PackagerFiles::read (folder.getChildFile ("Song 3/Mono.wav")), 0, 1000, 1, [] (auto d) { return d; });
    // Only the first two of the four channels are kept; mono stays mono.
    expectFrames (PackagerFiles::read (folder.getChildFile ("Song 3/Quad.wav")), 1, 1000, 2, [] (auto d) { return d; });

    auto floatOut = PackagerFiles::read (folder.getChildFile ("Song 3/Float.wav"));
    ASSERT_TRUE (floatOut.valid);
    ASSERT_EQ (floatOut.channels, 1);

    // 0.5 × 8388607 is 4194303.5, a tie that goes to the even 4194304, and 1.0e-7 gives about
    // 0.84, which rounds to 1. Full scale is the same both ways, so -1.0 gives -8388607 and not
    // the lowest 24-bit value.
    for (size_t i = 0; i < floats.size(); ++i)
        EXPECT_EQ (floatOut.at ((juce::int64) i, 0), floats[i].second) << "float " << floats[i].first;

    EXPECT_EQ (floatOut.at ((juce::int64) floats.size(), 0), 0);
}

TEST_F (StemsPackagerTest, ProgressCoversEveryBlockOfEveryEntryAndAnEmptyBounceGivesHeadersOnly)
{
    auto in = input ({ stem (0, "A", 200000), stem (1, "B", 10) }, 150000);
    std::vector<double> seen;
    auto output = StemsPackager::build (in, [&] (double p) { seen.push_back (p); return true; });
    EXPECT_EQ (output.error, "");
    // Blocks are counted over the bounce's 150000 frames, not the stem's own length, so the stem
    // of 10 frames takes three as well.
    ASSERT_EQ (seen.size(), 6u); // 3 blocks of 65,536 frames for each of the two stems
    EXPECT_TRUE (std::is_sorted (seen.begin(), seen.end()));
    EXPECT_DOUBLE_EQ (seen.back(), 1.0);

    auto empty = input ({ stem (0, "A", 100) }, 0);
    auto folder = buildAndExtract (empty);
    // With no audio, what remains is the 22-byte end record, 30 + 46 bytes of zip headers, the
    // 44-byte WAV header and the 12-byte name twice, 166 bytes in all.
    EXPECT_EQ (empty.zip.getSize(), 22 + 120 + 2 * (juce::int64) juce::String ("Song 3/A.wav").length());
    auto wav = PackagerFiles::read (folder.getChildFile ("Song 3/A.wav"));
    EXPECT_TRUE (wav.valid);
    EXPECT_EQ (wav.frames, 0);
}

TEST_F (StemsPackagerTest, SizesAreShownInGigabytesAndTheLimitIsCheckedBeforeWriting)
{
    EXPECT_EQ (StemsPackager::formatSize (1234567890), "1.2 GB");
    EXPECT_EQ (StemsPackager::formatSize (4000000001), "4.0 GB");
    EXPECT_EQ (StemsPackager::formatSize (0), "0.0 GB");

    // One mono stem "AB" in package "P": 22 + 120 + 2 × 8 + 3 × 1,333,333,281 = 4,000,000,001 bytes.
    auto in = input ({ stem (0, "AB", 10, 1) }, 1333333281, "P");
    // The size follows from the bounce's length, not the stem's, so a stem of 10 frames on disk is
    // enough to reach the limit without writing gigabytes.
    EXPECT_EQ (StemsPackager::plan (in).bytes, 4000000001);

    auto output = StemsPackager::build (in, {});
    EXPECT_EQ (output.error, "The stems are too big to send at once (4.0 GB, the limit is 4.0 GB).");
    EXPECT_FALSE (in.zip.exists());
    EXPECT_EQ (output.zip, juce::File());

    // As separate files the same stem fits; 2^32 - 44 data bytes would not.
    auto tooLong = input ({ stem (0, "AB", 10, 1) }, 1431655751, "P");
    auto folder = root.getChildFile ("export");
    EXPECT_EQ (StemsPackager::exportToFolder (tooLong, folder, {}).error, "The bounce is too long for a WAV file.");
    EXPECT_FALSE (folder.exists());
}

TEST_F (StemsPackagerTest, NothingToPackageCreatesNothing)
{
    auto missing = stem (0, "Gone", 10);
    missing.wav.deleteFile();

    // A listed stem whose file is gone counts the same as no stem at all.
    for (auto& in : { input ({}, 48000), input ({ missing }, 48000) })
    {
        auto folder = root.getChildFile ("export");
        EXPECT_EQ (StemsPackager::build (in, {}).error, "No stem was recorded.");
        EXPECT_FALSE (in.zip.exists());
        EXPECT_EQ (StemsPackager::exportToFolder (in, folder, {}).error, "No stem was recorded.");
        EXPECT_FALSE (folder.exists());
    }
}

TEST_F (StemsPackagerTest, CancellingLeavesNoZipAndNoFolder)
{
    auto in = input ({ stem (0, "A", 100000), stem (1, "B", 100000) }, 100000);
    // Once a build has begun, the older zip at that path is given up: a cancel leaves neither the
    // old file nor a partial new one.
    in.zip.replaceWithText ("an older zip");

    auto built = StemsPackager::build (in, [] (double) { return false; });
    EXPECT_EQ (built.error, "Cancelled.");
    EXPECT_EQ (built.count, 0);
    EXPECT_FALSE (in.zip.exists());

    auto folder = root.getChildFile ("Saved stems");
    int calls = 0;
    // The first two calls let the export go on and the third stops it, so the cancel also has to
    // clear away what was written before it.
    auto exported = StemsPackager::exportToFolder (in, folder, [&] (double) { return ++calls < 3; });
    EXPECT_EQ (exported.error, "Cancelled.");
    EXPECT_FALSE (folder.exists());

    // A build after the cancel replaces nothing of the stems and works as usual.
    EXPECT_EQ (StemsPackager::build (in, {}).count, 2);
    EXPECT_TRUE (in.stems[0].wav.existsAsFile());
}

TEST_F (StemsPackagerTest, ExportRefusesAFolderThatAlreadyExistsAndKeepsItsFiles)
{
    auto in = input ({ stem (0, "A", 1000) }, 1000);
    auto folder = root.getChildFile ("Mine");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("keep.txt").replaceWithText ("the user's"));

    auto output = StemsPackager::exportToFolder (in, folder, {});
    EXPECT_EQ (output.error, "The folder " + folder.getFullPathName() + " already exists.");
    EXPECT_EQ (output.folder, juce::File());
    EXPECT_TRUE (folder.getChildFile ("keep.txt").existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("A.wav").exists());
}

// A failed or cancelled export removes what it made and nothing else: a file that another program
// put into the new folder meanwhile stays, with the folder around it; folders it made above its
// own go with it.
TEST_F (StemsPackagerTest, ExportRemovesOnlyWhatItMade)
{
    auto in = input ({ stem (0, "A", 100000), stem (1, "B", 100000) }, 100000);
    auto folder = root.getChildFile ("Chosen").getChildFile ("Song 3 stems");
    ASSERT_TRUE (folder.getParentDirectory().createDirectory());

    // The callback runs in the middle of the export, which lets it play the other program that
    // drops a file into the new folder.
    auto cancelled = StemsPackager::exportToFolder (in, folder, [&] (double)
    {
        folder.getChildFile ("theirs.txt").replaceWithText ("someone else's");
        return false;
    });
    EXPECT_EQ (cancelled.error, "Cancelled.");
    EXPECT_TRUE (folder.getChildFile ("theirs.txt").existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("A.wav").exists());
    EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);

    // Into a folder under two that do not exist yet: all three go on a cancel; the chosen folder stays.
    auto deep = root.getChildFile ("Chosen").getChildFile ("new").getChildFile ("newer").getChildFile ("Stems");
    auto deepCancelled = StemsPackager::exportToFolder (in, deep, [] (double) { return false; });
    EXPECT_EQ (deepCancelled.error, "Cancelled.");
    EXPECT_FALSE (root.getChildFile ("Chosen").getChildFile ("new").exists());
    EXPECT_TRUE (root.getChildFile ("Chosen").isDirectory());

    // The same path works now only because the cancel removed the folder; had it stayed, this
    // export would be refused.
    auto written = StemsPackager::exportToFolder (in, deep, {});
    EXPECT_EQ (written.error, "");
    EXPECT_EQ (written.count, 2);
    EXPECT_TRUE (deep.getChildFile ("B.wav").existsAsFile());
}

TEST_F (StemsPackagerTest, AFullDiskGivesAClearErrorAndLeavesNothingHalfWritten)
{
    auto in = input ({ stem (0, "Bass", 480000), stem (1, "Drums", 480000) }, 480000);
    auto folder = root.getChildFile ("Saved stems");

    // Writes past 1 MB fail as they would on a full disk (EFBIG instead of ENOSPC).
    auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit previous {};
    ::getrlimit (RLIMIT_FSIZE, &previous);
    // Only the soft limit is lowered, so it can be raised again afterwards. The stems, almost 3 MB
    // each, have to be written before this point.
    rlimit limited = previous;
    limited.rlim_cur = 1 << 20;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);

    auto built = StemsPackager::build (in, {});
    auto exported = StemsPackager::exportToFolder (in, folder, {});

    ::setrlimit (RLIMIT_FSIZE, &previous);
    // Limit and handler apply to the whole process, so both are put back before the results are
    // checked.
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_EQ (built.error, "Couldn't write the stems zip (is the disk full?).");
    EXPECT_EQ (built.zip, juce::File());
    EXPECT_FALSE (in.zip.exists());
    EXPECT_EQ (exported.error, "Couldn't write Bass.wav (is the disk full?).");
    EXPECT_FALSE (folder.exists());

    // The stems themselves are untouched.
    EXPECT_EQ (in.stems[0].wav.getSize(), 44 + 480000 * 6);
}

TEST_F (StemsPackagerTest, AZipThatCannotBeCreatedIsReported)
{
    auto in = input ({ stem (0, "A", 100) }, 100);
    // The packager does not create missing parent folders for a zip, and the message leaves out
    // the disk-full hint because the file was never opened.
    in.zip = root.getChildFile ("no such folder").getChildFile ("stems.zip");
    auto output = StemsPackager::build (in, {});
    EXPECT_EQ (output.error, "Couldn't write the stems zip.");
    EXPECT_FALSE (in.zip.exists());
}

// Stem and package names come from the DAW's tracks and the user's titles: control characters go,
// and names are cut (at a character boundary) to fit the 255 bytes of a file name with room for a
// number and ".wav", so a long name is no "is the disk full?".
TEST_F (StemsPackagerTest, NamesLoseControlCharactersAndAreCutToFitAFileName)
{
    const auto note = juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5");   // 4 bytes of UTF-8
    const auto longName = juce::String::repeatedString (note, 100);  // 400 bytes, 100 characters

    EXPECT_EQ (StemsPackager::legalName ("Ba\x01ss\tline\x7f\n"), "Bassline");
    // Fifty notes of 4 bytes fill the 200 exactly. With an "x" in front, 49 notes make 197 bytes
    // and a fiftieth would make 201, so the cut falls before it.
    EXPECT_EQ (StemsPackager::legalName (longName).getNumBytesAsUTF8(), 200u);
    EXPECT_EQ (StemsPackager::legalName ("x" + longName).getNumBytesAsUTF8(), 197u) << "never half a character";
    EXPECT_EQ (StemsPackager::legalName ("\x01\x02 "), "");

    // Both long names are cut to the same 200 bytes, so the second also needs a number; with "
    // 2.wav" it has 206 bytes. In the third, only the control characters go, and the harmless
    // "[31m" stays.
    auto in = input ({ stem (0, longName, 100), stem (1, longName, 100), stem (2, "Lead\x07\x1b[31m", 100) }, 100, "Song\r\n" + longName);
    in.zip = stemsFolder().getChildFile (StemsPackager::legalName (in.name) + ".zip"); // as the controller names it
    auto folder = buildAndExtract (in);
    juce::StringArray written;

    for (auto& f : folder.findChildFiles (juce::File::findFiles, true, "*"))
        written.add (f.getRelativePathFrom (folder));

    written.sort (false);
    ASSERT_EQ (written.size(), 3) << written.joinIntoString ("\n");

    for (auto& path : written)
    {
        // The limit holds for each part of a path, so the package folder and the file name are
        // measured separately.
        for (auto& part : juce::StringArray::fromTokens (path, "/", ""))
        {
            EXPECT_LE (part.getNumBytesAsUTF8(), 255u) << part;
            EXPECT_FALSE (part.containsAnyOf ("\x01\x07\x1b\r\n")) << part;
        }
    }

    EXPECT_TRUE (written.contains (StemsPackager::legalName ("Song\r\n" + longName) + "/Lead[31m.wav")) << written.joinIntoString ("\n");

    // Exported to a folder, the same names make files the system accepts.
    auto exported = StemsPackager::exportToFolder (in, root.getChildFile ("Saved"), {});
    EXPECT_EQ (exported.error, "");
    EXPECT_EQ (exported.count, 3);
}
