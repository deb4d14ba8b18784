#include "panel/PanelFixture.h"
#include "support/OwnMounts.h"

#include <cstdlib>
#include <unistd.h>
#include <thread>

namespace
{
using State = Model::BounceState;

// A take of `frames` frames whose two stems ("Stem 1", "Stem 2") start `late` frames after it on
// the host timeline, both finished, and a panel reviewing it.
class SaveStemsTest : public PanelTest
{
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        setTarget ("t1", 4);
        chosen = root.getChildFile ("Chosen");
        ASSERT_TRUE (chosen.createDirectory());
    }

    void TearDown() override
    {
        for (auto& job : heldJobs)
            job = nullptr;

        PanelTest::TearDown();
    }

    BouncePanel& reviewTake (juce::int64 frames = 48000, juce::int64 late = 0)
    {
        stemsId = finishedStems (2, frames, 96000 + late);
        TakeSetup setup;
        setup.frames = frames;
        finishTake (setup);
        controller().timerCallback();   // the controller sees the take finish (its stems are in)
        auto& p = makePanel();
        EXPECT_EQ (p.getState(), State::review);
        return p;
    }

    bool waitForSaveEnd (BouncePanel& p)
    {
        return TestSupport::pumpUntil ([&p] { return ! p.review.isSaving(); }, 20000);
    }

    // Runs a held worker job on a thread of its own and waits for it.
    void runHeldJob()
    {
        ASSERT_EQ (heldJobs.size(), 1u);
        std::thread worker (std::move (heldJobs[0]));
        worker.join();
        heldJobs.clear();
    }

    juce::File chosen;
    juce::uint64 stemsId = 0;
};
} // namespace

// Two stems saved as 24-bit WAVs as long as the take after its start was cut to the stems, in a
// new folder named after the package; the folder is shown and the review says so.
TEST_F (SaveStemsTest, TheStemsAreSavedAlignedWithTheTake)
{
    auto& p = reviewTake (48000, 480);
    p.saveStems (chosen);
    EXPECT_EQ (p.review.saveButton.getButtonText(), "Saving 0 %");
    EXPECT_FALSE (p.review.sendButton.isEnabled());
    EXPECT_FALSE (p.review.discardButton.isEnabled());
    ASSERT_TRUE (waitForSaveEnd (p));

    // The take's start was cut to the stems first (480 frames), and the stems follow the take.
    EXPECT_EQ (engine().getResult().samples, 48000 - 480);
    const auto folder = chosen.getChildFile ("Song v4 stems");
    ASSERT_TRUE (folder.isDirectory());
    EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 2);

    for (auto name : { "Stem 1.wav", "Stem 2.wav" })
    {
        SCOPED_TRACE (name);
        const auto wav = folder.getChildFile (name);
        EXPECT_EQ (TestSupport::soxi (wav, "-b"), "24");
        EXPECT_EQ (TestSupport::soxi (wav, "-r"), "48000");
        EXPECT_EQ (TestSupport::soxi (wav, "-c"), "2");
        EXPECT_EQ (TestSupport::soxi (wav, "-s"), juce::String (48000 - 480));
    }

    // Each saved stem is its recording from its first frame, as sox reads both.
    const auto saved = TestSupport::decodeWithSox (folder.getChildFile ("Stem 1.wav"));
    const auto source = TestSupport::decodeWithSox (StemsLink::stemsFolder (stemsId).getChildFile ("slot-0.wav"));
    ASSERT_EQ (saved.frames, 47520);

    for (juce::int64 f : { (juce::int64) 0, (juce::int64) 1, (juce::int64) 12345, (juce::int64) 47519 })
        for (int ch : { 0, 1 })
            EXPECT_NEAR (saved.at (f, ch), source.at (f, ch), 1.0e-6f) << f;

    EXPECT_EQ (p.review.status.getText(), "2 stems saved in Song v4 stems");
    EXPECT_EQ (p.review.saveButton.getButtonText(), "Save Stems");
    EXPECT_TRUE (p.review.saveButton.isEnabled());
    EXPECT_TRUE (p.review.sendButton.isEnabled());
    ASSERT_EQ (revealed.size(), 1u);
    EXPECT_EQ (revealed[0], folder);
    EXPECT_EQ (BouncePanel::stemsFolderToOpen(), chosen) << "the chooser opens there next time";

    // The message stays for 6 seconds of the review's ticks, then the stems line returns.
    tick();
    EXPECT_EQ (p.review.status.getText(), "2 stems saved in Song v4 stems");
}

