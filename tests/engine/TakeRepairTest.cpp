#include "engine/TakeRepair.h"
#include "engine/WavLayout.h"
#include "platform/FileHandle.h"
#include "support/Isolation.h"
#include "TakeFiles.h"

#include <gtest/gtest.h>

namespace
{
constexpr float lsb = 1.0f / 8388608.0f;

class TakeRepairTest : public IsolatedTest
{
protected:
    void TearDown() override
    {
        TakeRepair::beforeResizeForTesting = nullptr;
        IsolatedTest::TearDown();
    }
};

using TakeFiles::declare;
} // namespace

// A DAW killed mid-take leaves a file whose header says what it said at its last update (or
// nothing), and possibly half a frame at the end; a full disk can leave a header that says more.
TEST_F (TakeRepairTest, ATakeCutShortIsRepairedToEveryWholeFrame)
{
    struct Case
    {
        const char* name;
        juce::int64 declaredFrames;
        int extraBytes;   // a partial frame at the end
    };

    const Case cases[] = {
        { "header of an earlier update", 2000, 4 },
        { "header still at zero frames", 0, 0 },
        { "header says more than the file holds", 30000, 0 },
    };

    for (const auto& c : cases)
    {
        auto take = TakeFiles::write (root.getChildFile ("Velmora Bounce crash.wav"), 2, 10000);
        const auto original = TestSupport::decodeWithSox (take);
        const auto size = take.getSize();
        declare (take, c.declaredFrames * 6);

        if (c.extraBytes > 0)
        {
            juce::FileOutputStream out (take);
            out.write ("\x01\x02\x03\x04", (size_t) c.extraBytes);
        }

        EXPECT_EQ (TakeRepair::repair (take), TakeRepair::Outcome::repaired) << c.name;
        EXPECT_EQ (take.getSize(), size) << c.name;
        EXPECT_EQ (TestSupport::soxi (take, "-s"), "10000") << c.name;

        const auto decoded = TestSupport::decodeWithSox (take);
        ASSERT_EQ (decoded.frames, original.frames) << c.name;

        for (size_t i = 0; i < decoded.samples.size(); ++i)
            ASSERT_NEAR (decoded.samples[i], original.samples[i], lsb * 0.5f) << c.name << ", sample " << i;

        EXPECT_EQ (TakeRepair::repair (take), TakeRepair::Outcome::intact) << c.name;
    }
}

TEST_F (TakeRepairTest, WhatIsNotABrokenTakeIsLeftAlone)
{
    auto intact = TakeFiles::write (root.getChildFile ("intact.wav"), 1, 1001);   // odd size, with its pad byte
    const auto intactBytes = TakeFiles::bytesOf (intact);
    EXPECT_EQ (TakeRepair::repair (intact), TakeRepair::Outcome::intact);
    EXPECT_TRUE (TakeFiles::bytesOf (intact) == intactBytes);

    auto notWave = root.getChildFile ("not.wav");
    notWave.replaceWithText ("RIFF....AVI LIST and more");
    EXPECT_EQ (TakeRepair::repair (notWave), TakeRepair::Outcome::unusable);
    EXPECT_EQ (notWave.loadFileAsString(), "RIFF....AVI LIST and more");

    // A take that a writer holds (its capture engine locks it while it writes) is not touched.
    auto written = TakeFiles::write (root.getChildFile ("written.wav"), 2, 1000);
    declare (written, 0);
    const auto writtenBytes = TakeFiles::bytesOf (written);
    auto writer = FileHandle::openExisting (written.getFullPathName().toStdString());
    ASSERT_TRUE (writer.tryLock());
    EXPECT_EQ (TakeRepair::repair (written), TakeRepair::Outcome::busy);
    EXPECT_TRUE (TakeFiles::bytesOf (written) == writtenBytes);
    writer.close();
    EXPECT_EQ (TakeRepair::repair (written), TakeRepair::Outcome::repaired);
}

// A take that passed 4 GiB before its header's last update said so: RIFF cannot say its size, so
// it becomes RF64, as the writer would have made it. A sparse file stands in for the take.
TEST_F (TakeRepairTest, ACrashedTakePastFourGigabytesBecomesRf64)
{
    const auto frames = TakeFiles::fourGiB / 6 + 1000;
    auto take = TakeFiles::sparse (root.getChildFile ("Velmora Bounce big.wav"), 2, frames, false, 48000);
    const auto size = take.getSize();
    ASSERT_FALSE (WavLayout::read (take).rf64);

    EXPECT_EQ (TakeRepair::repair (take), TakeRepair::Outcome::repaired);

    EXPECT_EQ (take.getSize(), size);
    EXPECT_EQ (TakeFiles::head (take, 4), "RF64");
    const auto layout = WavLayout::read (take);
    EXPECT_TRUE (layout.rf64);
    EXPECT_EQ (layout.dataSize, frames * 6);
    EXPECT_EQ (TakeFiles::framesByPython (take), juce::String (frames));
    EXPECT_EQ (TakeFiles::framesRead (take), frames);
    EXPECT_EQ (TakeFiles::valueAt (take, 999), 1000);
    EXPECT_EQ (TakeRepair::repair (take), TakeRepair::Outcome::intact);
}

