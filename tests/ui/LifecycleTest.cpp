/*
 * Checks what survives when the editor window closes while the processor lives on. The processor
 * holds the session, the linked track, the take and the window size, so a new window must find
 * them there. Replies still on their way to a closed window must be dropped, and the look and the
 * DAW transport are shared between windows until the last one goes. A reference from open() is
 * dead after close(), so the tests fetch a new one or save what they need first.
 */
#include "ui/EditorFixture.h"

namespace
{
class LifecycleTest : public EditorTest
{
};
} // namespace

// Replies the window asked for (account, track list, cover, avatar, update check) are still on the
// network pool when the host closes it: they land on the message thread after it is gone.
TEST_F (LifecycleTest, RepliesArrivingAfterTheWindowClosedChangeNothing)
{
    // The delays are set before a window opens, so its requests are held back long enough for
    // close() to come first.
    for (auto* function : { "pluginAccount", "pluginListTracks", "pluginUpdateInfo" })
        cloud->inject (function, FakeCloud::Fault::delay (150), FakeCloud::always);

    signInProcessor();
    processor->session.profilePictureUrl = "https://127.0.0.1:1/avatar.png";   // fails, later
    linkSong();

    for (int round = 0; round < 3; ++round)
    {
        open();
        close();
        EXPECT_EQ (processor->onSignedOut, nullptr) << "the window unhooks itself first";
    }

    // Three rounds make three requests of each kind. This shows that they reached the cloud, not
    // that they were answered, so the pump after it runs longer than the 150 delay to let the late
    // replies land.
    ASSERT_TRUE (waitFor ([&] { return cloud->requestsTo ("pluginListTracks").size() >= 3
                                    && cloud->requestsTo ("pluginAccount").size() >= 3; }));
    TestSupport::pump (400);

    EXPECT_FALSE (processor->controller.quota.known) << "the account reply found no window";
    EXPECT_EQ (processor->getLinkedTrack().trackTitle, "Song");
    EXPECT_TRUE (processor->session.isSignedIn());
}

TEST_F (LifecycleTest, ClosingAndReopeningLosesNothingOfTheEngines)
{
    signInProcessor();
    linkSong();
    auto take = finishTake();
    {
        auto& e = open();
        EXPECT_EQ (e.bouncePanel.getState(), State::review);
        e.setSize (900, 700);
    }
    close();

    auto& again = open();
    EXPECT_EQ (again.getScreen(), Screen::currentTrack);
    EXPECT_EQ (again.bouncePanel.getState(), State::review);
    EXPECT_TRUE (take.existsAsFile());
    EXPECT_EQ (again.getWidth(), 900);
    EXPECT_EQ (again.getHeight(), 700);
}

TEST_F (LifecycleTest, TwoWindowsShareTheLookAndClosingOneKeepsItForTheOther)
{
    signInProcessor();
    AudioPluginAudioProcessor second;
    second.controller.stopTimer();

    auto& first = open();
    std::unique_ptr<Editor> other (dynamic_cast<Editor*> (second.createEditor()));
    EXPECT_EQ (&first.sharedLook.get(), &other->sharedLook.get());
    EXPECT_EQ (&first.dawTransport.get(), &other->dawTransport.get());
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &first.sharedLook.get());

    // The address is taken before close(), which leaves first dangling.
    auto* shared = &first.sharedLook.get();
    close();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), shared) << "kept for the other window";
    EXPECT_EQ (&other->getLookAndFeel(), shared);
    other.reset();
    // The look may be freed by now, so the type of the default is checked instead of comparing
    // with the old address.
    EXPECT_EQ (dynamic_cast<VelmoraLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr)
        << "released with the last window";
}

TEST_F (LifecycleTest, ASessionLostWithNoWindowOpenLeavesTheNextWindowOnTheSignIn)
{
    signInProcessor();
    linkSong();
    storeSession();
    open();
    close();

    // Called directly, as no window is there to handle the loss: the processor must clear the
    // session and the store by itself.
    processor->client.onSessionLost();
    EXPECT_FALSE (processor->session.isSignedIn());
    ASSERT_TRUE (keyringSettled());
    EXPECT_EQ (store->size(), 0u);

    auto& e = open();
    ASSERT_TRUE (waitFor ([&] { return cloud->requestsTo ("pluginLinkStart").size() == 1; })) << "the store had nothing";
    EXPECT_EQ (e.getScreen(), Screen::login);
    EXPECT_EQ (visibleViews(), "header login");
}

// The editor's replies run on the message thread while the network pool works: a window opened and
// closed while replies are in flight, in a loop, must not race (run under ThreadSanitizer).
TEST_F (LifecycleTest, OpeningAndClosingWhileRepliesAreInFlight)
{
    signInProcessor();
    linkSong();
    cloud->inject ("pluginListTracks", FakeCloud::Fault::delay (5), FakeCloud::always);

    for (int round = 0; round < 20; ++round)
    {
        auto& e = open();
        // The replies take 5, so pumping 30 lets them land in the open window, while pumping 1
        // tends to close it with them still under way.
        TestSupport::pump (round % 4 == 0 ? 30 : 1);

        if (round % 5 == 0)
        {
            e.header.onSignOut();
            // The processor needs a session again before the next line hands that same session to
            // the sign-in view's callback.
            signInProcessor();
            e.loginView.onSignedIn (processor->session);
        }

        close();
    }

    TestSupport::pump (200);
    SUCCEED();
}
