/*
 * Pins the editor's layout to exact pixel rectangles. A window is resized through rows of sizes,
 * and straight after setSize, with no wait, the bounds of its views or the size stored in the
 * processor are compared with the row. The stored size is held to 720 to 1600 wide and 480 to 1100
 * high, and it feeds both the next window and the saved plug-in state. The rows run in order on
 * one editor, so a row can depend on the size the one before it left.
 */
#include "ui/EditorFixture.h"

namespace
{
using R = juce::Rectangle<int>;

class LayoutTest : public EditorTest {};
} // namespace

TEST_F (LayoutTest, ColumnAtTheDefaultMinimumAndMaximumSizes)
{
    auto& e = openOnSong();

    struct Row { int w, h; R header, pickers, card, bounce, side, footer, login; };
    // At 760x600 the 24 px margins leave a column of 760 - 48 = 712. The card ends at 76 + 112 =
    // 188 and the panels start 16 lower at 204, ending at 536, 12 above the footer's 600 - 52 =
    // 548. The bounce panel stays 320 wide, so the side panel starts at 24 + 320 + 24 = 368 and
    // takes the width that is left. The login view has no footer below it and runs down to 600 -
    // 24 = 576.
    const Row rows[] = {
        { 760, 600, { 24, 24, 712, 36 }, { 24, 76, 712, 460 }, { 24, 76, 712, 112 }, { 24, 204, 320, 332 },
          { 368, 204, 368, 332 }, { 0, 548, 760, 52 }, { 24, 76, 712, 500 } },
        { 720, 480, { 24, 24, 672, 36 }, { 24, 76, 672, 340 }, { 24, 76, 672, 112 }, { 24, 204, 320, 212 },
          { 368, 204, 328, 212 }, { 0, 428, 720, 52 }, { 24, 76, 672, 380 } },
        { 1600, 1100, { 24, 24, 1552, 36 }, { 24, 76, 1552, 960 }, { 24, 76, 1552, 112 }, { 24, 204, 320, 832 },
          { 368, 204, 1208, 832 }, { 0, 1048, 1600, 52 }, { 24, 76, 1552, 1000 } },
    };

    for (auto& row : rows)
    {
        e.setSize (row.w, row.h);
        SCOPED_TRACE (juce::String (row.w) + "x" + juce::String (row.h));
        EXPECT_EQ (e.header.getBounds(), row.header);
        EXPECT_EQ (e.projectPicker.getBounds(), row.pickers);
        EXPECT_EQ (e.trackPicker.getBounds(), row.pickers);
        EXPECT_EQ (e.newProjectForm.getBounds(), row.pickers);
        EXPECT_EQ (e.trackCard.getBounds(), row.card);
        EXPECT_EQ (e.bouncePanel.getBounds(), row.bounce);
        EXPECT_EQ (e.sidePanel.getBounds(), row.side);
        EXPECT_EQ (e.footer.getBounds(), row.footer);
        EXPECT_EQ (e.loginView.getBounds(), row.login);
        EXPECT_EQ (e.updateRequired.getBounds(), R (0, 0, row.w, row.h));
        EXPECT_EQ (processor->editorWidth.load(), row.w) << "stored at once";
        EXPECT_EQ (processor->editorHeight.load(), row.h);
        Snapshot::render (e, "ui/track-" + juce::String (row.w) + "x" + juce::String (row.h));
    }

    // In review the side panel goes and the bounce panel takes the whole column; back in idle it returns.
    finishTake();
    // The loop left the window at 1600x1100; the rectangles below are for 760x600.
    e.setSize (760, 600);
    ASSERT_TRUE (waitFor ([&] { return e.bouncePanel.getState() == State::review; }));
    EXPECT_FALSE (e.sidePanel.isVisible());
    // 712 is both panels and the gap between them: 320 + 24 + 368.
    EXPECT_EQ (e.bouncePanel.getBounds(), R (24, 204, 712, 332));
    Snapshot::render (e, "ui/track-review-760x600");
    e.bouncePanel.setState (State::idle);
    EXPECT_TRUE (e.sidePanel.isVisible());
    EXPECT_EQ (e.bouncePanel.getBounds(), R (24, 204, 320, 332));
}

