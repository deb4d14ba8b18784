#include "road/RoadFixture.h"
#include "ui/VelmoraLookAndFeel.h"
#include "ui/bounce/BouncePanel.h"

namespace
{
using State = Model::BounceState;
using Fault = FakeCloud::Fault;

// The road of a bounce the user makes from the window: the bounce panel on the Bounce plug-in of a
// session with three Stems plug-ins, against the local stand-in of the service, every engine
// real and running on its own timers. The user arms, the DAW plays, the user stops, reviews and
// sends; the panel follows everything through its own ticks.
class PanelRoad : public RoadTest
{
protected:
    static constexpr juce::int64 length = 4 * 48000;

    void SetUp() override
    {
        RoadTest::SetUp();
        wire();
        signInAndLink();
        bounce->autoSend = false;

        panel = std::make_unique<BouncePanel> (bounce->capture, bounce->preview, bounce->uploader, bounce->stemsHost,
                                               bounce->autoSend, bounce->controller, bounce->workers);
        panel->revealFolder = [] (const juce::File&) { return true; };
        panel->onVersionUploaded = [this] (int version, const juce::String& trackId) { versions.push_back ({ version, trackId }); };
        panel->nextVersion = 3;
        panel->target = { "a1", "p1", "t1", "The Artist", "First", "Song", "", "Song" };
        panel->setSize (712, 332);
        panel->setState (State::idle);
    }

    void TearDown() override
    {
        panel.reset();
        RoadTest::TearDown();
    }

    bool waitFor (State s, int timeoutMs = 30000)
    {
        return TestSupport::pumpUntil ([this, s] { return panel->getState() == s; }, timeoutMs);
    }

    void click (juce::Button& button)
    {
        button.triggerClick();
        TestSupport::pump (10);
    }

    // Arm, let the DAW play, stop: the take and its three stems, in review.
    void recordTake()
    {
        click (panel->armButton);
        ASSERT_EQ (panel->getState(), State::armed);
        ASSERT_NE (bounce->stemsHost.armToken, 0u);
        captureId = bounce->stemsHost.armToken;

        // The Stems plug-ins arm for the capture on their own tick.
        ASSERT_TRUE (TestSupport::pumpUntil ([this] { return stemsOfTake (StemsLink::CaptureStatus::armed); }, 10000));
        play();
        ASSERT_TRUE (waitFor (State::recording, 5000)) << (int) panel->getState();
        EXPECT_TRUE (panel->title.getText().startsWith ("Recording  00:0"));
        // Flat out without a flag: the engine tells by the render speed which one it was.
        EXPECT_TRUE (panel->subtitle.getText() == "Real-time bounce" || panel->subtitle.getText() == "Offline bounce");

        click (panel->armButton);
        ASSERT_TRUE (waitFor (State::review, 10000));
        ASSERT_TRUE (waitForStems (captureId));
        ASSERT_TRUE (TestSupport::pumpUntil ([this] { return panel->review.status.getText() == "3 stems: Bass, Drums, Keys"; }, 10000))
            << panel->review.status.getText();
        ASSERT_TRUE (panel->review.sendButton.isEnabled());
    }

    // Every Stems plug-in reports the status for the take's capture.
    bool stemsOfTake (int status) const
    {
        int count = 0;

        for (auto& c : bounce->stemsHost.captures (captureId))
            count += c.status == status ? 1 : 0;

        return count == numStems;
    }

    // The DAW plays `length` samples from exportStart (the tracks starting late), flat out on its
    // own thread; midway it waits for the Stems plug-ins to report that they record, as real
    // playback lasts long enough for them to.
    void play()
    {
        for (auto& t : tracks)
            t->blocksToSkip = lateBlocks;

        RenderOptions options;
        options.totalSamples = length;
        options.timeline = Timelines::continuous (rate, exportStart);
        daw.beforeBlock = [this, midway = length / 2, waited = false] (int, juce::int64 done) mutable
        {
            if (waited || done < midway)
                return;

            waited = true;
            const auto deadline = juce::Time::getMillisecondCounter() + 10000;

            while (! stemsOfTake (StemsLink::CaptureStatus::recording) && juce::Time::getMillisecondCounter() < deadline)
                juce::Thread::sleep (5);
        };
        daw.renderOnThread (options);
        daw.beforeBlock = nullptr;
    }

    std::unique_ptr<BouncePanel> panel;
    std::vector<std::pair<int, juce::String>> versions;
    juce::uint64 captureId = 0;
    juce::SharedResourcePointer<VelmoraLookAndFeel> look;
};
} // namespace

