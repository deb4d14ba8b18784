/*
 * Breaks the session, the track list replies or the keyring and checks what survives: the recorded
 * take, a running upload, the linked track and the stored sign-in. Faults are set on the fake
 * service or the in-memory session store, or the matching callback is called directly. A lost
 * session leaves the user's work in place, while the user's own sign-out discards the take and
 * cancels the upload. Several tests prove that something does not happen, which staysFalse does by
 * pumping messages for a fixed time.
 */
#include "ui/EditorFixture.h"

namespace
{
class FaultsTest : public EditorTest
{
protected:
    // The service revokes the session; the next cloud call finds out.
    void revokeAndCall (Editor& e)
    {
        // Revoking changes nothing in the window by itself. The processor still holds a token, so
        // its expiry is set to zero and an account load is started: the refresh it needs is
        // refused, and that ends the session.
        cloud->revokeRefreshTokens ("u1", "TOKEN_EXPIRED");
        processor->session.expiresAtMs = 0;   // the next call refreshes first
        e.loadAccount (false);
        // ASSERT_TRUE needs a function returning void and leaves only this helper when it fails;
        // the calling test continues.
        ASSERT_TRUE (waitFor ([&] { return e.getScreen() == Screen::login; }));
    }

    // Makes a session as a completed sign-in would hand over, without going through the login
    // view. Tokens are restored first so that it also works after revokeAndCall, and the expiry
    // lies an hour ahead (3600000 ms).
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
        // A passing check runs for the whole time given, so each use costs its full timeout; only
        // a failing one ends early.
        return ! TestSupport::pumpUntil (condition, milliseconds);
    }
};
} // namespace

TEST_F (FaultsTest, ALostSessionKeepsTheTakeWaitingForReviewAndOnlySignOutDiscardsIt)
{
    // The take exists before the window opens, so the bounce panel has to pick up the review state
    // from the processor.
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
    // Nothing is pumped in between: the screen changes inside the onSignedIn callback.
    EXPECT_EQ (e.getScreen(), Screen::currentTrack);
    EXPECT_EQ (e.bouncePanel.getState(), State::review);
    EXPECT_TRUE (take.existsAsFile());

    // The user's own "Sign out" discards it.
    e.header.onSignOut();
    // The file is already gone when the sign-out handler returns.
    EXPECT_FALSE (take.existsAsFile());
    EXPECT_EQ (processor->capture.state.load(), (int) CaptureEngine::idle);
    EXPECT_EQ (e.bouncePanel.getState(), State::idle);
}

TEST_F (FaultsTest, AWindowOpenedWithoutASessionKeepsTheTakeWaitingForReview)
{
    // The service ended the session while no window was open; a take waits for review.
    linkSong();
    auto take = finishTake();
    // signInProcessor() was not called, hence the login screen; the panel's review state comes
    // from the capture engine and does not depend on a session.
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
        // The session lost round comes first and leaves its upload running, so the second round
        // needs a fresh processor and service.
        TearDown();
        SetUp();
        auto& e = openOnSong();

        // The fixture holds the presign call for 1500 ms, which keeps the uploader in its first
        // stage while the session ends.
        startUpload();
        ASSERT_TRUE (waitFor ([&] { return e.bouncePanel.getState() == State::uploading; }));

        if (userSignsOut)
            e.header.onSignOut();
        else
            processor->client.onSessionLost();

        EXPECT_EQ (e.getScreen(), Screen::login);
        // Comparing two booleans covers both rounds: the stage must still be presigningAudio after
        // a lost session and must have changed after a sign-out.
        EXPECT_EQ (processor->uploader.stage == Uploader::presigningAudio, ! userSignsOut);
        EXPECT_EQ (e.bouncePanel.getState() == State::uploading, ! userSignsOut);
    }
}

