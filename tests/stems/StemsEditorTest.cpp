/*
 * Drives the Stems plug-in's window by calling its timer and field handlers directly. At a tick
 * the window takes the track, name, status and peaks from the processor; edits go back through the
 * name field and the include switch. The status joins the capture state with whether a Bounce
 * plug-in's heartbeat is fresh, so one test moves a pinned clock. Timers are stopped where an
 * extra tick would disturb the steps.
 */
#include "engine/StemsLinkHost.h"
#include "stems/StemsEditor.h"
#include "stems/StemsFixture.h"
#include "support/Snapshot.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

namespace
{
// Acts as the DAW that reports its track. The default colour stands for a track without one, so a
// call without a colour also takes an earlier one away.
void setTrack (StemsProcessor& p, const juce::String& name, juce::Colour colour = juce::Colours::transparentBlack)
{
    juce::AudioProcessor::TrackProperties properties;
    properties.name = name;
    properties.colour = colour;
    p.updateTrackProperties (properties);
}

// Counts the host's "project modified" notices.
struct StateChanges : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++count;
    }
    int count = 0;
};
} // namespace

TEST_F (StemsTest, EditorLayout)
{
    StemsProcessor p;
    setTrack (p, "Lead Vox");
    StemsEditor editor (p);

    EXPECT_EQ (editor.getWidth(), 380);
    EXPECT_EQ (editor.getHeight(), 320);
    EXPECT_FALSE (editor.isResizable());

    // Margins are 20, and the card's content is inset by another 14, hence 34. The status text
    // also starts at 34: a dot at 20, 8 wide, then a gap of 6.
    const std::pair<juce::Component*, juce::Rectangle<int>> table[] = {
        { &editor.icon, { 20, 20, 28, 28 } },
        { &editor.captionLabel, { 34, 76, 312, 16 } },
        { &editor.nameEditor, { 34, 98, 312, 36 } },
        { &editor.trackLabel, { 34, 142, 312, 18 } },
        { &editor.includeSwitch, { 312, 194, 48, 28 } },
        { &editor.includeLabel, { 20, 194, 292, 28 } },
        { &editor.hintLabel, { 20, 226, 340, 16 } },
        { &editor.meter, { 20, 256, 340, 12 } },
        { &editor.statusLabel, { 34, 282, 326, 18 } },
    };

    for (auto& [component, bounds] : table)
        EXPECT_EQ (component->getBounds(), bounds) << component->getName();

    EXPECT_EQ (editor.titleArea, juce::Rectangle<float> (56, 20, 304, 28));
    EXPECT_EQ (editor.cardArea, juce::Rectangle<float> (20, 62, 340, 118));
    EXPECT_EQ (editor.statusDot, juce::Rectangle<float> (20, 287, 8, 8));
    EXPECT_TRUE (editor.trackDot.isEmpty());

    EXPECT_EQ (editor.trackLabel.getText(), "Track: Lead Vox");
    EXPECT_EQ (editor.nameEditor.getText(), "Lead Vox");
    EXPECT_EQ (editor.statusLabel.getText(), "Waiting for Velmora Bounce");

    // A track colour moves the track line right of its dot (at the next tick).
    setTrack (p, "Lead Vox", juce::Colour (0xffaf52de));
    editor.timerCallback();
    EXPECT_EQ (editor.trackDot, juce::Rectangle<float> (34, 147, 8, 8));
    // The dot and its gap take 14, so the label starts at 48 and loses 14 in width; its right edge
    // stays at 346.
    EXPECT_EQ (editor.trackLabel.getBounds(), juce::Rectangle<int> (48, 142, 298, 18));

    setTrack (p, "");
    editor.timerCallback();
    EXPECT_EQ (editor.trackLabel.getText(), "Your DAW doesn't share the track name");
    EXPECT_EQ (editor.nameEditor.getText(), "Stem");
}

