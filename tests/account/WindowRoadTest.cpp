#include "support/FakeOpener.h"
#include "ui/EditorFixture.h"


// The account screens inside the Bounce window, against the stand-in: a musician signs in by the
// code, picks a project and a track, and sees the linked track's card; the sign-in page opens
// through the desktop's opener; a project whose creation outlives a sign-out opens nothing.
namespace
{
class WindowRoadTest : public EditorTest
{
protected:
    // Ticks the sign-in screen until a status poll has gone out and come back.
    void pollOnce (Editor& e)
    {
        for (int i = 0; i < 2 && ! e.loginView.isBusy(); ++i)
            e.loginView.timerCallback();
        ASSERT_TRUE (waitFor ([&] { return ! e.loginView.isBusy(); }));
    }
};
} // namespace

TEST_F (WindowRoadTest, AMusicianSignsInPicksAProjectAndATrackAndSeesItsCard)
{
    auto& e = open();
    ASSERT_TRUE (waitFor ([&] { return e.loginView.getStep() == LoginView::Step::showingCode; }));
    EXPECT_EQ (e.getScreen(), Screen::login);
    e.loginView.stopTimer();   // the test ticks it

    // The phone app claims the code; the window shows the account; Confirm signs in.
    ASSERT_TRUE (cloud->claimNewestLink ("u1"));
    pollOnce (e);
    ASSERT_EQ (e.loginView.getStep(), LoginView::Step::accountFound);
    EXPECT_EQ (e.loginView.name.getText(), "Ada Lovelace");
    Snapshot::render (e, "account/window-account-found");
    e.loginView.confirmButton.triggerClick();

    ASSERT_TRUE (waitFor ([&] { return e.getScreen() == Screen::projects; }));
    EXPECT_EQ (processor->session.uid, "u1");
    EXPECT_EQ (processor->session.refreshToken, cloud->latestRefreshToken ("u1"));
    ASSERT_TRUE (keyringSettled());
    EXPECT_EQ (store->size(), 1u) << "the session is kept";

    // The project grid, then the track list of "First", then its second track.
    ASSERT_TRUE (waitFor ([&] { return e.projectPicker.grid->tileCount() == 3; }));
    Snapshot::render (e, "account/window-projects");
    auto& grid = *e.projectPicker.grid;
    const auto first = grid.tileBounds (1).getCentre();
    grid.mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), first.toFloat(), {}, 0, 0, 0, 0, 0,
                                    &grid, &grid, juce::Time::getCurrentTime(), first.toFloat(), juce::Time::getCurrentTime(),
                                    1, false));
    ASSERT_EQ (e.getScreen(), Screen::tracks);
    ASSERT_TRUE (waitFor ([&] { return e.trackPicker.list->items.size() == 2; }));
    Snapshot::render (e, "account/window-tracks");
    e.trackPicker.list->onChoose (1);

    ASSERT_EQ (e.getScreen(), Screen::currentTrack);
    auto link = processor->getLinkedTrack();
    EXPECT_EQ (link.projectId, "p1");
    EXPECT_EQ (link.trackId, "t2");
    EXPECT_EQ (link.trackTitle, "Other");
    EXPECT_EQ (e.trackCard.titleLabel.getText(), "Other");
    EXPECT_EQ (e.trackCard.versionLine.getText(), "Next bounce: v2");
    EXPECT_EQ (e.trackCard.trackTitles, juce::StringArray ("Song", "Other"));
    Snapshot::render (e, "account/window-track-card");

    // A new name from the card's menu: a track that its first upload will create.
    const auto offered = TrackCard::suggestions (e.trackCard.trackTitle, e.trackCard.trackTitles);
    e.trackCard.menuChosen (TrackCard::firstSuggestionId, offered);
    link = processor->getLinkedTrack();
    EXPECT_TRUE (link.trackId.isEmpty());
    EXPECT_EQ (link.trackTitle, "Other (Instrumental)");
    EXPECT_EQ (e.trackCard.versionLine.getText(), "Next bounce: v1");
}

TEST_F (WindowRoadTest, SignInWithBrowserHandsTheStandInsPageToTheOpenerAsOneArgument)
{
    FakeOpener opener (root.getChildFile ("opener"));
    const auto xdgOpen = opener.add ("xdg-open");
    auto& e = open();
    ASSERT_TRUE (waitFor ([&] { return e.loginView.getStep() == LoginView::Step::showingCode; }));
    ASSERT_TRUE (e.loginView.browserButton.isEnabled());

    e.loginView.browserButton.triggerClick();
    const auto run = opener.nextRun();
    ASSERT_EQ (run.size(), 2u);
    EXPECT_EQ (run[0], xdgOpen.getFullPathName().toStdString());
    EXPECT_EQ (run[1], e.loginView.getWebAddress().toStdString());
    EXPECT_TRUE (e.loginView.getWebAddress().startsWith (cloud->baseUrl() + "/link/"));
}