TEST_F (LayoutTest, SizesBeyondTheLimitsAreClampedInTheStateAndAHiddenWindowsZeroSizeIsIgnored)
{
    // One value is above its range and one below: each side is clamped on its own, to 1600 and
    // 480.
    processor->editorWidth = 5000;
    processor->editorHeight = 10;
    auto& e = open();
    EXPECT_EQ (e.getWidth(), 1600) << "a stored size is clamped before use";
    EXPECT_EQ (e.getHeight(), 480);

    struct Row { int w, h, storedW, storedH; };
    // The order matters: the zero rows expect the 720x480 that the 300x200 row left, and the last
    // row shows that sizes are stored again afterwards.
    const Row rows[] = {
        { 800, 640, 800, 640 },
        { 1800, 1300, 1600, 1100 },   // a host that ignores the limits
        { 300, 200, 720, 480 },
        { 0, 0, 720, 480 },           // hiding: nothing changes
        { 0, 700, 720, 480 },
        { 900, 700, 900, 700 },
    };

    for (auto& row : rows)
    {
        const auto headerBefore = e.header.getBounds();
        e.setSize (row.w, row.h);
        SCOPED_TRACE (juce::String (row.w) + "x" + juce::String (row.h));
        EXPECT_EQ (processor->editorWidth.load(), row.storedW);
        EXPECT_EQ (processor->editorHeight.load(), row.storedH);

        if (row.w == 0)
        {
            EXPECT_EQ (e.header.getBounds(), headerBefore) << "no layout for a zero size";
        }
    }

    // The state saved right after a resize holds the new size.
    e.setSize (1000, 750);
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("editorWidth"), 1000);
    EXPECT_EQ (xml->getIntAttribute ("editorHeight"), 750);
}

TEST_F (LayoutTest, ANarrowWindowCutsEveryBandAtZero)
{
    signInProcessor();
    linkSong();
    auto& e = open();

    struct Row { int w, h; R header, card, bounce, side, footer; };
    // The footer keeps its 52 px until the window itself is lower, as at 30x30. A size that would
    // come out negative becomes 0: at 200x60 the column would be 60 - 52 - 24 = -16 high. The side
    // panel keeps its left edge at 368 even where that lies outside the window.
    const Row rows[] = {
        // 140 high: 64 for the column: header 36, gap 16, card 12, nothing for the panel.
        { 400, 140, { 24, 24, 352, 36 }, { 24, 76, 352, 12 }, { 24, 88, 320, 0 }, { 368, 88, 8, 0 }, { 0, 88, 400, 52 } },
        { 200, 60, { 24, 24, 152, 0 }, { 24, 24, 152, 0 }, { 24, 24, 152, 0 }, { 368, 24, 0, 0 }, { 0, 8, 200, 52 } },
        { 30, 30, { 24, 24, 0, 0 }, { 24, 24, 0, 0 }, { 24, 24, 0, 0 }, { 368, 24, 0, 0 }, { 0, 0, 30, 30 } },
    };

    for (auto& row : rows)
    {
        e.setSize (row.w, row.h);
        SCOPED_TRACE (juce::String (row.w) + "x" + juce::String (row.h));
        EXPECT_EQ (e.header.getBounds(), row.header);
        EXPECT_EQ (e.trackCard.getBounds(), row.card);
        EXPECT_EQ (e.bouncePanel.getBounds(), row.bounce);
        EXPECT_EQ (e.sidePanel.getBounds(), row.side);
        EXPECT_EQ (e.footer.getBounds(), row.footer);
    }
}
