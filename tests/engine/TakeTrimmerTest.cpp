#include "engine/TakeRepair.h"
#include "engine/TakeTrimmer.h"
#include "engine/WavLayout.h"
#include "platform/FileHandle.h"
#include "support/Isolation.h"
#include "TakeFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

namespace
{
constexpr float lsb = 1.0f / 8388608.0f;

juce::File writeTake (const juce::File& file, int channels, int frames)
{
    return TakeFiles::write (file, channels, frames);
}

class TakeTrimmerTest : public IsolatedTest
{
protected:
    void TearDown() override
    {
        TakeTrimmer::failStepForTesting = 0;
        TakeTrimmer::beforeRenameForTesting = nullptr;
        FileHandle::onSyncFolderForTesting = nullptr;
        IsolatedTest::TearDown();
    }

    void expectAudioFrom (const juce::File& trimmed, const TestSupport::Decoded& original, juce::int64 cut)
    {
        auto after = TestSupport::decodeWithSox (trimmed);
        ASSERT_EQ (after.frames, original.frames - cut);

        for (juce::int64 i = 0; i < after.frames; ++i)
            for (int ch = 0; ch < after.channels; ++ch)
                ASSERT_NEAR (after.at (i, ch), original.at (i + cut, ch), lsb * 0.5f) << i;
    }
};
} // namespace

TEST_F (TakeTrimmerTest, AnEvenCutIsMadeInPlaceWithAJunkChunk)
{
    auto take = writeTake (root.getChildFile ("take.wav"), 2, 48000);
    const auto original = TestSupport::decodeWithSox (take);
    const auto sizeBefore = take.getSize();
    const auto layout = WavLayout::read (take);
    ASSERT_GT (layout.dataOffset, 36); // the framework's writer puts a JUNK chunk in front
    ASSERT_EQ (layout.blockAlign, 6);

    EXPECT_EQ (TakeTrimmer::trimStart (take, 480, 24), TakeTrimmer::Outcome::inPlace);

    EXPECT_EQ (take.getSize(), sizeBefore);
    juce::MemoryBlock bytes;
    take.loadFileAsData (bytes);
    auto* data = static_cast<const char*> (bytes.getData());
    EXPECT_EQ (juce::String (data + layout.dataOffset, 4), "JUNK");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (data + layout.dataOffset + 4), 2880u - 8u);
    EXPECT_EQ (juce::String (data + layout.dataOffset + 2880, 4), "data");
    EXPECT_EQ (TestSupport::soxi (take, "-s"), "47520");
    expectAudioFrom (take, original, 480);
}

TEST_F (TakeTrimmerTest, AnOddCutInMonoIsRewrittenAndLeavesNoTemporaryFile)
{
    auto take = writeTake (root.getChildFile ("Velmora Bounce 1.wav"), 1, 20000);
    const auto original = TestSupport::decodeWithSox (take);

    EXPECT_EQ (TakeTrimmer::trimStart (take, 481, 24), TakeTrimmer::Outcome::rewritten);

    EXPECT_FALSE (root.getChildFile ("Velmora Bounce 1 trimmed.wav").exists());
    EXPECT_EQ (TestSupport::soxi (take, "-b"), "24");
    expectAudioFrom (take, original, 481);
}

TEST_F (TakeTrimmerTest, AFailedTrimLeavesTheTakeAsItWas)
{
    struct Case
    {
        const char* name;
        juce::int64 frames;
    };

    for (auto c : { Case { "odd cut, rewrite blocked", 481 }, Case { "cut past the end", 30000 } })
    {
        auto take = writeTake (root.getChildFile ("take.wav"), 1, 20000);
        juce::MemoryBlock before;
        take.loadFileAsData (before);

        // A folder where the rewrite's temporary file should go blocks the rewrite.
        auto blocker = root.getChildFile ("take trimmed.wav");
        blocker.createDirectory();
        blocker.getChildFile ("keep").replaceWithText ("x");

        EXPECT_EQ (TakeTrimmer::trimStart (take, c.frames, 24), TakeTrimmer::Outcome::failed) << c.name;

        juce::MemoryBlock after;
        take.loadFileAsData (after);
        EXPECT_TRUE (before == after) << c.name;
        blocker.deleteRecursively();
    }
}