// A folder of that name already there: the save goes into the next free name and leaves the
// existing folder as it was.
TEST_F (SaveStemsTest, ANameClashSavesBesideTheExistingFolder)
{
    auto& p = reviewTake();
    const auto existing = chosen.getChildFile ("Song v4 stems");
    ASSERT_TRUE (putFile (existing, "mine.txt", "the user's"));

    p.saveStems (chosen);
    ASSERT_TRUE (waitForSaveEnd (p));

    const auto sibling = chosen.getChildFile ("Song v4 stems2");
    EXPECT_TRUE (sibling.getChildFile ("Stem 1.wav").existsAsFile());
    EXPECT_TRUE (sibling.getChildFile ("Stem 2.wav").existsAsFile());
    EXPECT_EQ (existing.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);
    EXPECT_EQ (existing.getChildFile ("mine.txt").loadFileAsString(), "the user's");
    EXPECT_EQ (p.review.status.getText(), "2 stems saved in Song v4 stems2");
}

// A folder that appears between the choice of the name and the worker's start is neither written
// into nor deleted.
TEST_F (SaveStemsTest, AFolderThatAppearsMeanwhileIsLeftAlone)
{
    auto& p = reviewTake();
    holdWorkers = true;
    p.saveStems (chosen);

    const auto destination = chosen.getChildFile ("Song v4 stems");
    ASSERT_FALSE (destination.exists());
    ASSERT_TRUE (putFile (destination, "mine.txt", "the user's"));
    runHeldJob();
    ASSERT_TRUE (waitForSaveEnd (p));

    EXPECT_EQ (p.review.status.getText(), "The stems couldn't be saved: The folder " + destination.getFullPathName() + " already exists.");
    EXPECT_EQ (destination.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);
    EXPECT_TRUE (destination.getChildFile ("mine.txt").existsAsFile());
    EXPECT_TRUE (revealed.empty());
}

// Leaving the review while saving (here: sending) cancels the save: the half-written folder goes,
// the save button is back at once, and the worker's late result shows nothing.
TEST_F (SaveStemsTest, LeavingTheReviewCancelsTheSaveAndDeletesWhatItWrote)
{
    auto& p = reviewTake (200000);
    holdWorkers = true;
    p.saveStems (chosen);
    EXPECT_EQ (p.review.saveButton.getButtonText(), "Saving 0 %");

    // The send action (its button is disabled while saving, but a send must cancel a save).
    p.review.onSend ("v4", {});
    ASSERT_EQ (p.getState(), State::uploading);
    EXPECT_EQ (p.review.saveButton.getButtonText(), "Save Stems");

    // The worker starts late, writes its first block, sees the cancel and removes everything.
    runHeldJob();
    TestSupport::pump (50);
    EXPECT_FALSE (chosen.getChildFile ("Song v4 stems").exists());
    EXPECT_EQ (chosen.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 0);
    EXPECT_TRUE (revealed.empty());

    // Back in review (the upload cancelled), no message of that save is shown.
    uploader().request = uploads.at (0);
    uploader().stage = Uploader::uploadingAudio;
    tick();
    click (p.result.secondaryButton);
    ASSERT_EQ (p.getState(), State::review);
    EXPECT_EQ (p.review.status.getText(), "2 stems: Stem 1, Stem 2");
}

// Closing the window does not stop a save: it finishes, and its result finds no panel to tell.
TEST_F (SaveStemsTest, ASaveOutlivesItsWindowQuietly)
{
    reviewTake();
    holdWorkers = true;
    panel().saveStems (chosen);
    panels.clear();

    runHeldJob();
    TestSupport::pump (50);
    EXPECT_TRUE (chosen.getChildFile ("Song v4 stems").getChildFile ("Stem 2.wav").existsAsFile());
    EXPECT_TRUE (revealed.empty());

    // A new window of the same take shows no message of it.
    auto& q = makePanel();
    EXPECT_EQ (q.review.status.getText(), "2 stems: Stem 1, Stem 2");
}

// A worker that cannot be started ends the saving display with a message and gives the buttons back.
TEST_F (SaveStemsTest, AWorkerThatCannotStartIsReported)
{
    auto& p = reviewTake();
    p.launchWorker = [] (std::function<void()>) { return false; };
    p.saveStems (chosen);

    EXPECT_EQ (p.review.saveButton.getButtonText(), "Save Stems");
    EXPECT_TRUE (p.review.saveButton.isEnabled());
    EXPECT_TRUE (p.review.discardButton.isEnabled());
    EXPECT_TRUE (p.review.sendButton.isEnabled());
    EXPECT_EQ (p.review.status.getText(), "The stems couldn't be saved: the save couldn't be started.");
    EXPECT_EQ (chosen.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 0);

    // The next try works.
    p.launchWorker = [this] (std::function<void()> job) { return bounce->workers.launch ("Velmora worker", std::move (job)); };
    p.saveStems (chosen);
    ASSERT_TRUE (waitForSaveEnd (p));
    EXPECT_EQ (p.review.status.getText(), "2 stems saved in Song v4 stems");
}

