#include "ui/EditorFixture.h"

namespace
{
// The bounce panel inside the Bounce plug-in's window, with the window's own wiring: the track it
// sends to, the states it reports, the version it hands back, and the window's sizes.
class PanelInEditor : public EditorTest
{
protected:
    static void click (juce::Button& button)
    {
        button.triggerClick();
        TestSupport::pump (10);
    }
};
} // namespace

// A take waiting when the window opens: the review takes the whole column, and its version follows
// the track once the service has told the window how many versions it has.
TEST_F (PanelInEditor, AWindowOpenedOnAWaitingTakeReviewsItAsTheNextVersion)
{
    finishTake();
    auto& e = openOnSong();
    EXPECT_EQ (e.bouncePanel.getState(), State::review);
    EXPECT_TRUE (e.bouncePanel.review.isVisible());
    EXPECT_FALSE (e.sidePanel.isVisible());
    EXPECT_EQ (e.bouncePanel.getBounds(), juce::Rectangle<int> (24, 204, 712, 332));
    EXPECT_TRUE (waitFor ([&] { return e.bouncePanel.review.getVersionLabel() == "v3"; }));
    EXPECT_EQ (processor->controller.getTarget().nextVersion, 3);

    // Discard: the window's side panel comes back beside a narrow panel, which offers the next bounce.
    click (e.bouncePanel.review.discardButton);
    EXPECT_EQ (e.bouncePanel.getState(), State::idle);
    EXPECT_TRUE (e.sidePanel.isVisible());
    EXPECT_EQ (e.bouncePanel.getBounds(), juce::Rectangle<int> (24, 204, 320, 332));
    EXPECT_EQ (e.bouncePanel.title.getText(), "Tap to bounce v3");
}

// Sent from the window: the card is locked while the upload runs, the version comes back to the
// window once, and the card then offers the version after it.
TEST_F (PanelInEditor, ASendFromTheWindowUpdatesTheTrack)
{
    finishTake();
    auto& e = openOnSong();
    ASSERT_TRUE (waitFor ([&] { return e.bouncePanel.review.getVersionLabel() == "v3"; }));
    click (e.bouncePanel.review.sendButton);
    ASSERT_EQ (e.bouncePanel.getState(), State::uploading);
    EXPECT_FALSE (e.trackCard.isEnabled());
    EXPECT_EQ (e.bouncePanel.result.title.getText(), "Sending v3 to Song");

    ASSERT_TRUE (waitFor ([&] { return e.bouncePanel.getState() == State::done; }, 30000)) << processor->uploader.error;
    EXPECT_EQ (e.bouncePanel.result.title.getText(), "Uploaded as v3");
    EXPECT_TRUE (e.trackCard.isEnabled());
    EXPECT_TRUE (waitFor ([&] { return e.trackCard.versionLine.getText() == "Next bounce: v4"; }));
    EXPECT_EQ (cloud->versions ("t1").size(), 3u);

    click (e.bouncePanel.result.primaryButton);
    EXPECT_EQ (e.bouncePanel.getState(), State::idle);
    EXPECT_EQ (e.bouncePanel.title.getText(), "Tap to bounce v4");
}

// Arming from the window and leaving the track: choosing another track asks the panel for idle,
// which cancels the arm.
TEST_F (PanelInEditor, AnotherTrackCancelsAnArmedBounce)
{
    auto& e = openOnSong();
    click (e.bouncePanel.armButton);
    ASSERT_EQ (e.bouncePanel.getState(), State::armed);
    EXPECT_EQ (processor->capture.state.load(), (int) CaptureEngine::armed);
    EXPECT_TRUE (e.sidePanel.isVisible()) << "beside the panel while armed";

    e.trackCard.onTrackSelected (1);
    EXPECT_EQ (e.bouncePanel.getState(), State::idle);
    EXPECT_EQ (processor->capture.state.load(), (int) CaptureEngine::idle);
}

// The window with the panel in each state the user meets, at its smallest, default and largest
// sizes; written as PNGs.
TEST_F (PanelInEditor, TheWindowInEveryStateAtItsSizes)
{
    auto& e = openOnSong();
    auto& p = e.bouncePanel;
    auto& engine = processor->capture;

    struct Size
    {
        int w, h;
    };

    for (auto size : { Size { 720, 480 }, Size { 760, 600 }, Size { 1600, 1100 } })
    {
        const auto name = juce::String (size.w) + "x" + juce::String (size.h);
        e.setSize (size.w, size.h);

        engine.state = CaptureEngine::capturing;
        engine.samplesCaptured = 48000 * 83;
        engine.sampleRate = 48000.0;
        p.timerCallback();
        ASSERT_EQ (p.getState(), State::recording);
        engine.peakLeft = 0.7f;
        engine.peakRight = 0.5f;
        p.timerCallback();
        EXPECT_EQ (p.getWidth(), 320);
        Snapshot::render (e, "panel/window-recording-" + name);
        engine.state = CaptureEngine::idle;
        p.setState (State::idle);

        finishTake();
        p.timerCallback();
        ASSERT_EQ (p.getState(), State::review);
        EXPECT_EQ (p.getWidth(), size.w - 48);
        Snapshot::render (e, "panel/window-review-" + name);

        // The uploader as it goes: sending, failed, done.
        auto& uploader = processor->uploader;
        Uploader::Request request;
        request.audioFile = engine.getResult().file;
        request.target = { "a1", "p1", "t1", "The Artist", "First", "Song", "" };
        request.label = "v3";
        uploader.request = request;
        uploader.stage = Uploader::uploadingAudio;
        uploader.progress->store (0.42);
        p.timerCallback();
        ASSERT_EQ (p.getState(), State::uploading);
        EXPECT_FALSE (e.sidePanel.isVisible());
        Snapshot::render (e, "panel/window-sending-" + name);

        uploader.stage = Uploader::failed;
        uploader.error = "Can't reach Velmora. Check your internet connection.";
        p.timerCallback();
        ASSERT_EQ (p.getState(), State::failed);
        Snapshot::render (e, "panel/window-failed-" + name);

        uploader.stage = Uploader::done;
        uploader.finalized = true;
        uploader.versionNumber = 3;
        p.setState (State::done);
        Snapshot::render (e, "panel/window-done-" + name);
        p.result.primaryButton.onClick();
        ASSERT_EQ (p.getState(), State::idle);
        uploader.finalized = false;
    }
}