TEST_F (TakeTrimmerTest, AFileThatIsNotAWaveIsRefused)
{
    auto notWave = root.getChildFile ("take.wav");
    notWave.replaceWithText ("RIFF....AVI LIST");
    EXPECT_EQ (TakeTrimmer::trimStart (notWave, 10, 24), TakeTrimmer::Outcome::failed);
    EXPECT_EQ (notWave.loadFileAsString(), "RIFF....AVI LIST");
}

// The in-place cut is two (RF64: three) small writes. A disk that fails at any of them, after the
// bytes may have reached it, leaves a take that reads exactly as before: every write is undone.
TEST_F (TakeTrimmerTest, AFailingDiskDuringTheInPlaceCutLeavesTheTakeAsItWas)
{
    for (int step : { 1, 2 })
    {
        auto take = writeTake (root.getChildFile ("take.wav"), 2, 48000);
        const auto before = TakeFiles::bytesOf (take);

        // The rewrite is blocked too: what is left is what the undone cut left.
        auto blocker = root.getChildFile ("take trimmed.wav");
        blocker.createDirectory();
        blocker.getChildFile ("keep").replaceWithText ("x");

        TakeTrimmer::failStepForTesting = step;
        EXPECT_EQ (TakeTrimmer::trimStart (take, 480, 24), TakeTrimmer::Outcome::failed) << "step " << step;
        EXPECT_TRUE (TakeFiles::bytesOf (take) == before) << "step " << step;
        EXPECT_EQ (TestSupport::soxi (take, "-s"), "48000") << "step " << step;
        blocker.deleteRecursively();
    }

    // Without the blocker the take that reads as before is trimmed by the rewrite instead.
    auto take = writeTake (root.getChildFile ("take.wav"), 2, 48000);
    const auto original = TestSupport::decodeWithSox (take);
    TakeTrimmer::failStepForTesting = 2;
    EXPECT_EQ (TakeTrimmer::trimStart (take, 480, 24), TakeTrimmer::Outcome::rewritten);
    expectAudioFrom (take, original, 480);
}

// Past 4 GiB the writer makes the take RF64, its sizes in a ds64 chunk. A sparse file stands in for
// the take: only its header and first frames are on the disk.
TEST_F (TakeTrimmerTest, ATakePastFourGigabytesHoldsItsFramesAndIsCutThroughItsDs64)
{
    const auto frames = TakeFiles::fourGiB / 6 + 1000;
    auto take = TakeFiles::sparse (root.getChildFile ("big.wav"), 2, frames, true);

    // The check that the file holds every frame reads RF64: an intact take is not taken for a full disk.
    EXPECT_TRUE (TakeTrimmer::holdsFrames (take, frames, 6));
    EXPECT_FALSE (TakeTrimmer::holdsFrames (take, frames + 1, 6));
    EXPECT_EQ (TakeFiles::framesByPython (take), juce::String (frames));

    const auto size = take.getSize();
    const auto layout = WavLayout::read (take);
    ASSERT_TRUE (layout.rf64);
    EXPECT_EQ (TakeTrimmer::trimStart (take, 480, 24), TakeTrimmer::Outcome::inPlace);

    EXPECT_EQ (take.getSize(), size);
    const auto after = WavLayout::read (take);
    EXPECT_TRUE (after.rf64);
    EXPECT_EQ (after.dataOffset, layout.dataOffset + 480 * 6);
    EXPECT_EQ (after.dataSize, (frames - 480) * 6);
    EXPECT_EQ (TakeFiles::framesByPython (take), juce::String (frames - 480));
    EXPECT_EQ (TakeFiles::framesRead (take), frames - 480);
    EXPECT_EQ (TakeFiles::valueAt (take, 0), 481);   // frame 480 of the take, which held 481
}

TEST_F (TakeTrimmerTest, AFailingDiskDuringTheCutOfAnRf64TakeLeavesItAsItWas)
{
    const auto frames = TakeFiles::fourGiB / 6 + 1000;
    auto take = TakeFiles::sparse (root.getChildFile ("big.wav"), 2, frames, true);
    const auto layout = WavLayout::read (take);
    const auto headerBefore = TakeFiles::head (take, (size_t) layout.dataOffset + 8 + 480 * 6 + 8);

    TakeTrimmer::failStepForTesting = 3;
    // Undone; and a take of this size is never rewritten on the message thread.
    EXPECT_EQ (TakeTrimmer::trimStart (take, 480, 24), TakeTrimmer::Outcome::failed);
    EXPECT_TRUE (TakeFiles::head (take, headerBefore.size()) == headerBefore);
    EXPECT_EQ (TakeFiles::framesByPython (take), juce::String (frames));
    EXPECT_FALSE (root.getChildFile ("big trimmed.wav").exists());
}

