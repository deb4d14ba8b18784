#include "ui/EditorFixture.h"

namespace
{
using WindowReachTest = EditorTest;

// True when `child` lies whole within `area` of the window (both in the window's coordinates).
::testing::AssertionResult within (AudioPluginAudioProcessorEditor& e, juce::Component& child, juce::Rectangle<int> area)
{
    const auto bounds = e.getLocalArea (&child, child.getLocalBounds());

    if (area.contains (bounds))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << child.getName() << " at " << bounds.toString() << " outside " << area.toString();
}
} // namespace

// The bounce panel's idle, armed and recording content at every size of the window: all of it
// inside the panel, the automatic-sending switch under the pointer where it is drawn. From 760 x 600
// up, the arm button and the row keep their places (148 high, the row 214 below its top).
TEST_F (WindowReachTest, TheBouncePanelShowsAndReachesAllItsControlsAtEverySize)
{
    auto& e = openOnSong();
    e.setVisible (true);   // only a shown window finds what lies under the pointer
    auto& p = e.bouncePanel;

    struct Size { int width, height; bool partsNumbers; };
    const Size sizes[] = { { 720, 480, false }, { 740, 500, false }, { 720, 508, true }, { 760, 600, true }, { 1600, 1100, true } };

    for (auto& size : sizes)
    {
        for (auto state : { State::idle, State::armed, State::recording })
        {
            SCOPED_TRACE (juce::String (size.width) + "x" + juce::String (size.height) + " state " + juce::String ((int) state));
            e.setSize (size.width, size.height);
            p.setState (state);
            ASSERT_EQ (e.getScreen(), Screen::currentTrack);
            ASSERT_TRUE (p.autoSwitch.isVisible());

            const auto panel = e.getLocalArea (&p, p.getLocalBounds());
            EXPECT_EQ (panel.getHeight(), size.height - 268);
            for (auto* child : std::initializer_list<juce::Component*> { &p.armButton, &p.title, &p.subtitle, &p.autoLabel, &p.autoSwitch })
                EXPECT_TRUE (within (e, *child, panel));

            const auto switchCentre = e.getLocalArea (&p.autoSwitch, p.autoSwitch.getLocalBounds()).getCentre();
            auto* hit = e.getComponentAt (switchCentre);
            EXPECT_TRUE (hit == &p.autoSwitch || (hit != nullptr && p.autoSwitch.isParentOf (hit)))
                << "the switch is under the pointer at " << switchCentre.toString();
            EXPECT_TRUE (e.getComponentAt (e.getLocalArea (&p.armButton, p.armButton.getLocalBounds()).getCentre()) == &p.armButton);

            if (size.partsNumbers)
            {
                const int top = (panel.getHeight() - 240) / 2;
                EXPECT_EQ (p.armButton.getBounds(), juce::Rectangle<int> (86, top, 148, 148));
                EXPECT_EQ (p.autoSwitch.getY(), top + 214);
                EXPECT_EQ (p.autoLabel.getY(), top + 214);
                EXPECT_EQ (p.title.getY(), top + 148);
            }
            else
            {
                EXPECT_GE (p.armButton.getHeight(), 100);
                EXPECT_EQ (p.autoSwitch.getBottom(), p.getHeight()) << "the circle's area gives up what the row needs";
            }

            if (size.width == 720 && size.height == 480)
                Snapshot::render (e, "ui/bounce-panel-smallest-" + juce::String ((int) state));
        }
    }

    p.setState (State::idle);
}

// The window owns the tooltip window that shows its controls' tooltips, inside the window.
TEST_F (WindowReachTest, TheUpdateButtonsTooltipShowsInTheWindow)
{
    FakeCloud::UpdateInfo info;
    info.latestVersion = "1.2.0";
    cloud->setUpdateInfo (info);
    auto& e = openOnSong();
    ASSERT_TRUE (waitFor ([&] { return e.header.updateButton.isVisible(); }));
    EXPECT_EQ (e.header.updateButton.getTooltip(), "Download Velmora Bounce 1.2.0");

    std::vector<juce::TooltipWindow*> tooltipWindows;
    for (auto* child : e.getChildren())
        if (auto* w = dynamic_cast<juce::TooltipWindow*> (child))
            tooltipWindows.push_back (w);
    ASSERT_EQ (tooltipWindows.size(), 1u) << "one tooltip window, the window's own child";
    auto& tip = *tooltipWindows[0];

    // Shown where the pointer rests on the button (as the tooltip window's timer does it).
    const auto button = e.getLocalArea (&e.header.updateButton, e.header.updateButton.getLocalBounds());
    tip.displayTip (e.localPointToGlobal (button.getCentre()), e.header.updateButton.getTooltip());
    EXPECT_TRUE (tip.isVisible());
    EXPECT_TRUE (e.getLocalBounds().contains (tip.getBounds())) << tip.getBounds().toString();
    Snapshot::render (e, "ui/update-tooltip");
    tip.hideTip();
}
