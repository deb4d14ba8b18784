#include "engine/StemsLinkHost.h"
#include "stems/StemsEditor.h"
#include "stems/StemsProcessor.h"
#include "support/Isolation.h"
#include "support/Snapshot.h"
#include "ui/VelmoraLookAndFeel.h"
#include "ui/bounce/StemsPanel.h"
#include "LinkedStems.h"
#include "ViewEvents.h"

#include <gtest/gtest.h>

using namespace StemsLink;

namespace
{
// A leading Bounce plug-in's link host and Stems processors in one process (own link file), with
// the link's clock pinned; ticks are driven by hand.
class StemsPanelTest : public IsolatedTest
{
protected:
    static constexpr juce::int64 t0 = 1700000000000;

    void SetUp() override
    {
        IsolatedTest::SetUp();
        pinClock (t0);
        bounce = std::make_unique<Host>();
        ASSERT_TRUE (bounce->isLeader());
        panel = std::make_unique<StemsPanel> (*bounce);
        panel->stopTimer();
        panel->onCountChanged = [this] (int n) { counts.push_back (n); };
        panel->setSize (336, 260);
    }

    void TearDown() override
    {
        panel.reset();
        stems.clear();
        bounce.reset();
        pinClock (0);
        IsolatedTest::TearDown();
    }

    StemsProcessor& addStem (const juce::String& track, juce::Colour colour = juce::Colours::transparentBlack)
    {
        return addLinkedStem (stems, track, colour);
    }

    // Every Stems plug-in ticks (applies requests, publishes), then the panel.
    void tick()
    {
        for (auto* p : stems)
            p->timerCallback();
        panel->timerCallback();
    }

    juce::StringArray shownNames() const
    {
        juce::StringArray names;
        for (auto* row : panel->rows)
            names.add (row->name.getText());
        return names;
    }

    std::unique_ptr<Host> bounce;
    juce::OwnedArray<StemsProcessor> stems;
    std::unique_ptr<StemsPanel> panel;
    std::vector<int> counts;
    juce::SharedResourcePointer<VelmoraLookAndFeel> look;
};
} // namespace

TEST_F (StemsPanelTest, RowsUpdateInPlaceAndRebuildOnlyWhenMembershipOrNamesChange)
{
    auto& drums = addStem ("Drums", juce::Colour (0xffff0000));
    addStem ("Bass");
    tick();

    EXPECT_EQ (shownNames(), juce::StringArray ({ "Bass", "Drums" }));
    EXPECT_EQ (counts, std::vector<int> ({ 2 }));
    EXPECT_FALSE (panel->message.isVisible());
    EXPECT_FALSE (panel->filter.isVisible());
    auto* first = panel->rows[0];
    auto* second = panel->rows[1];
    EXPECT_EQ (second->colour, 0xffff0000u);

    // Colour, peaks and include state refresh the same rows.
    juce::AudioProcessor::TrackProperties recoloured;
    recoloured.name = "Drums";
    recoloured.colour = juce::Colour (0xff00ff00);
    drums.updateTrackProperties (recoloured);
    drums.member.raisePeaks (0.5f, 0.25f);
    tick();
    ASSERT_EQ (panel->rows.size(), 2);
    EXPECT_EQ (panel->rows[0], first);
    EXPECT_EQ (panel->rows[1], second);
    EXPECT_EQ (second->colour, 0xff00ff00u);
    EXPECT_FLOAT_EQ (second->levels[0], 0.5f);
    EXPECT_FLOAT_EQ (second->levels[1], 0.25f);
    tick();
    EXPECT_FLOAT_EQ (second->levels[0], 0.425f) << "peaks decay by 0.85 a tick";

    // A renamed track, a new member: rebuilt.
    second->getProperties().set ("before", true);
    recoloured.name = "Kit";
    drums.updateTrackProperties (recoloured);
    tick();
    EXPECT_EQ (shownNames(), juce::StringArray ({ "Bass", "Kit" }));
    EXPECT_FALSE (panel->rows[1]->getProperties().contains ("before"));

    addStem ("Vox");
    tick();
    EXPECT_EQ (shownNames(), juce::StringArray ({ "Bass", "Kit", "Vox" }));
    EXPECT_EQ (counts, std::vector<int> ({ 2, 3 }));

    // Row layout in a 336 wide content.
    auto* row = panel->rows[0];
    EXPECT_EQ (row->getBounds(), juce::Rectangle<int> (0, 0, 336, 42));
    EXPECT_EQ (panel->rows[2]->getY(), 84);
    EXPECT_EQ (row->swatch, juce::Rectangle<float> (1, 16, 8, 8));
    EXPECT_EQ (row->include.getBounds(), juce::Rectangle<int> (290, 0, 46, 41));
    EXPECT_EQ (row->meter.getBounds(), juce::Rectangle<int> (224, 15, 56, 10));
    EXPECT_EQ (row->name.getBounds(), juce::Rectangle<int> (16, 11, 198, 18));
}

