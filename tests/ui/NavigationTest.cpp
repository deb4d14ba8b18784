/*
 * Drives the editor from screen to screen by calling the callbacks its views would fire, with no
 * mouse clicks. Each step then checks the screen, the visible views, the link kept by the
 * processor and the target given to the controller. Screen changes are checked at once, while
 * whatever depends on a cloud reply or the key store is waited for. The cloud's Song has two
 * versions, so "Next bounce: v3" is the sign that the track list has arrived.
 */
#include "ui/EditorFixture.h"

namespace
{
class NavigationTest : public EditorTest
{
protected:
    // Only changes what the cloud will answer, so it has to run before the window opens and asks.
    void requireUpdate()
    {
        FakeCloud::UpdateInfo info;
        info.latestVersion = "2.1.0";
        info.minSupportedVersion = "2.0.0";
        info.downloadURL = "https://velmora.example/download/2.1.0";
        cloud->setUpdateInfo (info);
    }
};
} // namespace

// What the window opens on, from the engines' state: each row sets the processor up, opens a
// window and waits until the stand-in's replies have landed.
TEST_F (NavigationTest, TheWindowOpensOnTheScreenTheEnginesCallFor)
{
    // settled must test something that appears only once the row's replies have landed; a
    // condition true from the start would let the checks run too early. views lists the visible
    // views in the fixed order that visibleViews() gives.
    struct Row
    {
        const char* name;
        std::function<void()> setUp;
        Screen screen;
        const char* views;
        State bounceState;
        std::function<bool (Editor&)> settled;
    };

    // The row with the session in the store signs in, stores the session and then clears the one
    // in memory, so the window can get it from the store alone. The side panel is missing from the
    // upload and review rows because the bounce panel takes its place. The update view lies over
    // the screen chosen below it and does not replace it, so those rows still expect currentTrack
    // or login.
    const Row rows[] = {
        { "no session", [] {}, Screen::login, "header login", State::idle,
          [this] (Editor&) { return cloud->requestsTo ("pluginLinkStart").size() == 1; } },
        { "signed in without a link", [this] { signInProcessor(); }, Screen::projects,
          "header footer projects", State::idle,
          [] (Editor& e) { return e.footer.usageLabel.getText() == "2 GB / 10 GB"; } },
        { "session in the store, no link",
          [this] { signInProcessor(); storeSession(); processor->session.clear(); },
          Screen::projects, "header footer projects", State::idle,
          [] (Editor& e) { return e.footer.usageLabel.getText() == "2 GB / 10 GB"; } },
        { "link complete", [this] { signInProcessor(); linkSong(); }, Screen::currentTrack,
          "header footer card bounce side", State::idle,
          [] (Editor& e) { return e.trackCard.versionLine.getText() == "Next bounce: v3"; } },
        { "upload in flight", [this] { signInProcessor(); linkSong(); startUpload(); },
          Screen::currentTrack, "header footer card bounce", State::uploading,
          [] (Editor& e) { return e.trackCard.versionLine.getText() == "Next bounce: v3"; } },
        { "take waiting for review", [this] { signInProcessor(); linkSong(); finishTake(); },
          Screen::currentTrack, "header footer card bounce", State::review,
          [] (Editor& e) { return e.trackCard.versionLine.getText() == "Next bounce: v3"; } },
        { "update required", [this] { signInProcessor(); linkSong(); requireUpdate(); },
          Screen::currentTrack, "header footer card bounce side update", State::idle,
          [] (Editor& e) { return e.updateRequired.isVisible(); } },
        { "update required, no session", [this] { requireUpdate(); }, Screen::login,
          "header login update", State::idle, [] (Editor& e) { return e.updateRequired.isVisible(); } },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The framework has already run SetUp once, so each row first tears that down and starts
        // afresh; the framework's own TearDown then ends the last row. The rows' lambdas reach the
        // fixture through this when they are called, so they see the new processor and cloud.
        TearDown();
        SetUp();
        row.setUp();
        auto& e = open();

        // On a time-out the visible views are printed, which tells how far the window got.
        ASSERT_TRUE (waitFor ([&] { return row.settled (e); })) << visibleViews();
        EXPECT_EQ (e.getScreen(), row.screen);
        EXPECT_EQ (visibleViews(), row.views);
        EXPECT_EQ (e.bouncePanel.getState(), row.bounceState);
        // The editor keeps its own copy of the panel's state, and the two have to agree.
        EXPECT_EQ (e.bounceState, row.bounceState);
        EXPECT_EQ (e.header.accountVisible, row.screen != Screen::login);
        EXPECT_EQ (e.header.nameLabel.isVisible(), row.screen != Screen::login);
        EXPECT_EQ (e.trackCard.isEnabled(), row.bounceState != State::uploading);
        // Spaces become hyphens and commas go, so "update required, no session" is written as
        // ui/open-update-required-no-session.
        Snapshot::render (e, "ui/open-" + juce::String (row.name).replaceCharacter (' ', '-').removeCharacters (","));
    }
}