TEST_F (WindowRoadTest, AProjectCreatedAfterSignOutOpensNothing)
{
    signInProcessor();
    auto& e = open();
    ASSERT_TRUE (waitFor ([&] { return e.projectPicker.grid->tileCount() == 3; }));
    e.projectPicker.grid->onNewTile();
    ASSERT_EQ (e.getScreen(), Screen::newProject);

    cloud->inject ("pluginCreateProject", FakeCloud::Fault::delay (400));
    e.newProjectForm.nameEditor.setText ("Late Album");
    e.newProjectForm.create();
    ASSERT_TRUE (waitFor ([&] { return cloud->requestsTo ("pluginCreateProject").size() == 1; }));
    e.header.onSignOut();
    ASSERT_EQ (e.getScreen(), Screen::login);

    ASSERT_TRUE (waitFor ([&] { return ! e.newProjectForm.isBusy(); })) << "the reply came";
    EXPECT_EQ (e.getScreen(), Screen::login);
    EXPECT_TRUE (e.trackPicker.getSummary().projectId.isEmpty()) << "no track list was asked for";
    EXPECT_EQ (cloud->projects().size(), 3u) << "the project was made all the same";
}

namespace
{
// This program's run under a private X server (see runUnderDisplay).
bool underDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("VELMORA_UNDER_XVFB", {}) == "1";
}

// Runs the current test again in a copy of this program under a private X server, where the window
// has a peer and keyboard focus exists (the framework reads the display once, at its start).
void runUnderDisplay()
{
    // scripts/setup installs the private X server: without it this is a set-up fault.
    for (auto* tool : { "xvfb-run", "xauth", "Xvfb" })
        ASSERT_EQ (TestSupport::run ({ "sh", "-c", juce::String ("command -v ") + tool }).exitCode, 0)
            << tool << " is missing: run scripts/setup";

    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const auto filter = juce::String ("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    auto result = TestSupport::run ({ "timeout", "-k", "5", "120", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp -noreset",
                                      "env", "VELMORA_UNDER_XVFB=1", self, filter },
                                    150000);
    EXPECT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("[  PASSED  ] 1 test")) << result.output;
}
} // namespace

// Change Track, then "Other name...": once the menu has closed, the name field has the keyboard,
// so typing goes into it (a space or Return no longer reopens the menu from its button), Return
// takes the name and Escape drops it. Under a private X server: keyboard focus needs a real window.
TEST_F (WindowRoadTest, OtherNameTakesTheTypingOnceTheMenuHasClosed)
{
    if (! underDisplay())
        return runUnderDisplay();

    auto& e = openOnSong();
    e.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    e.setVisible (true);
    e.toFront (true);
    ASSERT_TRUE (waitFor ([&] { return e.getPeer() != nullptr && e.getPeer()->isFocused() && e.hasKeyboardFocus (true); }));
    auto& card = e.trackCard;
    auto& menus = *juce::ModalComponentManager::getInstance();

    auto chooseOtherName = [&]
    {
        // The click on "Change Track": the button takes the keyboard, the menu opens under it.
        card.changeButton.grabKeyboardFocus();
        ASSERT_TRUE (card.changeButton.hasKeyboardFocus (false));
        card.showTrackMenu();
        ASSERT_TRUE (waitFor ([&] { return menus.getNumModalComponents() == 1 && menus.getModalComponent (0)->isShowing(); }));

        // The click on the item. Its press takes the keyboard to the menu's own window; the window
        // hears so from the display and lets go of it (the framework's focus loss), remembering
        // the button. Its release picks the item.
        auto* menu = menus.getModalComponent (0);
        e.getPeer()->handleFocusLoss();
        ASSERT_FALSE (e.hasKeyboardFocus (true));
        menu->exitModalState (TrackCard::otherNameId);
        ASSERT_TRUE (waitFor ([&] { return menus.getNumModalComponents() == 0 && card.nameEditor.isVisible(); }));

        // The menu's window is gone and the display gives the keyboard back to the window: the
        // framework hands it to the component that had it last, the button.
        e.getPeer()->handleFocusGain();
        TestSupport::pump (100);
    };

    // A key as the window receives it; the field answers Return and Escape through a message.
    auto type = [&] (const juce::KeyPress& key)
    {
        e.getPeer()->handleKeyPress (key);
        TestSupport::pump (50);
    };

    chooseOtherName();
    ASSERT_TRUE (card.nameEditor.isVisible());
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    EXPECT_TRUE (card.nameEditor.hasKeyboardFocus (false)) << "focused: " << (focused != nullptr ? focused->getName() : "nothing");

    for (auto c : juce::String ("(Live) x"))
        type (juce::KeyPress (c, {}, c));
    type (juce::KeyPress (juce::KeyPress::backspaceKey));
    type (juce::KeyPress (juce::KeyPress::backspaceKey));
    EXPECT_EQ (menus.getNumModalComponents(), 0) << "the space went to the button";
    EXPECT_EQ (card.nameEditor.getText(), "Song (Live)");

    type (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_FALSE (card.nameEditor.isVisible());
    EXPECT_EQ (processor->getLinkedTrack().trackTitle, "Song (Live)");
    EXPECT_EQ (menus.getNumModalComponents(), 0) << "Return went to the button";

    // Escape drops what was typed.
    chooseOtherName();
    EXPECT_TRUE (card.nameEditor.hasKeyboardFocus (false));
    type (juce::KeyPress ('Z', {}, 'Z'));
    EXPECT_EQ (card.nameEditor.getText(), "Song Z");
    type (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (card.nameEditor.isVisible());
    EXPECT_EQ (processor->getLinkedTrack().trackTitle, "Song (Live)");
    EXPECT_EQ (menus.getNumModalComponents(), 0);

    e.removeFromDesktop();
}