TEST_F (StemsPanelTest, TheIncludeSwitchHoldsItsClickUntilTheStemFollows)
{
    auto& bass = addStem ("Bass");
    tick();
    auto* row = panel->rows[0];
    ASSERT_TRUE (row->include.getToggleState());

    row->include.triggerClick();
    ASSERT_TRUE (TestSupport::pumpUntil ([row] { return ! row->include.getToggleState(); }, 5000));
    EXPECT_EQ (bounce->region()->members[bass.member.slot.load()].includeRequestCount.load(), 1u);
    EXPECT_NE (row->holdUntil, 0u);

    // The link still says included: the switch stays off while held.
    panel->timerCallback();
    EXPECT_FALSE (row->include.getToggleState());

    // The hold over before the Stems plug-in applied it: the switch follows the link again.
    row->holdUntil = juce::Time::getMillisecondCounter() - 1;
    panel->timerCallback();
    EXPECT_TRUE (row->include.getToggleState());
    EXPECT_EQ (row->getAlpha(), 1.0f);

    // The Stems plug-in applies the request, then publishes it.
    tick();
    tick();
    EXPECT_FALSE (bass.included.load());
    EXPECT_FALSE (row->include.getToggleState());
    EXPECT_NEAR (row->getAlpha(), 0.55f, 0.01f);
}

TEST_F (StemsPanelTest, TheFilterAppearsAboveFiveStemsAndHidesRowsOnly)
{
    for (auto name : { "Kick", "Snare", "Hats", "Bass", "Lead Vox" })
        addStem (name);
    tick();
    EXPECT_FALSE (panel->filter.isVisible());
    EXPECT_EQ (panel->viewport.getBounds(), juce::Rectangle<int> (0, 0, 336, 260));

    auto& backing = addStem ("Backing Vox");
    backing.setCustomStemName ("Choir");
    tick();
    tick();
    ASSERT_TRUE (panel->filter.isVisible());
    EXPECT_EQ (panel->filter.getBounds(), juce::Rectangle<int> (0, 0, 336, 28));
    EXPECT_EQ (panel->viewport.getBounds(), juce::Rectangle<int> (0, 36, 336, 224));
    EXPECT_EQ (panel->rows.size(), 6);

    // By track name (ignoring case) and by stem name; the count stays that of every live stem.
    panel->filter.setText ("vOX", false);
    panel->filter.onTextChange();
    EXPECT_EQ (shownNames(), juce::StringArray ({ "Choir", "Lead Vox" }));
    panel->filter.setText ("choir", false);
    panel->filter.onTextChange();
    EXPECT_EQ (shownNames(), juce::StringArray ({ "Choir" }));
    tick();
    EXPECT_EQ (shownNames(), juce::StringArray ({ "Choir" }));
    EXPECT_EQ (counts.back(), 6);

    // Back to five: the field goes, and with it its filter.
    stems.removeObject (&backing);
    tick();
    EXPECT_FALSE (panel->filter.isVisible());
    EXPECT_EQ (panel->rows.size(), 5);
    EXPECT_EQ (counts.back(), 5);
}