// Arm, record, stop, review (the take cut to its stems, the preview and the tiles following), send
// with notes: version 3 with its three stems, reported once to the editor; "Done" ends it.
TEST_F (PanelRoad, ArmRecordReviewSendDone)
{
    recordTake();

    // The controller cut the take's start to where the stems start; the review shows the new length.
    ASSERT_TRUE (TestSupport::pumpUntil ([this] { return bounce->capture.getResult().startTrimmed == lateSamples; }, 10000));
    const auto duration = "00:0" + juce::String ((double) (length - lateSamples) / rate, 1);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return panel->review.stats[0].value == duration; }, 5000))
        << panel->review.stats[0].value << " for " << duration;
    EXPECT_EQ (panel->review.stats[1].value, "48 kHz, 24-bit");
    EXPECT_TRUE (bounce->preview.hasSource());
    EXPECT_TRUE (StemsLink::stemsFolder (captureId).getChildFile ("master.json").existsAsFile());

    panel->review.notes.setText ("from the window");
    click (panel->review.sendButton);
    EXPECT_EQ (panel->getState(), State::uploading);
    EXPECT_EQ (panel->result.title.getText(), "Sending v3 to Song");

    ASSERT_TRUE (waitFor (State::done, 60000)) << bounce->uploader.error;
    EXPECT_EQ (panel->result.title.getText(), "Uploaded as v3 with 3 stems");
    EXPECT_EQ (panel->result.message.getText(), "Song is up to date in Velmora.\nYour team has been notified.");
    ASSERT_EQ (versions.size(), 1u);
    EXPECT_EQ (versions[0], std::make_pair (3, juce::String ("t1")));

    const auto stored = cloud.versions ("t1");
    ASSERT_EQ (stored.size(), 3u);
    EXPECT_TRUE (stored.back().stemsObjectKey.isNotEmpty());
    EXPECT_EQ (TestSupport::soxi (sentTake(), "-s"), juce::String (length - lateSamples));
    EXPECT_FALSE (bounce->capture.getResult().file.exists()) << "sent and cleaned up";
    EXPECT_EQ (bounce->capture.state.load(), CaptureEngine::idle);

    click (panel->result.primaryButton);
    EXPECT_EQ (panel->getState(), State::idle);
    EXPECT_EQ (bounce->uploader.stage, (int) Uploader::idle);
}

// The version call fails: the take is kept and the user tries again, which resumes the upload.
TEST_F (PanelRoad, AFailedSendIsTriedAgainFromTheWindow)
{
    recordTake();
    cloud.inject ("pluginFinalizeUpload", Fault::reply (500, "The service had a problem."), 1);
    click (panel->review.sendButton);

    ASSERT_TRUE (waitFor (State::failed, 60000));
    EXPECT_EQ (panel->result.title.getText(), "Upload failed");
    EXPECT_TRUE (panel->result.message.getText().endsWith ("\nYour bounce is saved on this computer, nothing is lost."));
    EXPECT_TRUE (bounce->capture.getResult().file.existsAsFile());
    EXPECT_TRUE (panel->result.primaryButton.isVisible());

    click (panel->result.primaryButton);
    ASSERT_TRUE (waitFor (State::done, 60000)) << bounce->uploader.error;
    EXPECT_EQ (cloud.versions ("t1").size(), 3u);
    EXPECT_EQ (callsTo ("pluginPresignUpload"), 2u) << "the take once, then the stems: the take was not sent again";
    EXPECT_EQ (versions.size(), 1u);
}

// Cancel during the take's transfer: back in review with the same take; then Discard deletes the
// take and its stems.
TEST_F (PanelRoad, CancelThenDiscard)
{
    recordTake();
    const auto take = bounce->capture.getResult().file;
    cloud.inject (FakeCloud::storageTarget, Fault::throttle (20000), 1);
    click (panel->review.sendButton);

    ASSERT_TRUE (TestSupport::pumpUntil ([this] { return bounce->uploader.stage == Uploader::uploadingAudio; }, 20000));
    ASSERT_TRUE (TestSupport::pumpUntil ([this] { return panel->result.secondaryButton.isVisible(); }, 5000));
    EXPECT_EQ (panel->result.secondaryButton.getButtonText(), "Cancel");
    click (panel->result.secondaryButton);

    EXPECT_EQ (panel->getState(), State::review);
    EXPECT_TRUE (take.existsAsFile());
    EXPECT_TRUE (panel->review.notes.isEmpty());
    EXPECT_EQ (cloud.versions ("t1").size(), 2u);

    click (panel->review.discardButton);
    EXPECT_EQ (panel->getState(), State::idle);
    EXPECT_FALSE (take.exists());
    EXPECT_FALSE (StemsLink::stemsFolder (captureId).exists());
    EXPECT_TRUE (versions.empty());
}

// The window closes while the take waits and while it is sent: a new panel finds each state again.
TEST_F (PanelRoad, ANewWindowFindsTheTakeAndTheUpload)
{
    recordTake();
    panel.reset();

    auto reopened = std::make_unique<BouncePanel> (bounce->capture, bounce->preview, bounce->uploader, bounce->stemsHost,
                                                   bounce->autoSend, bounce->controller, bounce->workers);
    reopened->setSize (712, 332);
    EXPECT_EQ (reopened->getState(), State::review);
    EXPECT_TRUE (reopened->review.notes.isEmpty());

    cloud.inject (FakeCloud::storageTarget, Fault::throttle (500000), 1);
    reopened->review.sendButton.triggerClick();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return reopened->getState() == State::uploading; }, 10000));
    reopened.reset();

    panel = std::make_unique<BouncePanel> (bounce->capture, bounce->preview, bounce->uploader, bounce->stemsHost,
                                           bounce->autoSend, bounce->controller, bounce->workers);
    panel->onVersionUploaded = [this] (int version, const juce::String& trackId) { versions.push_back ({ version, trackId }); };
    panel->setSize (712, 332);
    EXPECT_EQ (panel->getState(), State::uploading);
    ASSERT_TRUE (waitFor (State::done, 60000)) << bounce->uploader.error;
    EXPECT_EQ (versions.size(), 1u);
    EXPECT_EQ (cloud.versions ("t1").size(), 3u);
}