TEST_F (FaultsTest, ATrackListReplyForAnEarlierLinkIsDropped)
{
    // openOnSong() has already waited for the opening list reply, so the fault injected next meets
    // the refresh made below and not the opening call.
    auto& e = openOnSong();

    // The refresh for "Song" is held back and then refused with 404; meanwhile the user links "Other".
    cloud->inject ("pluginListTracks", FakeCloud::Fault::reply (404, "Not found").after (300));
    e.refreshLinkedProject();
    // This is what the picker would pass on for p1; index 1 in its track list is "Other", t2.
    Model::Project p1 { "First", "The Artist", { { "Song", 2, "t1" }, { "Other", 1, "t2" } }, "p1", "a1", "", "Owner" };
    e.trackPicker.onTrackChosen (p1, 1, {});
    ASSERT_EQ (processor->getLinkedTrack().trackId, "t2");

    // The 1500 ms outlast the 300 ms the reply is held back, so the 404 arrives while the new link
    // is being watched.
    EXPECT_TRUE (staysFalse ([&] { return e.getScreen() != Screen::currentTrack; }, 1500)) << "the 404 unlinked the new track";
    EXPECT_EQ (processor->getLinkedTrack().trackId, "t2");
    EXPECT_EQ (e.trackCard.titleLabel.getText(), "Other");
}

TEST_F (FaultsTest, ATrackListReplyAfterSignOutIsDropped)
{
    auto& e = openOnSong();
    cloud->inject ("pluginListTracks", FakeCloud::Fault::reply (404, "Not found").after (300));
    e.refreshLinkedProject();
    // Signing out happens while the reply is still held back, so the 404 finds nobody signed in.
    e.header.onSignOut();

    // Signing out keeps the link, so an empty track id here could only come from acting on the
    // late 404.
    EXPECT_TRUE (staysFalse ([&] { return processor->getLinkedTrack().trackId.isEmpty(); }, 1500));
    EXPECT_EQ (e.getScreen(), Screen::login);
    // Acting on the 404 would also have opened the project list and loaded it.
    EXPECT_EQ (e.projectPicker.getLoadCount(), 0);
}

TEST_F (FaultsTest, AForbiddenReplyThatRevealsARevokedSessionUnlinksNothing)
{
    signInProcessor();
    linkSong();
    processor->session.expiresAtMs = juce::Time::currentTimeMillis() + 3600000;   // no refresh before the call
    // The token in hand has not expired, so the list call really goes out and gets its 403. With
    // an expired one the refresh would fail first and the 403 path would not be reached.
    cloud->revokeRefreshTokens ("u1", "USER_DISABLED");
    cloud->inject ("pluginListTracks", FakeCloud::Fault::reply (403, "Forbidden"), FakeCloud::always);
    auto& e = open();

    ASSERT_TRUE (waitFor ([&] { return e.getScreen() == Screen::login; })) << "the probe after 403 finds the session revoked";
    EXPECT_TRUE (staysFalse ([&] { return processor->getLinkedTrack().trackId.isEmpty(); }));
    // A 403 can also mean that the user lost access to the project, which would justify unlinking.
    // Here the session is the cause, so the link must survive for the next sign-in.
    EXPECT_EQ (processor->getLinkedTrack().trackId, "t1");
    EXPECT_EQ (e.projectPicker.getLoadCount(), 0);
}

