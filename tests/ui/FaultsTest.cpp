#include "ui/EditorFixture.h"

namespace
{
class FaultsTest : public EditorTest
{
protected:
    // The service revokes the session; the next cloud call finds out.
    void revokeAndCall (Editor& e)
    {
        cloud->revokeRefreshTokens ("u1", "TOKEN_EXPIRED");
        processor->session.expiresAtMs = 0;   // the next call refreshes first
        e.loadAccount (false);
        ASSERT_TRUE (waitFor ([&] { return e.getScreen() == Screen::login; }));
    }

    AccountSession freshSession()
    {
        cloud->restoreRefreshTokens ("u1");
        auto tokens = cloud->signInDirectly ("u1");
        AccountSession s;
        s.uid = "u1";
        s.userName = "Ada Lovelace";
        s.idToken = tokens.idToken;
        s.refreshToken = tokens.refreshToken;
        s.expiresAtMs = juce::Time::currentTimeMillis() + 3600000;
        return s;
    }

    // Waits for a condition that must not come about: true when it stayed false for the time.
    static bool staysFalse (const std::function<bool()>& condition, int milliseconds = 600)
    {
        return ! TestSupport::pumpUntil (condition, milliseconds);
    }
};
} // namespace

TEST_F (FaultsTest, ALostSessionKeepsTheTakeWaitingForReviewAndOnlySignOutDiscardsIt)
{
    auto take = finishTake();
    auto& e = openOnSong();
    ASSERT_EQ (e.bouncePanel.getState(), State::review);

    revokeAndCall (e);
    EXPECT_FALSE (processor->session.isSignedIn());
    EXPECT_TRUE (take.existsAsFile()) << "the take survives the lost session";
    EXPECT_EQ (processor->capture.state.load(), (int) CaptureEngine::finished);
    EXPECT_EQ (e.bouncePanel.getState(), State::review);
    EXPECT_EQ (processor->getLinkedTrack().trackId, "t1");

    // Signed in again: the same track, the take still waiting.
    e.loginView.onSignedIn (freshSession());
    EXPECT_EQ (e.getScreen(), Screen::currentTrack);
    EXPECT_EQ (e.bouncePanel.getState(), State::review);
    EXPECT_TRUE (take.existsAsFile());

    // The user's own "Sign out" discards it.
    e.header.onSignOut();
    EXPECT_FALSE (take.existsAsFile());
    EXPECT_EQ (processor->capture.state.load(), (int) CaptureEngine::idle);
    EXPECT_EQ (e.bouncePanel.getState(), State::idle);
}

TEST_F (FaultsTest, AWindowOpenedWithoutASessionKeepsTheTakeWaitingForReview)
{
    // The service ended the session while no window was open; a take waits for review.
    linkSong();
    auto take = finishTake();
    auto& e = open();
    EXPECT_EQ (e.getScreen(), Screen::login);
    EXPECT_EQ (e.bouncePanel.getState(), State::review);
    EXPECT_TRUE (take.existsAsFile());

    e.loginView.onSignedIn (freshSession());
    EXPECT_EQ (e.getScreen(), Screen::currentTrack);
    EXPECT_EQ (e.bouncePanel.getState(), State::review);
    EXPECT_TRUE (take.existsAsFile());
}

TEST_F (FaultsTest, ALostSessionLeavesAManualUploadAloneWhereSignOutCancelsIt)
{
    for (bool userSignsOut : { false, true })
    {
        SCOPED_TRACE (userSignsOut ? "sign out" : "session lost");
        TearDown();
        SetUp();
        auto& e = openOnSong();

        startUpload();
        ASSERT_TRUE (waitFor ([&] { return e.bouncePanel.getState() == State::uploading; }));

        if (userSignsOut)
            e.header.onSignOut();
        else
            processor->client.onSessionLost();

        EXPECT_EQ (e.getScreen(), Screen::login);
        EXPECT_EQ (processor->uploader.stage == Uploader::presigningAudio, ! userSignsOut);
        EXPECT_EQ (e.bouncePanel.getState() == State::uploading, ! userSignsOut);
    }
}

TEST_F (FaultsTest, ATrackListReplyForAnEarlierLinkIsDropped)
{
    auto& e = openOnSong();

    // The refresh for "Song" is held back and then refused with 404; meanwhile the user links "Other".
    cloud->inject ("pluginListTracks", FakeCloud::Fault::reply (404, "Not found").after (300));
    e.refreshLinkedProject();
    Model::Project p1 { "First", "The Artist", { { "Song", 2, "t1" }, { "Other", 1, "t2" } }, "p1", "a1", "", "Owner" };
    e.trackPicker.onTrackChosen (p1, 1, {});
    ASSERT_EQ (processor->getLinkedTrack().trackId, "t2");

    EXPECT_TRUE (staysFalse ([&] { return e.getScreen() != Screen::currentTrack; }, 1500)) << "the 404 unlinked the new track";
    EXPECT_EQ (processor->getLinkedTrack().trackId, "t2");
    EXPECT_EQ (e.trackCard.titleLabel.getText(), "Other");
}