TEST_F (StemsTest, EditorStatusTable)
{
    struct Case
    {
        int state;
        bool speculative, present;
        const char* text;
        juce::Colour colour;
    };
    // Armed, recording and stopping win over presence; the other states show only whether a Bounce
    // plug-in is there. A speculative capture isn't shown as recording, so it too falls back to
    // presence.
    const Case cases[] = {
        { CaptureEngine::idle, false, false, "Waiting for Velmora Bounce", Theme::Colours::textSecondary },
        { CaptureEngine::idle, false, true, "Connected to Velmora Bounce", Theme::Colours::success },
        { CaptureEngine::capturing, true, true, "Connected to Velmora Bounce", Theme::Colours::success },
        { CaptureEngine::capturing, true, false, "Waiting for Velmora Bounce", Theme::Colours::textSecondary },
        { CaptureEngine::armed, false, false, "Armed with Velmora Bounce", Theme::Colours::accent },
        { CaptureEngine::capturing, false, false, "Recording with Velmora Bounce", Theme::Colours::destructive },
        { CaptureEngine::stopping, false, true, "Recording with Velmora Bounce", Theme::Colours::destructive },
        { CaptureEngine::finished, false, true, "Connected to Velmora Bounce", Theme::Colours::success },
        { CaptureEngine::failed, false, false, "Waiting for Velmora Bounce", Theme::Colours::textSecondary },
    };

    for (auto& c : cases)
    {
        const auto status = StemsEditor::statusFor (c.state, c.speculative, c.present);
        EXPECT_EQ (status.text, c.text) << c.state << c.speculative << c.present;
        EXPECT_EQ (status.colour, c.colour) << c.state << c.speculative << c.present;
    }

    // Through the window's tick: a Bounce plug-in comes, records, and goes.
    StemsProcessor p;
    p.stopTimer();
    StemsEditor editor (p);
    editor.stopTimer();
    editor.timerCallback();
    EXPECT_EQ (editor.statusLabel.getText(), "Waiting for Velmora Bounce");

    auto bounce = std::make_unique<StemsLink::Host>();
    editor.timerCallback();
    EXPECT_EQ (editor.statusLabel.getText(), "Connected to Velmora Bounce");
    EXPECT_EQ (editor.statusColour, Theme::Colours::success);

    p.capture.state = CaptureEngine::capturing;
    editor.timerCallback();
    EXPECT_EQ (editor.statusLabel.getText(), "Recording with Velmora Bounce");
    // Back to a state that doesn't hide presence, or the heartbeat steps below would keep reading
    // as recording.
    p.capture.state = CaptureEngine::finished;

    // The Bounce plug-in's heartbeat ages past 4,999 ms.
    StemsLink::pinClock (t0 + 4999);
    editor.timerCallback();
    EXPECT_EQ (editor.statusLabel.getText(), "Connected to Velmora Bounce");
    StemsLink::pinClock (t0 + 5000);
    editor.timerCallback();
    EXPECT_EQ (editor.statusLabel.getText(), "Waiting for Velmora Bounce");
    p.capture.state = CaptureEngine::idle;
}