// A full disk: the packager's message, and nothing left on that disk.
TEST_F (SaveStemsTest, AFullDiskIsReportedAndLeavesNothingBehind)
{
    const auto small = root.getChildFile ("small disk");
    ASSERT_TRUE (small.createDirectory());
    const auto mount = TestSupport::run ({ "mount", "-t", "tmpfs", "-o", "size=1m", "velmora-test", small.getFullPathName() });

    if (mount.exitCode != 0)
    {
        juce::String whyNot;

        if (TestSupport::ranWithOwnMounts (whyNot))
            return;

        GTEST_SKIP() << "the full disk is a 1 MB tmpfs, which can't be mounted here: " << whyNot
                     << "; mount said: " << mount.output.trim();
    }

    struct Unmount
    {
        juce::File at;
        ~Unmount() { TestSupport::run ({ "umount", at.getFullPathName() }); }
    } unmount { small };

    // Two stereo stems of five seconds: 1.44 MB each, more than the disk holds.
    auto& p = reviewTake (240000);
    p.saveStems (small);
    ASSERT_TRUE (waitForSaveEnd (p));

    EXPECT_EQ (p.review.status.getText(), "The stems couldn't be saved: Couldn't write Stem 1.wav (is the disk full?).");
    EXPECT_EQ (small.findChildFiles (juce::File::findFilesAndDirectories, true).size(), 0);
    EXPECT_TRUE (revealed.empty());
    EXPECT_TRUE (p.review.saveButton.isEnabled());
}

// Nothing starts outside the review or without finished stems, and nothing is said.
TEST_F (SaveStemsTest, NothingToSaveStartsNothing)
{
    // A take without stems.
    finishTake ({});
    auto& p = makePanel();
    ASSERT_EQ (p.getState(), State::review);
    EXPECT_FALSE (p.review.saveButton.isVisible());
    p.saveStems (chosen);
    EXPECT_FALSE (p.review.isSaving());
    EXPECT_EQ (p.review.status.getText(), "");

    // Not in review.
    p.setState (State::idle);
    p.saveStems (chosen);
    EXPECT_EQ (chosen.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 0);
}

// The chooser opens in the folder chosen last while it exists, else on the Desktop, else (many
// Linux desktops have no Desktop folder) in the home folder.
TEST_F (SaveStemsTest, TheChooserOpensWhereTheUserSavedLastOrOnTheDesktopOrAtHome)
{
    const auto home = root.getChildFile ("home");
    ASSERT_TRUE (home.createDirectory());
    const juce::String previousHome (std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "");
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    auto& p = reviewTake();
    p.saveStems (chosen);
    ASSERT_TRUE (waitForSaveEnd (p));
    EXPECT_EQ (BouncePanel::stemsFolderToOpen(), chosen);

    ASSERT_TRUE (chosen.deleteRecursively());
    EXPECT_EQ (BouncePanel::stemsFolderToOpen(), home) << "no Desktop folder";

    ASSERT_TRUE (home.getChildFile ("Desktop").createDirectory());
    EXPECT_EQ (BouncePanel::stemsFolderToOpen(), home.getChildFile ("Desktop"));

    ::setenv ("HOME", previousHome.toRawUTF8(), 1);
}

namespace
{
// The threads of this process whose name is `name`, as the system lists them.
int threadsNamed (const juce::String& name)
{
    int n = 0;

    for (auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == name)
            ++n;

    return n;
}
} // namespace

// A host that removes the plug-in while a save runs: the processor asks the save to stop and waits
// for its thread before it is gone, and the stopped save removes what it wrote (and nothing else).
TEST_F (SaveStemsTest, RemovingThePluginStopsASaveAndWaitsForIt)
{
    // A take in review, in a panel as the editor makes it (with the panel's own launcher).
    stemsId = finishedStems (2, 200000, 96000);
    TakeSetup setup;
    setup.frames = 200000;
    finishTake (setup);
    controller().timerCallback();
    auto p = std::make_unique<BouncePanel> (engine(), bounce->preview, uploader(), host(), bounce->autoSend, controller(),
                                            bounce->workers);
    ASSERT_EQ (p->getState(), State::review);
    ASSERT_TRUE (putFile (chosen, "mine.txt", "the user's"));

    // The save's job held at a barrier until the processor asks its jobs to stop.
    auto& workers = bounce->workers;
    std::atomic<int> atBarrier { 0 }, ended { 0 };
    auto launch = p->launchWorker;
    p->launchWorker = [&, launch] (std::function<void()> job)
    {
        return launch ([&, job]
        {
            ++atBarrier;

            while (! workers.stopping())
                std::this_thread::yield();

            job();
            ++ended;
        });
    };

    p->saveStems (chosen);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return atBarrier.load() == 1; }, 10000));
    EXPECT_GE (threadsNamed ("Velmora worker"), 1);

    // The host closes the window, then removes the plug-in.
    p.reset();
    bounce.reset();

    EXPECT_EQ (ended.load(), 1) << "the save still runs after the processor is gone";
    EXPECT_TRUE (TestSupport::pumpUntil ([] { return threadsNamed ("Velmora worker") == 0; }, 2000));
    EXPECT_EQ (chosen.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);
    EXPECT_EQ (chosen.getChildFile ("mine.txt").loadFileAsString(), "the user's");
}
