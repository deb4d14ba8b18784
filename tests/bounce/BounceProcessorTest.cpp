#include "../engine/TakeFiles.h"
#include "engine/AudioPluginAudioProcessor.h"
#include "host/HeadlessHost.h"
#include "platform/FileHandle.h"
#include "support/Isolation.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
constexpr double rate = 48000.0;

class BounceProcessorTest : public IsolatedTest
{
protected:
    // One block through the processor with the given play head and non-real-time flag.
    static void block (AudioPluginAudioProcessor& p, ScriptedPlayHead& head, bool playing)
    {
        head.current = Timelines::positionAt (rate, 0, 120.0, playing);
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
    }

    static void prepared (AudioPluginAudioProcessor& p, ScriptedPlayHead& head)
    {
        p.setPlayHead (&head);
        p.setRateAndBufferSizeDetails (rate, 256);
        p.prepareToPlay (rate, 256);
    }
};

juce::File makeAged (const juce::File& f, bool folder, juce::RelativeTime age)
{
    if (folder)
    {
        f.createDirectory();
        f.getChildFile ("slot-0.wav").replaceWithText ("x");
    }
    else
    {
        f.replaceWithText ("x");
    }

    f.setLastModificationTime (juce::Time::getCurrentTime() - age);
    return f;
}
} // namespace

TEST_F (BounceProcessorTest, AFreshInstanceCreatesNothing)
{
    AudioPluginAudioProcessor processor;
    EXPECT_FALSE (captures().exists());
    EXPECT_EQ (processor.getName(), "Velmora Bounce");
    EXPECT_EQ (processor.editorWidth.load(), 760);
    EXPECT_EQ (processor.editorHeight.load(), 600);
}

TEST_F (BounceProcessorTest, StartUpDeletesOnlyOldTakesAndStemsFolders)
{
    captures().createDirectory();
    const auto old = juce::RelativeTime::days (4);
    const auto recent = juce::RelativeTime::hours (1);
    auto oldTake = makeAged (captures().getChildFile ("Velmora Bounce 2026-12-13 10-00-00.wav"), false, old);
    auto oldStems = makeAged (captures().getChildFile ("Stems 1a2b"), true, old);
    auto newTake = makeAged (captures().getChildFile ("Velmora Bounce 2026-12-17 10-00-00.wav"), false, recent);
    auto newStems = makeAged (captures().getChildFile ("Stems 3c"), true, recent);
    auto oldZip = makeAged (captures().getChildFile ("Song.zip"), false, old);
    auto oldReport = makeAged (captures().getChildFile ("master.json"), false, old);
    auto oldOtherWav = makeAged (captures().getChildFile ("Other take.wav"), false, old);
    // A take's report written beside its stems folder and never moved in (the DAW ended in between).
    auto oldHiddenReport = makeAged (captures().getChildFile (".Stems 1a2b master.json"), false, old);
    auto newHiddenReport = makeAged (captures().getChildFile (".Stems 3c master.json"), false, recent);
    auto oldOtherHidden = makeAged (captures().getChildFile (".Stems notes.txt"), false, old);

    AudioPluginAudioProcessor processor;

    EXPECT_FALSE (oldTake.exists());
    EXPECT_FALSE (oldStems.exists());
    EXPECT_FALSE (oldHiddenReport.exists());
    for (auto& kept : { newTake, newStems, oldZip, oldReport, oldOtherWav, newHiddenReport, oldOtherHidden })
        EXPECT_TRUE (kept.exists()) << kept.getFileName();
}

// A DAW that ended while it made a take or stem file leaves the file's hidden first name behind:
// such a file goes once it is old and nobody holds it, beside the takes and inside stems folders.
// One that ended while writing a report leaves the temporary file the report is renamed from: it
// goes once it is old.
TEST_F (BounceProcessorTest, StartUpDeletesOldHiddenFilesOfUnfinishedCreations)
{
    const auto stems = captures().getChildFile ("Stems 3c");
    ASSERT_TRUE (stems.createDirectory());
    const auto old = juce::RelativeTime::days (4);
    const auto recent = juce::RelativeTime::hours (1);

    struct Case
    {
        juce::File file;
        juce::RelativeTime age;
        bool held;
        bool deleted;
    };

    const Case cases[] = {
        { captures().getChildFile (".Velmora Bounce 2026-12-13 10-00-00.wav.4711-0.new"), old, false, true },
        { stems.getChildFile (".slot-2.wav.4711-3.new"), old, false, true },
        { captures().getChildFile (".Velmora Bounce 2026-12-13 10-00-00 trimmed.wav.12-7.new"), old, false, true },
        { captures().getChildFile (".Velmora Bounce 2026-12-17 10-00-00.wav.4711-1.new"), recent, false, false },
        { stems.getChildFile (".slot-4.wav.4711-4.new"), recent, false, false },
        // A writer that is about to link it into place.
        { captures().getChildFile (".Velmora Bounce 2026-12-13 11-00-00.wav.4711-2.new"), old, true, false },
        { stems.getChildFile (".slot-5.wav.4711-5.new"), old, true, false },
        // Reports cut short while being written: the take's beside its stems folder, the take's and
        // a stem's inside it.
        { captures().getChildFile (".Stems 3c master.json.partial"), old, false, true },
        { stems.getChildFile ("master.json.partial"), old, false, true },
        { stems.getChildFile ("slot-2.json.partial"), old, false, true },
        { captures().getChildFile (".Stems 1a2b master.json.partial"), recent, false, false },
        { stems.getChildFile ("slot-4.json.partial"), recent, false, false },
        // Names of no creation.
        { captures().getChildFile (".notes.new"), old, false, false },
        { captures().getChildFile (".slot-2.wav.47a1-3.new"), old, false, false },
        { captures().getChildFile (".slot-2.wav.4711-.new"), old, false, false },
        { captures().getChildFile ("slot-2.wav.4711-3.new"), old, false, false },
        { stems.getChildFile ("slot-2.wav.4711-3.new.txt"), old, false, false },
        { captures().getChildFile ("notes.txt.partial"), old, false, false },
        { captures().getChildFile (".Stems notes.txt.partial"), old, false, false },
        { stems.getChildFile ("notes.txt.partial"), old, false, false },
    };

    std::vector<FileHandle> holders;

    for (auto& c : cases)
    {
        makeAged (c.file, false, c.age);

        if (c.held)
        {
            holders.push_back (FileHandle::openExisting (c.file.getFullPathName().toStdString()));
            ASSERT_TRUE (holders.back().tryLock());
        }
    }

    // The folder is young: it stays, and only what is old inside it is looked at.
    stems.setLastModificationTime (juce::Time::getCurrentTime() - recent);

    AudioPluginAudioProcessor processor;

    for (auto& c : cases)
        EXPECT_EQ (c.file.exists(), ! c.deleted) << c.file.getFullPathName();
}