TEST_F (NavigationTest, PickersLeadToTheTrackAndBack)
{
    signInProcessor();
    auto& e = open();
    ASSERT_EQ (e.getScreen(), Screen::projects);
    EXPECT_EQ (e.projectPicker.getLoadCount(), 1);

    // New project, cancel, then a project tile.
    e.projectPicker.onNewProject ({ { "a1", "The Artist", "" } });
    EXPECT_EQ (e.getScreen(), Screen::newProject);
    ASSERT_EQ (e.newProjectForm.getArtists().size(), 1u);
    e.newProjectForm.onBack();
    EXPECT_EQ (e.getScreen(), Screen::projects);

    // Comparing two juce::Image objects asks whether they share the same pixel data, so the checks
    // against cover below prove that this very picture was passed on.
    juce::Image cover (juce::Image::RGB, 8, 8, true);
    e.projectPicker.onProjectChosen ({ "a1", "The Artist", "p1", "First", "", "Owner" }, cover);
    EXPECT_EQ (e.getScreen(), Screen::tracks);
    EXPECT_EQ (e.trackPicker.getSummary().projectId, "p1");
    EXPECT_EQ (visibleViews(), "header footer tracks");
    e.trackPicker.onBack();
    EXPECT_EQ (e.getScreen(), Screen::projects);

    // A project just created opens its (still empty) track list without a cover.
    e.newProjectForm.onCreated ({ "a1", "The Artist", "p9", "Fresh", "", "Owner" });
    EXPECT_EQ (e.getScreen(), Screen::tracks);
    // First was opened with a cover just before, so this also shows that the old picture does not
    // stay behind for the next project.
    EXPECT_FALSE (e.trackPicker.getCover().isValid());

    // A track row links the plug-in; the picker's cover goes onto the card.
    Model::Project p1 { "First", "The Artist", { { "Song", 2, "t1" }, { "Other", 1, "t2" } }, "p1", "a1", "", "Owner" };
    // Index 1 counts from 0 and picks Other, which has one version, so its next bounce is 1 + 1 =
    // 2.
    e.trackPicker.onTrackChosen (p1, 1, cover);
    EXPECT_EQ (e.getScreen(), Screen::currentTrack);
    // link is a copy, so it has to be fetched again after each change of the link.
    auto link = processor->getLinkedTrack();
    EXPECT_EQ (link.trackId, "t2");
    EXPECT_EQ (link.trackTitle, "Other");
    EXPECT_EQ (e.trackCard.cover, cover);
    EXPECT_EQ (e.trackCard.versionLine.getText(), "Next bounce: v2");
    EXPECT_EQ (processor->controller.getTarget().trackId, "t2");
    EXPECT_EQ (processor->controller.getTarget().nextVersion, 2);
    EXPECT_EQ (processor->controller.getTarget().orderIndex, 2);

    // A new track named in the picker: a track not created yet, version 1 next.
    e.trackPicker.onNewTrack (p1, "Intro", {});
    link = processor->getLinkedTrack();
    // An empty id together with a title marks a track that the cloud does not have yet.
    EXPECT_EQ (link.trackId, "");
    EXPECT_EQ (link.trackTitle, "Intro");
    EXPECT_EQ (e.trackCard.versionLine.getText(), "Next bounce: v1");
    EXPECT_EQ (e.trackCard.trackTitles, juce::StringArray ({ "Song", "Other", "Intro" }));
    EXPECT_EQ (e.trackCard.cover, cover) << "no picture leaves the card's cover";
    EXPECT_EQ (e.bouncePanel.target.newTrackTitle, "Intro");
    // Intro goes to the end of the list, behind Song at 0 and Other at 1.
    EXPECT_EQ (e.bouncePanel.orderIndex, 2);

    // The card's menu: another track, a new name, remove the link.
    e.trackCard.onTrackSelected (0);
    // The card's index counts in the editor's project, where Song is still at 0 after Intro was
    // added at the end.
    EXPECT_EQ (processor->getLinkedTrack().trackId, "t1");
    e.trackCard.onNewTrackName ("Song (Instrumental)");
    link = processor->getLinkedTrack();
    EXPECT_TRUE (link.trackId.isEmpty());
    EXPECT_EQ (link.trackTitle, "Song (Instrumental)");
    EXPECT_EQ (e.project.tracks.back().versionCount, 0);

    // The steps back to the picker may have loaded it again, so the count is compared with its
    // value just before the link is removed.
    const int loadsBefore = e.projectPicker.getLoadCount();
    e.trackCard.onRemoveLink();
    EXPECT_EQ (e.getScreen(), Screen::projects);
    EXPECT_TRUE (processor->getLinkedTrack().artistId.isEmpty());
    EXPECT_FALSE (e.trackCard.cover.isValid());
    EXPECT_EQ (e.projectPicker.getLoadCount(), loadsBefore + 1);
}