// A name typed in the Bounce plug-in's list reaches the Stems plug-in through the link and comes
// back; the Stems plug-in's own window shows the same name and switch.
TEST_F (StemsPanelTest, RenameRoundTripThroughTheLink)
{
    auto& gtr = addStem ("Gtr");
    tick();
    auto* row = panel->rows[0];
    auto& slot = bounce->region()->members[gtr.member.slot.load()];

    // The theme makes labels click-through; this one takes the double-click that edits it.
    EXPECT_EQ (row->getComponentAt (row->name.getBounds().getCentre()), &row->name);
    juce::Component& label = row->name;   // the label's own handlers, as the mouse would call them
    label.mouseDown (ViewEvents::at (row->name, { 5.0f, 5.0f }));
    label.mouseUp (ViewEvents::at (row->name, { 5.0f, 5.0f }));
    EXPECT_FALSE (row->name.isBeingEdited()) << "a single click does not edit";
    label.mouseDoubleClick (ViewEvents::at (row->name, { 5.0f, 5.0f }, 2));
    ASSERT_TRUE (row->name.isBeingEdited());

    // Blanks only: nothing is sent.
    row->name.getCurrentTextEditor()->setText ("   ", false);
    row->name.hideEditor (false);
    EXPECT_EQ (slot.renameRequestCount.load(), 0u);

    row->name.showEditor();
    row->name.getCurrentTextEditor()->setText (" Rhythm ", false);
    row->name.hideEditor (false);
    EXPECT_EQ (slot.renameRequestCount.load(), 1u);

    // The old name shows again until the Stems plug-in has applied and republished the new one.
    panel->timerCallback();
    EXPECT_EQ (panel->rows[0]->name.getText(), "Gtr");
    tick();
    EXPECT_EQ (gtr.getStemName(), "Rhythm");
    tick();
    EXPECT_EQ (shownNames(), juce::StringArray ({ "Rhythm" }));

    // The Stems window shows the same; a name typed there comes back to the list.
    StemsEditor editor (gtr);
    editor.timerCallback();
    EXPECT_EQ (editor.nameEditor.getText(), "Rhythm");
    EXPECT_TRUE (editor.includeSwitch.getToggleState());

    editor.nameEditor.setText ("Lead Gtr", false);
    editor.nameEditor.onReturnKey();
    editor.includeSwitch.triggerClick();
    ASSERT_TRUE (TestSupport::pumpUntil ([&gtr] { return ! gtr.included.load(); }, 5000));
    tick();
    EXPECT_EQ (shownNames(), juce::StringArray ({ "Lead Gtr" }));
    EXPECT_FALSE (panel->rows[0]->include.getToggleState());

    // And a switch flipped in the list shows in the window.
    panel->rows[0]->include.triggerClick();
    ASSERT_TRUE (TestSupport::pumpUntil ([this] { return panel->rows[0]->include.getToggleState(); }, 5000));
    tick();
    editor.timerCallback();
    EXPECT_TRUE (gtr.included.load());
    EXPECT_TRUE (editor.includeSwitch.getToggleState());
}

TEST_F (StemsPanelTest, AYoungerBouncePlugInShowsTheNoticeUntilItLeads)
{
    addStem ("Bass");
    pinClock (t0 + 1);
    auto younger = std::make_unique<Host>();
    ASSERT_FALSE (younger->isLeader());
    StemsPanel other (*younger);
    other.stopTimer();
    std::vector<int> otherCounts;
    other.onCountChanged = [&otherCounts] (int n) { otherCounts.push_back (n); };
    other.setSize (336, 260);

    other.timerCallback();
    EXPECT_EQ (other.message.getText(), StemsPanel::followerText);
    EXPECT_TRUE (other.message.isVisible());
    EXPECT_EQ (other.rows.size(), 0);
    EXPECT_EQ (otherCounts, std::vector<int> ({ 0 }));

    // The older one goes: from the younger one's next heartbeat on it lists the stems.
    panel.reset();
    bounce.reset();
    younger->heartbeat();
    other.timerCallback();
    EXPECT_EQ (other.message.getText(), StemsPanel::leaderText);
    EXPECT_EQ (other.rows.size(), 1);
    EXPECT_FALSE (other.message.isVisible());
    EXPECT_EQ (otherCounts, std::vector<int> ({ 0, 1 }));
}

TEST_F (StemsPanelTest, ALeaderThatLosesTheLeadDropsItsRows)
{
    addStem ("Bass");
    tick();
    ASSERT_EQ (panel->rows.size(), 1);

    // An older live Bounce plug-in in another host slot.
    auto& older = bounce->region()->hosts[(bounce->slot.load() + 1) % StemsLink::numHostSlots];
    older.hostId = 3;
    older.heartbeat = t0;
    older.startedAt = t0 - 10;
    panel->timerCallback();
    EXPECT_EQ (panel->rows.size(), 0);
    EXPECT_TRUE (panel->message.isVisible());
    EXPECT_EQ (panel->message.getText(), StemsPanel::followerText);
    EXPECT_EQ (counts.back(), 0);
}

// A plug-in whose link is full records no stems, and nobody records them for it: the panel says why
// in place of the note on another Bounce plug-in.
TEST_F (StemsPanelTest, ALinkThatIsFullSaysWhyNoStemsAreRecorded)
{
    addStem ("Bass");
    tick();
    ASSERT_EQ (panel->rows.size(), 1);

    for (auto& slot : bounce->region()->hosts)
    {
        slot.hostId = 3;
        slot.heartbeat = t0;
        slot.startedAt = t0 + 10;   // younger: none of them would lead
    }

    bounce->heartbeat();
    panel->timerCallback();
    EXPECT_EQ (panel->rows.size(), 0);
    EXPECT_TRUE (panel->message.isVisible());
    EXPECT_EQ (panel->message.getText(), "Stems can't be recorded: the link between the Velmora plug-ins is full");
    Snapshot::render (*panel, "side/stems-panel-link-full");

    // A slot comes free: this plug-in leads again and lists the stems.
    bounce->region()->hosts[5].hostId = 0;
    bounce->heartbeat();
    tick();
    EXPECT_EQ (panel->message.getText(), StemsPanel::leaderText);
    EXPECT_EQ (panel->rows.size(), 1);
}