// A killed DAW leaves its take and stems with headers of their last update: the next Bounce plug-in
// puts them right before anything reads them.
TEST_F (BounceProcessorTest, StartUpRepairsTakesAndStemsAKilledDawLeft)
{
    const auto take = captures().getChildFile ("Velmora Bounce 2026-12-17 10-00-00.wav");
    const auto stem = captures().getChildFile ("Stems 3c").getChildFile ("slot-2.wav");
    ASSERT_TRUE (stem.getParentDirectory().createDirectory());

    for (auto& file : { take, stem })
    {
        TakeFiles::write (file, 2, 48000);
        TakeFiles::declare (file, 0);
        ASSERT_EQ (TestSupport::soxi (file, "-s"), "0");
    }

    AudioPluginAudioProcessor processor;

    EXPECT_EQ (TestSupport::soxi (take, "-s"), "48000");
    EXPECT_EQ (TestSupport::soxi (stem, "-s"), "48000");
}

TEST_F (BounceProcessorTest, HostBouncingMakesPlayingBlocksOffline)
{
    AudioPluginAudioProcessor processor;
    ScriptedPlayHead head;
    prepared (processor, head);

    processor.bounceStateChanged (true);
    for (bool playing : { true, true, false, true })
        block (processor, head, playing);

    // Each block where the host played while bouncing counted as offline: two rising edges.
    EXPECT_EQ (processor.capture.offlineEdges.load(), 2);
}

TEST_F (BounceProcessorTest, TheFallingFlagStopsOnlyATakeTheEngineStartedItself)
{
    for (bool userArmed : { true, false })
    {
        AudioPluginAudioProcessor processor;
        ScriptedPlayHead head;
        prepared (processor, head);

        if (userArmed)
            processor.capture.arm();
        else
            processor.capture.setBackgroundArmed (true);

        processor.setNonRealtime (true);
        block (processor, head, true);
        ASSERT_EQ (processor.capture.state.load(), CaptureEngine::capturing);

        processor.setNonRealtime (false);
        EXPECT_EQ (processor.capture.state.load(), userArmed ? CaptureEngine::capturing : CaptureEngine::stopping);

        // A host that repeats the flag on every block (LV2) does not stop anything by repeating false.
        processor.setNonRealtime (false);
        EXPECT_EQ (processor.capture.state.load(), userArmed ? CaptureEngine::capturing : CaptureEngine::stopping);
    }
}

TEST_F (BounceProcessorTest, OutputChannelsBeyondTheInputsAreCleared)
{
    AudioPluginAudioProcessor processor;
    juce::AudioProcessor::BusesLayout monoIn;
    monoIn.inputBuses.add (juce::AudioChannelSet::mono());
    monoIn.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (monoIn));

    juce::AudioProcessor::BusesLayout surround;
    surround.inputBuses.add (juce::AudioChannelSet::create5point1());
    surround.outputBuses.add (juce::AudioChannelSet::create5point1());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (surround));
}

TEST_F (BounceProcessorTest, LinkKeysHashOverCodePoints)
{
    struct Case
    {
        Model::LinkedTrack link;
        juce::String key;
    };

    auto intro = Model::LinkedTrack { "a1", "p1", "", "Artist", "Project", "Intro", "" };
    auto created = intro;
    created.trackId = "t9";
    auto accented = intro;
    accented.trackTitle = juce::String::fromUTF8 ("\xc3\x89t\xc3\xa9 \xf0\x9f\x8e\xb5");

    for (auto& c : { Case { intro, "a1/p1/new:Intro" }, Case { created, "a1/p1/t9" },
                     Case { accented, "a1/p1/new:" + accented.trackTitle } })
    {
        auto expected = TestSupport::python (
            "import sys\nh=0\nfor c in sys.argv[1]: h=(101*h+ord(c))%(1<<64)\nprint(h)", { c.key });
        EXPECT_EQ (juce::String (AudioPluginAudioProcessor::linkHashOf (c.link)), expected.output.trim()) << c.key;
    }

    EXPECT_EQ (AudioPluginAudioProcessor::linkHashOf ({}), 0u);
}

TEST_F (BounceProcessorTest, TheHostDescriptionNamesHostApplicationAndWrapper)
{
    auto description = AudioPluginAudioProcessor::describeHost (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_TRUE (description.endsWith (") VST3")) << description;
    EXPECT_TRUE (description.contains (" (tests_bounce)")) << description;
}