TEST_F (NavigationTest, SigningOutAndInReturnsToTheSameTrack)
{
    signInProcessor();
    linkSong();
    auto& e = open();
    ASSERT_TRUE (waitFor ([&] { return e.trackCard.versionLine.getText() == "Next bounce: v3"; }));
    // Without a stored session the empty store checked after signing out would prove nothing.
    storeSession();

    e.header.onSignOut();
    EXPECT_EQ (e.loginView.getStep(), LoginView::Step::gettingCode);
    EXPECT_EQ (e.getScreen(), Screen::login);
    EXPECT_EQ (visibleViews(), "header login");
    EXPECT_FALSE (processor->session.isSignedIn());
    // The store is changed in the background, so its size counts only after the keyring has
    // settled; the screen and the session above change at once.
    ASSERT_TRUE (keyringSettled());
    EXPECT_EQ (store->size(), 0u) << "the stored session is deleted";
    EXPECT_EQ (processor->getLinkedTrack().trackId, "t1") << "the link stays";
    EXPECT_TRUE (e.loginView.isTimerRunning());
    ASSERT_TRUE (waitFor ([&] { return cloud->requestsTo ("pluginLinkStart").size() == 1; })) << "a code is asked for";

    // The sign-in view hands over a new session: stored, then the same track again.
    signInProcessor();
    // The helper is used just to make a valid session. It is copied and then cleared from the
    // processor, so the session found there later can come only from onSignedIn.
    auto session = processor->session;
    processor->session.clear();
    e.loginView.onSignedIn (session);
    ASSERT_TRUE (keyringSettled());
    EXPECT_EQ (store->size(), 1u);
    EXPECT_EQ (e.getScreen(), Screen::currentTrack);
    EXPECT_EQ (processor->session.refreshToken, session.refreshToken);
    EXPECT_TRUE (waitFor ([&] { return e.trackCard.versionLine.getText() == "Next bounce: v3"; }));
}

TEST_F (NavigationTest, AFinishedUploadUpdatesTheTrackItCreated)
{
    signInProcessor();
    // The link names Intro with an empty track id, as it stands before the first upload.
    processor->setLinkedTrack ({ "a1", "p1", "", "The Artist", "First", "Intro", "" });
    auto& e = open();
    EXPECT_EQ (e.trackCard.versionLine.getText(), "Next bounce: v1") << "at once, for a track not created yet";
    // The reply brings Song and Other; Intro is unknown to the cloud and has to be kept behind
    // them.
    ASSERT_TRUE (waitFor ([&] { return e.trackCard.trackTitles.size() == 3; }));
    EXPECT_EQ (e.trackCard.trackTitles, juce::StringArray ({ "Song", "Other", "Intro" }));

    // The upload created the track t7 as version 1.
    const auto commentRequests = cloud->requestsTo ("pluginListComments").size();
    e.bouncePanel.onVersionUploaded (1, "t7");
    // The id is written into the entry that is already there, so the next bounce adds version 2 to
    // t7 and does not create a second Intro.
    EXPECT_EQ (e.project.tracks[(size_t) e.trackIndex].trackId, "t7");
    EXPECT_EQ (e.trackCard.versionLine.getText(), "Next bounce: v2");
    EXPECT_EQ (e.sidePanel.comments.trackId, "t7");
    EXPECT_EQ (processor->controller.getTarget().nextVersion, 2);
    // Waiting pumps the message loop, where the project's refresh may change the target: checked first.
    EXPECT_TRUE (waitFor ([&] { return cloud->requestsTo ("pluginListComments").size() >= commentRequests + 2; }))
        << "the comments of the new track are asked for, then refreshed once more";
}