TEST_F (FaultsTest, LosingTheSessionWhileSendingAutomaticallyIsShownAndLogged)
{
    const auto logFile = processor->controller.logFile;

    for (bool autoSend : { false, true })
    {
        SCOPED_TRACE (autoSend ? "automatic sending on" : "off");
        // Both rounds share one processor and one log file; without deleting it, text from an
        // earlier round could satisfy the check below.
        logFile.deleteFile();
        processor->autoSend = autoSend;
        auto& e = openOnSong();
        processor->client.onSessionLost();
        // The fixture stopped the controller's timer, so one tick is run by hand before the log is
        // read.
        processor->controller.timerCallback();

        EXPECT_EQ (e.getScreen(), Screen::login);
        EXPECT_EQ (e.signedOutNotice.isVisible(), autoSend);
        EXPECT_EQ (logFile.loadFileAsString().contains ("exports are no longer sent until you sign in again"), autoSend);

        // A window opened later still says so; the next sign-in clears it.
        close();
        auto& again = open();
        // The fact is kept on the processor, in signedOutWhileSending, and so outlives the closed
        // window.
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
    // The installed version 1.0.0 is below the minimum 2.0.0, which brings up the required notice.
    info.latestVersion = "2.1.0";
    info.minSupportedVersion = "2.0.0";
    cloud->setUpdateInfo (info);
    auto& e = openOnSong();
    // getComponentAt returns null for a component that is not visible, so the editor itself must
    // be made visible first.
    e.setVisible (true);
    ASSERT_TRUE (waitFor ([&] { return e.updateRequired.isVisible(); }));

    // The points are spread from the header down to near the bottom edge; a control the notice
    // left uncovered would be hit instead.
    for (auto p : { juce::Point<int> (700, 40), juce::Point<int> (100, 120), juce::Point<int> (100, 400), juce::Point<int> (300, 570) })
    {
        auto* hit = e.getComponentAt (p);
        // A hit may land on the notice or on one of its direct children; null fails as well.
        EXPECT_TRUE (hit == &e.updateRequired || (hit != nullptr && hit->getParentComponent() == &e.updateRequired))
            << p.toString() << " reached " << (hit != nullptr ? hit->getName() : juce::String ("nothing"));
    }
}

TEST_F (FaultsTest, ASignInTheKeyringCannotKeepIsToldOnceUnderTheHeader)
{
    // Reading still works, so the window opens normally and the trouble begins only when the new
    // session is to be saved.
    store->refuseWrites (true);
    auto& e = open();
    // The sign-in is under way at this point but nothing has been saved yet, so there is nothing
    // to tell.
    ASSERT_TRUE (waitFor ([&] { return cloud->requestsTo ("pluginLinkStart").size() == 1; }));
    EXPECT_FALSE (e.storeNotice.isVisible());

    e.loginView.onSignedIn (freshSession());
    ASSERT_TRUE (waitFor ([&] { return e.storeNotice.isVisible(); }));
    EXPECT_EQ (e.storeNotice.getText(), SessionStore::notRememberedText);
    // Showing the notice uses it up in the store, which is why the second window below stays
    // quiet.
    EXPECT_FALSE (processor->sessionStore.hasNotice()) << "the window has told the user";
    // The header ends at y = 24 + 36 = 60 and the content starts at 76, which leaves exactly 16
    // for the notice. The width is 760 less 24 on each side.
    EXPECT_EQ (e.storeNotice.getBounds(), juce::Rectangle<int> (24, 60, 712, 16)) << "in the gap under the header";
    EXPECT_EQ (e.getScreen(), Screen::projects);
    Snapshot::render (e, "ui/sign-in-not-remembered");

    // Told once: the next window no longer shows it.
    close();
    auto& again = open();
    EXPECT_FALSE (again.storeNotice.isVisible());
}

// A keyring that could not be read (refused: locked, a D-Bus error; or no answer within the store's
// time) says nothing about what it holds: the stored sign-in stays, the window opens on the sign-in
// with the notice, and the next window asks the keyring again.
TEST_F (FaultsTest, AKeyringThatCantBeReadKeepsTheStoredSignIn)
{
    for (bool hangs : { false, true })
    {
        SCOPED_TRACE (hangs ? "no answer" : "read refused");
        TearDown();
        SetUp();
        signInProcessor();
        storeSession();
        const auto stored = store->text (SessionStore::serviceName());
        // The session is saved first and then cleared in memory, so from here only the keyring
        // holds it.
        processor->session.clear();

        juce::uint32 now = 1000;
        // The store measures its timeout on this clock, so the test can pass it at once by adding
        // callTimeoutMs instead of waiting.
        processor->sessionStore.clockMs = [&now] { return now; };
        if (hangs)
            store->hang();
        else
            store->refuseReads (true);

        auto& e = open();
        if (hangs)
        {
            // The clock moves only after the call is waiting; a call begun after the jump would
            // not be overdue.
            ASSERT_TRUE (waitFor ([&] { return store->waitingCalls() == 1; }));
            EXPECT_TRUE (e.checkingSignIn.isVisible());
            now += SessionStore::callTimeoutMs;
        }

        ASSERT_TRUE (waitFor ([&] { return ! e.checkingSignIn.isVisible(); }));
        EXPECT_EQ (e.getScreen(), Screen::login);
        EXPECT_TRUE (e.storeNotice.isVisible());
        EXPECT_EQ (e.storeNotice.getText(), SessionStore::notReadText);
        EXPECT_TRUE (waitFor ([&] { return cloud->requestsTo ("pluginLinkStart").size() == 1; })) << "the sign-in begins";
        EXPECT_TRUE (waitFor ([&] { return e.loginView.getStep() == LoginView::Step::showingCode; }));
        if (! hangs)
            Snapshot::render (e, "ui/sign-in-not-read");

        // Nothing was erased, nor asked to be.
        store->release();
        store->refuseReads (false);
        // Calls still queued must run before the erase count is read, or a late erase would go
        // unnoticed.
        ASSERT_TRUE (keyringSettled());
        EXPECT_EQ (store->eraseCount(), 0);
        EXPECT_EQ (store->text (SessionStore::serviceName()), stored);

        // The next window reads it.
        close();
        auto& again = open();
        // No track is linked, so a restored session leads to the project list. The session in
        // memory was cleared, so the uid checked next can only come from the store.
        ASSERT_TRUE (waitFor ([&] { return again.getScreen() == Screen::projects; }));
        EXPECT_EQ (processor->session.uid, "u1");
        EXPECT_FALSE (again.storeNotice.isVisible());
    }
}

// Until the keyring says whether a sign-in is stored, the sign-in screen says it is checking, in the
// secondary text, centred where the sign-in view goes; no code is asked for meanwhile.
TEST_F (FaultsTest, WhileTheKeyringAnswersTheWindowSaysItIsChecking)
{
    // The keyring has to hang before open(), which starts the read.
    store->hang();
    auto& e = open();
    ASSERT_TRUE (waitFor ([&] { return store->waitingCalls() == 1; }));

    EXPECT_EQ (e.getScreen(), Screen::login);
    EXPECT_TRUE (e.checkingSignIn.isVisible());
    EXPECT_EQ (e.checkingSignIn.getText(), juce::String (juce::CharPointer_UTF8 ("Checking your sign-in\xe2\x80\xa6")));
    EXPECT_EQ (e.checkingSignIn.findColour (juce::Label::textColourId), Theme::Colours::textSecondary);
    EXPECT_EQ (e.checkingSignIn.getJustificationType(), juce::Justification::centred);
    EXPECT_EQ (e.checkingSignIn.getFont().getHeight(), juce::Font (Theme::font (Theme::Text::secondary)).getHeight());
    EXPECT_EQ (cloud->requestsTo ("pluginLinkStart").size(), 0u);

    struct Row { int w, h; juce::Rectangle<int> area; };
    // The area keeps 24 at the sides and the bottom and starts at 76. For 720 by 480 that is 720 -
    // 48 = 672 wide and 480 - 76 - 24 = 380 high.
    const Row rows[] = { { 720, 480, { 24, 76, 672, 380 } }, { 760, 600, { 24, 76, 712, 500 } }, { 1600, 1100, { 24, 76, 1552, 1000 } } };
    for (auto& row : rows)
    {
        e.setSize (row.w, row.h);
        EXPECT_EQ (e.checkingSignIn.getBounds(), row.area);
        EXPECT_EQ (e.checkingSignIn.getBounds(), e.loginView.getBounds());
    }

    // The crop below only fits this size: the area's centre is (24 + 356, 76 + 250) = (380, 326),
    // which is also the centre of the 120 by 20 crop at (320, 316).
    e.setSize (760, 600);
    auto image = Snapshot::render (e, "ui/checking-sign-in");
    EXPECT_GT (Snapshot::shareOf (image.getClippedImage ({ 320, 316, 120, 20 }), Theme::Colours::textSecondary, 60), 0.05)
        << "the text, in the middle of the sign-in area";

    // The keyring answers, with nothing stored: the sign-in begins.
    store->release();
    ASSERT_TRUE (waitFor ([&] { return ! e.checkingSignIn.isVisible(); }));
    EXPECT_TRUE (waitFor ([&] { return cloud->requestsTo ("pluginLinkStart").size() == 1; }));
}