// A cut that only a rewrite can make (mono, odd) of a take past the rewrite limit: untrimmed.
TEST_F (TakeTrimmerTest, AMultiGigabyteTakeIsNeverRewritten)
{
    const auto frames = TakeTrimmer::maxRewriteBytes / 3 + 1000;
    auto take = TakeFiles::sparse (root.getChildFile ("long.wav"), 1, frames, false);
    const auto before = TakeFiles::head (take, 4096);

    EXPECT_EQ (TakeTrimmer::trimStart (take, 481, 24), TakeTrimmer::Outcome::failed);
    EXPECT_TRUE (TakeFiles::head (take, 4096) == before);
    EXPECT_FALSE (root.getChildFile ("long trimmed.wav").exists());
}

// Another plug-in instance that starts while a take is rewritten runs the start-up repair over the
// captures folder: the rewrite file and the take are both held until the rewrite has replaced the
// take, so the repair touches neither.
TEST_F (TakeTrimmerTest, TheRewriteFileIsHeldUntilItReplacesTheTake)
{
    ASSERT_TRUE (captures().createDirectory());
    auto take = writeTake (captures().getChildFile ("Velmora Bounce 2026-01-01 10-00-00.wav"), 1, 20000);
    const auto original = TestSupport::decodeWithSox (take);
    std::vector<TakeRepair::Outcome> seen;
    int repairedByFolder = -1;

    TakeTrimmer::beforeRenameForTesting = [&] (const juce::File& rewriteFile) {
        seen.push_back (TakeRepair::repair (rewriteFile));
        seen.push_back (TakeRepair::repair (take));
        repairedByFolder = TakeRepair::repairCaptures (captures());
    };

    EXPECT_EQ (TakeTrimmer::trimStart (take, 481, 24), TakeTrimmer::Outcome::rewritten);
    EXPECT_EQ (seen, (std::vector<TakeRepair::Outcome> { TakeRepair::Outcome::busy, TakeRepair::Outcome::busy }));
    EXPECT_EQ (repairedByFolder, 0);
    EXPECT_FALSE (captures().getChildFile ("Velmora Bounce 2026-01-01 10-00-00 trimmed.wav").exists());
    expectAudioFrom (take, original, 481);
}

// A leftover rewrite file of an earlier attempt is replaced; one that someone still holds is not,
// and the trim fails with the take as it was.
TEST_F (TakeTrimmerTest, ALeftoverRewriteFileIsReplacedButNeverOneThatIsHeld)
{
    auto take = writeTake (root.getChildFile ("take.wav"), 1, 20000);
    const auto before = TakeFiles::bytesOf (take);
    auto leftover = root.getChildFile ("take trimmed.wav");
    ASSERT_TRUE (leftover.replaceWithText ("being written"));
    auto holder = FileHandle::openExisting (leftover.getFullPathName().toStdString());
    ASSERT_TRUE (holder.tryLock());

    EXPECT_EQ (TakeTrimmer::trimStart (take, 481, 24), TakeTrimmer::Outcome::failed);
    EXPECT_EQ (leftover.loadFileAsString(), "being written");
    EXPECT_TRUE (TakeFiles::bytesOf (take) == before);

    holder.close();
    const auto original = TestSupport::decodeWithSox (take);
    EXPECT_EQ (TakeTrimmer::trimStart (take, 481, 24), TakeTrimmer::Outcome::rewritten);
    EXPECT_FALSE (leftover.exists());
    expectAudioFrom (take, original, 481);
}

// The rewrite's name is made durable before it replaces the take: a folder that can't be synced
// fails the trim while the take is still whole, instead of a rename that may not survive.
TEST_F (TakeTrimmerTest, AFolderThatCannotBeSyncedFailsTheRewrite)
{
    auto take = writeTake (root.getChildFile ("take.wav"), 1, 20000);
    const auto before = TakeFiles::bytesOf (take);
    FileHandle::onSyncFolderForTesting = [] (const std::string&) { return false; };

    EXPECT_EQ (TakeTrimmer::trimStart (take, 481, 24), TakeTrimmer::Outcome::failed);
    EXPECT_TRUE (TakeFiles::bytesOf (take) == before);
    EXPECT_FALSE (root.getChildFile ("take trimmed.wav").exists());
}