TEST_F (FaultsTest, ATrackListReplyAfterSignOutIsDropped)
{
    auto& e = openOnSong();
    cloud->inject ("pluginListTracks", FakeCloud::Fault::reply (404, "Not found").after (300));
    e.refreshLinkedProject();
    e.header.onSignOut();

    EXPECT_TRUE (staysFalse ([&] { return processor->getLinkedTrack().trackId.isEmpty(); }, 1500));
    EXPECT_EQ (e.getScreen(), Screen::login);
    EXPECT_EQ (e.projectPicker.getLoadCount(), 0);
}

TEST_F (FaultsTest, AForbiddenReplyThatRevealsARevokedSessionUnlinksNothing)
{
    signInProcessor();
    linkSong();
    processor->session.expiresAtMs = juce::Time::currentTimeMillis() + 3600000;   // no refresh before the call
    cloud->revokeRefreshTokens ("u1", "USER_DISABLED");
    cloud->inject ("pluginListTracks", FakeCloud::Fault::reply (403, "Forbidden"), FakeCloud::always);
    auto& e = open();

    ASSERT_TRUE (waitFor ([&] { return e.getScreen() == Screen::login; })) << "the probe after 403 finds the session revoked";
    EXPECT_TRUE (staysFalse ([&] { return processor->getLinkedTrack().trackId.isEmpty(); }));
    EXPECT_EQ (processor->getLinkedTrack().trackId, "t1");
    EXPECT_EQ (e.projectPicker.getLoadCount(), 0);
}

TEST_F (FaultsTest, LosingTheSessionWhileSendingAutomaticallyIsShownAndLogged)
{
    const auto logFile = processor->controller.logFile;

    for (bool autoSend : { false, true })
    {
        SCOPED_TRACE (autoSend ? "automatic sending on" : "off");
        logFile.deleteFile();
        processor->autoSend = autoSend;
        auto& e = openOnSong();
        processor->client.onSessionLost();
        processor->controller.timerCallback();

        EXPECT_EQ (e.getScreen(), Screen::login);
        EXPECT_EQ (e.signedOutNotice.isVisible(), autoSend);
        EXPECT_EQ (logFile.loadFileAsString().contains ("exports are no longer sent until you sign in again"), autoSend);

        // A window opened later still says so; the next sign-in clears it.
        close();
        auto& again = open();
        EXPECT_EQ (again.signedOutNotice.isVisible(), autoSend);
        EXPECT_EQ (again.signedOutNotice.getText(), Editor::signedOutWhileSendingText);
        again.setSize (760, 600);
        if (autoSend)
            Snapshot::render (again, "ui/signed-out-while-sending");

        again.loginView.onSignedIn (freshSession());
        EXPECT_FALSE (again.signedOutNotice.isVisible());
        EXPECT_FALSE (processor->signedOutWhileSending);
        close();
    }
}

TEST_F (FaultsTest, TheUpdateNoticeTakesEveryClick)
{
    FakeCloud::UpdateInfo info;
    info.latestVersion = "2.1.0";
    info.minSupportedVersion = "2.0.0";
    cloud->setUpdateInfo (info);
    auto& e = openOnSong();
    e.setVisible (true);
    ASSERT_TRUE (waitFor ([&] { return e.updateRequired.isVisible(); }));

    for (auto p : { juce::Point<int> (700, 40), juce::Point<int> (100, 120), juce::Point<int> (100, 400), juce::Point<int> (300, 570) })
    {
        auto* hit = e.getComponentAt (p);
        EXPECT_TRUE (hit == &e.updateRequired || (hit != nullptr && hit->getParentComponent() == &e.updateRequired))
            << p.toString() << " reached " << (hit != nullptr ? hit->getName() : juce::String ("nothing"));
    }
}

TEST_F (FaultsTest, ASignInTheKeyringCannotKeepIsToldOnceUnderTheHeader)
{
    store->refuseWrites (true);
    auto& e = open();
    ASSERT_TRUE (waitFor ([&] { return cloud->requestsTo ("pluginLinkStart").size() == 1; }));
    EXPECT_FALSE (e.storeNotice.isVisible());

    e.loginView.onSignedIn (freshSession());
    ASSERT_TRUE (waitFor ([&] { return e.storeNotice.isVisible(); }));
    EXPECT_EQ (e.storeNotice.getText(), SessionStore::notRememberedText);
    EXPECT_FALSE (processor->sessionStore.hasNotice()) << "the window has told the user";
    EXPECT_EQ (e.storeNotice.getBounds(), juce::Rectangle<int> (24, 60, 712, 16)) << "in the gap under the header";
    EXPECT_EQ (e.getScreen(), Screen::projects);
    Snapshot::render (e, "ui/sign-in-not-remembered");

    // Told once: the next window no longer shows it.
    close();
    auto& again = open();
    EXPECT_FALSE (again.storeNotice.isVisible());
}