TEST_F (StemsTest, EditorNameFieldFollowsTheStemUnlessTheUserTypes)
{
    StemsProcessor p;
    p.stopTimer();
    setTrack (p, "Gtr");
    StateChanges changes;
    p.addListener (&changes);
    StemsEditor editor (p);
    editor.stopTimer();

    // While the user types, a track rename updates the track line, never the field.
    bool typing = true;
    // Replaces the window's own check, so the test decides when the user counts as typing.
    editor.isEditingName = [&typing] { return typing; };
    editor.nameEditor.setText ("Rhy", false);
    setTrack (p, "Guitar");
    editor.timerCallback();
    EXPECT_EQ (editor.trackLabel.getText(), "Track: Guitar");
    EXPECT_EQ (editor.nameEditor.getText(), "Rhy");

    // Leaving the field applies the name.
    editor.nameEditor.setText ("  Rhythm ", false);
    typing = false;
    editor.nameEditor.onFocusLost();
    EXPECT_EQ (p.customStemName, "Rhythm");
    EXPECT_EQ (editor.nameEditor.getText(), "Rhythm");
    // Only the applied name gave a notice; the track rename and the tick before it gave none.
    EXPECT_EQ (changes.count, 1);

    // Return applies too; the track's own name clears the custom name; an empty field falls back.
    editor.nameEditor.setText ("Guitar", false);
    editor.nameEditor.onReturnKey();
    // Kept empty so the stem goes on following the track: stored as "Guitar", it would hold that
    // name after the next track rename.
    EXPECT_EQ (p.customStemName, "");
    EXPECT_EQ (editor.nameEditor.getText(), "Guitar");
    editor.nameEditor.setText ("Solo", false);
    editor.nameEditor.onReturnKey();
    editor.nameEditor.setText ("   ", false);
    editor.nameEditor.onFocusLost();
    EXPECT_EQ (p.customStemName, "");
    EXPECT_EQ (editor.nameEditor.getText(), "Guitar");

    // Not typing: a rename from the Bounce plug-in shows at the next tick.
    p.setCustomStemName ("From Bounce");
    // The window looks at this count to notice changes made outside it, so the test raises it
    // after changing the name directly.
    ++p.uiChangeCount;
    editor.timerCallback();
    EXPECT_EQ (editor.nameEditor.getText(), "From Bounce");

    // The switch marks the project as modified.
    const auto before = changes.count;
    editor.includeSwitch.triggerClick();
    // triggerClick only posts the click, so the message loop must run before the switch changes.
    ASSERT_TRUE (TestSupport::pumpUntil ([&p] { return ! p.included.load(); }, 5000));
    EXPECT_EQ (changes.count, before + 1);
    // The listener is declared after p and so destroyed first; left registered, p would keep a
    // dangling pointer.
    p.removeListener (&changes);
}

TEST_F (StemsTest, EditorMeterDecaysAndSnapshot)
{
    StemsProcessor p;
    p.stopTimer();
    setTrack (p, "Lead Vox", juce::Colour (0xffaf52de));
    StemsEditor editor (p);
    editor.stopTimer();

    p.editorPeaks[0] = 1.0f;
    p.editorPeaks[1] = 0.5f;
    // The first tick takes the peak of 1.0 and leaves 0 behind; after that each tick multiplies by
    // 0.85, and 0.85 * 0.85 = 0.7225.
    const float expected[] = { 1.0f, 0.85f, 0.7225f };
    for (auto level : expected)
    {
        editor.timerCallback();
        EXPECT_FLOAT_EQ (editor.levels[0], level);
    }
    EXPECT_EQ (p.editorPeaks[0].load(), 0.0f) << "every peak is taken once";

    StemsLink::Host bounce;
    // Above what the next decay would leave, 0.7225 * 0.85 = 0.614, so the snapshot has a fresh
    // peak to show.
    p.editorPeaks[0] = 0.7f;
    p.editorPeaks[1] = 0.4f;
    editor.timerCallback();
    auto image = Snapshot::render (editor, "stems/stems-editor");
    ASSERT_TRUE (image.isValid());
    EXPECT_TRUE (Snapshot::near (image.getPixelAt (2, 2), Theme::Colours::background));
    // Inside the card, which ends at y = 180, but below the track line, which ends at 160.
    EXPECT_TRUE (Snapshot::near (image.getPixelAt (40, 170), Theme::Colours::surfaceSecondary, 3));
    EXPECT_TRUE (Snapshot::near (image.getPixelAt (38, 151), juce::Colour (0xffaf52de), 8)) << "track dot";
    // The middle of the 8 wide dot at (20, 287); it has the success colour because the host made
    // above is present.
    EXPECT_TRUE (Snapshot::near (image.getPixelAt (24, 291), Theme::Colours::success, 8)) << "status dot";

    setTrack (p, "");
    p.included = false;
    ++p.uiChangeCount;
    editor.timerCallback();
    Snapshot::render (editor, "stems/stems-editor-no-track");
}