// Start-up repairs the takes and the stems of the captures folder, nothing else.
TEST_F (TakeRepairTest, TheCapturesFolderIsRepairedTakesAndStems)
{
    const auto folder = captures();
    const auto take = folder.getChildFile ("Velmora Bounce 2026-01-01 10-00-00.wav");
    const auto stem = folder.getChildFile ("Stems 1f2e").getChildFile ("slot-3.wav");
    const auto other = folder.getChildFile ("Stems 1f2e").getChildFile ("master.wav");
    // A trim's rewrite file is only ever complete once it has replaced its take.
    const auto rewrite = folder.getChildFile ("Velmora Bounce 2026-01-01 10-00-00 trimmed.wav");
    ASSERT_TRUE (stem.getParentDirectory().createDirectory());

    for (auto& file : { take, stem, other, rewrite })
    {
        TakeFiles::write (file, 2, 4800);
        declare (file, 0);
    }

    EXPECT_EQ (TakeRepair::repairCaptures (folder), 2);
    EXPECT_EQ (TestSupport::soxi (take, "-s"), "4800");
    EXPECT_EQ (TestSupport::soxi (stem, "-s"), "4800");
    EXPECT_EQ (TestSupport::soxi (other, "-s"), "0");
    EXPECT_EQ (TestSupport::soxi (rewrite, "-s"), "0");
    EXPECT_EQ (TakeRepair::repairCaptures (root.getChildFile ("missing")), 0);
}

// A writer that holds no lock (an older plug-in in another DAW) may still be extending the file: a
// file that grows while the repair looks at it is not cut to the length the repair saw.
TEST_F (TakeRepairTest, AFileThatGrowsMeanwhileIsNotShortened)
{
    auto take = TakeFiles::write (root.getChildFile ("Velmora Bounce growing.wav"), 2, 1000);
    declare (take, 0);
    juce::FileOutputStream (take).write ("\x01\x02\x03\x04", 4);   // half a frame: the repair would cut it

    TakeRepair::beforeResizeForTesting = [] (const juce::File& file) {
        juce::FileOutputStream out (file);
        out.write ("\x05\x06", 2);   // the rest of that frame
    };

    const auto outcome = TakeRepair::repair (take);
    TakeRepair::beforeResizeForTesting = nullptr;

    EXPECT_EQ (outcome, TakeRepair::Outcome::busy);
    const auto bytes = TakeFiles::bytesOf (take);
    EXPECT_EQ (bytes.substr (bytes.size() - 6), std::string ("\x01\x02\x03\x04\x05\x06"));
}

// Chunks after the audio ("LIST", "id3 ") are not audio: a header that covers exactly the audio is
// right, however much the file holds after it. Bytes that don't read as whole chunks to the end
// are audio a crash left undeclared.
TEST_F (TakeRepairTest, ChunksAfterTheAudioAreNotTakenForAudio)
{
    struct Case
    {
        const char* name;
        std::string tail;
        TakeRepair::Outcome outcome;
    };

    const Case cases[] = {
        { "LIST chunk", std::string ("LIST\x0a\0\0\0INFOISFT\x01\0", 18), TakeRepair::Outcome::intact },
        { "odd chunk without its pad, then none", std::string ("id3 \x03\0\0\0abc", 11), TakeRepair::Outcome::intact },
        { "two chunks", std::string ("LIST\x04\0\0\0INFOid3 \x02\0\0\0ab", 22), TakeRepair::Outcome::intact },
        { "a chunk that runs past the end", std::string ("LIST\x40\0\0\0INFO\0\0", 14), TakeRepair::Outcome::repaired },
    };

    for (const auto& c : cases)
    {
        auto take = TakeFiles::write (root.getChildFile ("Velmora Bounce tagged.wav"), 2, 1000);
        juce::FileOutputStream (take).write (c.tail.data(), c.tail.size());
        auto bytes = TakeFiles::bytesOf (take);
        TakeFiles::putU32 (bytes, 4, bytes.size() - 8);
        take.replaceWithData (bytes.data(), bytes.size());

        EXPECT_EQ (TakeRepair::repair (take), c.outcome) << c.name;

        if (c.outcome == TakeRepair::Outcome::intact)
        {
            EXPECT_TRUE (TakeFiles::bytesOf (take) == bytes) << c.name;
            EXPECT_EQ (TestSupport::soxi (take, "-s"), "1000") << c.name;
        }
        else
        {
            EXPECT_EQ (TestSupport::soxi (take, "-s").getLargeIntValue(), (juce::int64) (1000 * 6 + c.tail.size()) / 6) << c.name;
        }
    }
}
