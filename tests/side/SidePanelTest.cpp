/*
 * Tests the panel that keeps a comments page and a stems page behind two tabs: its layout,
 * captions, hint line and colours when drawn. The fixture joins a fake cloud with one track, a
 * signed-in client, a link host and Stems processors in one process. Comments arrive through
 * background jobs, so tests pump the message loop until they show; stems reach the page when a
 * test ticks it by hand.
 */
#include "cloud/CloudFixture.h"
#include "engine/StemsLinkHost.h"
#include "stems/StemsProcessor.h"
#include "support/Snapshot.h"
#include "ui/Theme.h"
#include "ui/VelmoraLookAndFeel.h"
#include "ui/bounce/SidePanel.h"
#include "LinkedStems.h"

#include <gtest/gtest.h>

namespace
{
constexpr juce::int64 now = 1760000000000;

// The side panel over a signed-in client (the stand-in) and a leading link host with two stems.
class SidePanelTest : public CloudTest
{
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        // Pinned before the host is made, as a host takes its start time from this clock.
        StemsLink::pinClock (now);
        cloud.addArtist ({ "a1", "The Artist", "", { "u1" } });
        cloud.addProject ({ "a1", "p1", "First", "", { { "u1", "Owner" } } });
        cloud.addTrack ("p1", "t1", "Song", 3);
        session = signIn();
        client = std::make_unique<VelmoraClient> (session, sessions, pool);
        host = std::make_unique<StemsLink::Host>();
        panel = std::make_unique<SidePanel> (*client, *host);
        panel->stems.stopTimer();
        panel->comments.list->wallClockMs = [] { return now; };
    }

    void TearDown() override
    {
        // The panel was built on the client and the host, so it goes first. The jobs then finish
        // while the client still exists, and the short pump delivers what they may have posted
        // before the client goes too.
        panel.reset();
        ASSERT_TRUE (TestSupport::pumpUntil ([this] { return pool.getNumJobs() == 0; }, 30000));
        TestSupport::pump (50);
        client.reset();
        stems.clear();
        host.reset();
        // The pinned clock is shared by the whole process, so it's reset for the tests that
        // follow.
        StemsLink::pinClock (0);
        CloudTest::TearDown();
    }

    void addStem (const juce::String& track, juce::Colour colour) { addLinkedStem (stems, track, colour); }

    void loadComments()
    {
        panel->comments.setTrack ("a1", "p1", "t1");
        ASSERT_TRUE (TestSupport::pumpUntil ([this] { return panel->comments.list->items.size() >= 4; }, 30000));
    }

    AccountSession session;
    std::unique_ptr<VelmoraClient> client;
    std::unique_ptr<StemsLink::Host> host;
    juce::OwnedArray<StemsProcessor> stems;
    std::unique_ptr<SidePanel> panel;
    juce::SharedResourcePointer<VelmoraLookAndFeel> look;
};

FakeCloud::Comment comment (const juce::String& text, const juce::String& name, juce::int64 age,
                            std::vector<FakeCloud::Comment> replies = {}, bool deleted = false)
{
    // The age is in milliseconds back from the pinned now: 60000 gives a comment one minute old.
    return { text, name, {}, deleted, now - age, std::move (replies) };
}
} // namespace

TEST_F (SidePanelTest, TabsTakeTheTitleAndTheCount)
{
    EXPECT_TRUE (panel->comments.embedded);
    EXPECT_FALSE (panel->comments.title.isVisible());
    EXPECT_TRUE (panel->comments.isVisible());
    EXPECT_FALSE (panel->stems.isVisible());

    // Margins of 16 leave 336 of the 368 pixels. The tabs end at 16 + 28 = 44, the pages start 12
    // below at 56 and are 332 - 56 - 16 = 260 high.
    panel->setSize (368, 332);
    const auto comments = SidePanel::tabWidth ("Comments"), stemsWidth = SidePanel::tabWidth ("Stems");
    EXPECT_EQ (panel->commentsTab.getBounds(), juce::Rectangle<int> (16, 16, comments, 28));
    EXPECT_EQ (panel->stemsTab.getBounds(), juce::Rectangle<int> (16 + comments, 16, stemsWidth, 28));
    EXPECT_EQ (panel->tabsArea, juce::Rectangle<int> (16, 16, comments + stemsWidth, 28).toFloat());
    EXPECT_EQ (panel->hint.getBounds(), juce::Rectangle<int> (24 + comments + stemsWidth, 16, 336 - comments - stemsWidth - 8, 28));
    EXPECT_EQ (panel->comments.getBounds(), juce::Rectangle<int> (16, 56, 336, 260));
    EXPECT_EQ (panel->stems.getBounds(), panel->comments.getBounds());

    cloud.addComment ("t1", comment ("0:42 hi", "Sam", 60000));
    panel->comments.setTrack ("a1", "p1", "t1");
    ASSERT_TRUE (TestSupport::pumpUntil ([this] { return panel->commentsTab.getButtonText() == "Comments on v3"; }, 30000));
    EXPECT_EQ (panel->commentsTab.getWidth(), SidePanel::tabWidth ("Comments on v3"));

    addStem ("Bass", juce::Colours::orange);
    addStem ("Drums", juce::Colours::transparentBlack);
    // The page's timer is stopped, so the count in the tab changes only with this tick.
    panel->stems.timerCallback();
    EXPECT_EQ (panel->stemsTab.getButtonText(), "Stems (2)");
    EXPECT_EQ (panel->stemsTab.getWidth(), SidePanel::tabWidth ("Stems (2)"));

    panel->stemsTab.onClick();
    EXPECT_TRUE (panel->showingStems);
    EXPECT_TRUE (panel->stems.isVisible());
    EXPECT_FALSE (panel->comments.isVisible());
    EXPECT_FALSE (panel->comments.isTimerRunning()) << "the hidden comments page does not poll";
    panel->commentsTab.onClick();
    EXPECT_TRUE (panel->comments.isVisible());
    EXPECT_TRUE (panel->comments.isTimerRunning());

    // Narrower than the tabs: nothing goes negative.
    panel->setSize (100, 30);
    // 100 wide leaves 68 between the margins, and a height of 30 ends above the pages' top at 56.
    EXPECT_GE (panel->hint.getWidth(), 0);
    EXPECT_GE (panel->comments.getHeight(), 0);
}

TEST_F (SidePanelTest, ANewerHintGetsItsOwnFourSeconds)
{
    panel->showHint ("Sent 1:23 to your DAW");
    // Each hint gets its own number, and endHint clears the text only when given the current one.
    // The late end of the first hint thus leaves the second in place.
    const auto first = panel->hintSequence;
    panel->showHint ("MMC unavailable");

    panel->endHint (first);
    EXPECT_EQ (panel->hint.getText(), "MMC unavailable");
    panel->endHint (panel->hintSequence);
    EXPECT_EQ (panel->hint.getText(), "");

    // The delayed end after the panel has gone does nothing.
    panel->showHint ("Sent 0:05 to your DAW");
    panel.reset();
}

TEST_F (SidePanelTest, SnapshotsWithCommentsAndStems)
{
    cloud.addComment ("t1", comment ("1:23 Love the lift here, the snare sits right in the pocket now", "Sam Producer", 2 * 3600000,
                                     { comment ("Agreed, keep it.", "Ada", 1800000) }));
    cloud.addComment ("t1", comment ("01:02:03 - Vocals a touch loud in the last chorus", "Former", 8 * 86400000LL, {}, true));
    // 40 days are 3,456,000,000 ms, more than a 32-bit int holds, hence the LL.
    cloud.addComment ("t1", comment ("No timecode on this one, just a thought about the mix overall.", "Jo", 40 * 86400000LL));
    panel->setSize (368, 332);
    // Three comments and one reply make the four items this waits for.
    loadComments();
    panel->showHint ("Sent 1:23 to your DAW");

    auto image = Snapshot::render (*panel, "side/side-comments");
    ASSERT_TRUE (image.isValid());
    EXPECT_TRUE (Snapshot::near (image.getPixelAt (4, 200), Theme::Colours::surfaceSecondary, 3));
    // The selected tab's pill is white, the strip around it grey.
    const auto pill = panel->commentsTab.getBounds();
    EXPECT_TRUE (Snapshot::near (image.getPixelAt (pill.getX() + 4, pill.getY() + 4), Theme::Colours::background, 3));
    // One pixel in from the tab's edge is still strip, as the pill is drawn inset.
    EXPECT_TRUE (Snapshot::near (image.getPixelAt (pill.getX() + 1, pill.getCentreY()), Theme::Colours::fill, 6));

    addStem ("Bass", juce::Colour (0xffff9500));
    addStem ("Drums", juce::Colours::transparentBlack);
    addStem ("Lead Vox", juce::Colour (0xff27aae1));
    stems[0]->member.raisePeaks (0.8f, 0.6f);
    // Set on the processor directly, so its own tick must publish it before the panel's tick can
    // read it.
    stems[1]->included = false;
    stems[1]->timerCallback();
    panel->stems.timerCallback();
    panel->showStems (true);

    image = Snapshot::render (*panel, "side/side-stems");
    ASSERT_EQ (panel->stems.rows.size(), 3);

    // The row without a track colour has no dot; the others have theirs.
    auto dotAt = [this] (int row)
    {
        auto* r = panel->stems.rows[row];
        // The row sits inside a viewport, so its place in the image is the difference of the two
        // screen positions; the swatch's centre is added in the row's own coordinates.
        return r->getScreenPosition() - panel->getScreenPosition() + r->swatch.getCentre().toInt();
    };
    auto bassDot = dotAt (0), drumsDot = dotAt (1);
    EXPECT_TRUE (Snapshot::near (image.getPixelAt (bassDot.x, bassDot.y), juce::Colour (0xffff9500), 6));
    EXPECT_TRUE (Snapshot::near (image.getPixelAt (drumsDot.x, drumsDot.y), Theme::Colours::surfaceSecondary, 6));
    // A stem that isn't included keeps its row, only dimmed.
    EXPECT_NEAR (panel->stems.rows[1]->getAlpha(), 0.55f, 0.01f);
}
