#include "panel/PanelFixture.h"
#include "bounce/CutHold.h"

#include <thread>

namespace
{
using State = Model::BounceState;

const char* nameOf (State s)
{
    const char* names[] = { "idle", "armed", "recording", "review", "uploading", "done", "failed" };
    return names[(int) s];
}

struct Shown
{
    bool arm, autoSwitch, titles, meter, review, result;
};

Shown shownBy (BouncePanel& p)
{
    return { p.armButton.isVisible(), p.autoSwitch.isVisible(), p.title.isVisible(), p.meter.isVisible(),
             p.review.isVisible(), p.result.isVisible() };
}

void expectShown (BouncePanel& p, State s)
{
    const bool capturing = s == State::idle || s == State::armed || s == State::recording;
    const auto shown = shownBy (p);
    EXPECT_EQ (shown.arm, capturing);
    EXPECT_EQ (shown.autoSwitch, capturing);
    EXPECT_EQ (shown.titles, capturing);
    EXPECT_EQ (shown.meter, s == State::recording);
    EXPECT_EQ (shown.review, s == State::review);
    EXPECT_EQ (shown.result, s == State::uploading || s == State::done || s == State::failed);
}
} // namespace

// A panel takes its state from the uploader first, then from the capture engine, and shows the
// texts and buttons of that state; a second panel made after the first one is gone shows the same.
// Notices of the controller show in idle for a minute.
TEST_F (PanelTest, ANewPanelShowsWhatTheEnginesAreDoing)
{
    struct Case
    {
        const char* name;
        int engineState;
        bool speculative;
        int stage;
        bool finalized;
        int noticeAgeMs;       // -1: no notice
        State state;
        const char* title;
        const char* subtitle;  // idle, armed, recording: the subtitle; uploading, done, failed: the buttons
    };

    using E = CaptureEngine::State;
    using U = Uploader::Stage;
    const char* hint = "Put Velmora Bounce last on your master or print track, press Arm, then bounce as usual.";
    const char* tooShort = "Export shorter than 5 s: not sent to Velmora";

    const Case cases[] = {
        { "nothing going on", E::idle, false, U::idle, false, -1, State::idle, "Tap to bounce v4", hint },
        { "a notice of a second ago", E::idle, false, U::idle, false, 1000, State::idle, "Tap to bounce v4", tooShort },
        { "a notice of a minute ago", E::idle, false, U::idle, false, 60000, State::idle, "Tap to bounce v4", hint },
        { "armed", E::armed, false, U::idle, false, -1, State::armed, "Armed, waiting for your bounce",
          "Start playback or an offline bounce in your DAW.\nPress Armed again to cancel." },
        { "capturing", E::capturing, false, U::idle, false, -1, State::recording, "Recording  00:01.5", "Real-time bounce" },
        { "capturing on speculation", E::capturing, true, U::idle, false, -1, State::idle, "Tap to bounce v4", hint },
        { "stopping", E::stopping, false, U::idle, false, -1, State::recording, "Recording  00:01.5", "Real-time bounce" },
        { "a take to review", E::finished, false, U::idle, false, -1, State::review, "", "" },
        { "a failed take", E::failed, false, U::idle, false, -1, State::idle, "Tap to bounce v4", hint },
        { "presigning", E::idle, false, U::presigningAudio, false, -1, State::uploading, "Sending v4 to Song", "|Cancel|" },
        { "sending, a take waiting", E::finished, false, U::uploadingAudio, false, -1, State::uploading, "Sending v4 to Song", "|Cancel|" },
        { "finalizing", E::idle, false, U::finalizing, false, -1, State::uploading, "Sending v4 to Song", "||" },
        { "sending the stems", E::idle, false, U::sendingStems, true, -1, State::uploading, "Sending the stems of v4", "|Skip stems|" },
        { "attaching", E::idle, false, U::attachingStems, true, -1, State::uploading, "Sending the stems of v4", "||" },
        { "done", E::idle, false, U::done, true, -1, State::done, "Uploaded as v4", "Done||" },
        { "failed, a take waiting", E::finished, false, U::failed, false, -1, State::failed, "Upload failed", "Try again|Discard|" },
        { "stems failed", E::idle, false, U::failed, true, -1, State::failed, "The stems weren't sent", "Try again|Skip stems|" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE (round == 0 ? "first panel" : "second panel");
            panels.clear();
            engine().state = CaptureEngine::idle;
            uploader().stage = Uploader::idle;
            uploader().finalized = false;
            controller().notice = Notice::none;

            if (c.engineState == E::finished)
            {
                if (round == 0)
                    finishTake ({});
                else
                    engine().state = CaptureEngine::finished;
            }
            else
                engine().state = c.engineState;

            engine().speculative = c.speculative;
            engine().samplesCaptured = 72000;
            engine().offline = false;

            if (c.stage != Uploader::idle)
                fakeUpload (c.stage, false, 2, c.finalized);

            if (c.noticeAgeMs >= 0)
            {
                controller().notice = Notice::tooShort;
                controller().noticeAt = juce::Time::getMillisecondCounter() - (juce::uint32) c.noticeAgeMs;
            }

            reported.clear();
            versions.clear();
            auto& p = makePanel();
            p.nextVersion = 4;

            if (p.getState() == State::idle)
                p.setState (State::idle);   // as the editor does once it knows the track

            EXPECT_EQ (p.getState(), c.state) << nameOf (p.getState());
            expectShown (p, c.state);
            EXPECT_TRUE (versions.empty()) << "a version finalized before the panel is never reported";

            if (c.state == State::uploading || c.state == State::done || c.state == State::failed)
            {
                EXPECT_EQ (text (p.result.title), c.title);
                auto buttons = juce::String();

                for (auto* b : { &p.result.primaryButton, &p.result.secondaryButton, &p.result.tertiaryButton })
                    buttons << (b->isVisible() ? b->getButtonText() : juce::String()) << (b == &p.result.tertiaryButton ? "" : "|");

                EXPECT_EQ (buttons, c.subtitle);
            }
            else if (c.state != State::review)
            {
                EXPECT_EQ (text (p.title), c.title);
                EXPECT_EQ (text (p.subtitle), c.subtitle);
            }

            // The ticks that follow do not move it while nothing changes.
            tick (3);
            EXPECT_EQ (p.getState(), c.state) << nameOf (p.getState());
            EXPECT_TRUE (versions.empty());
        }
    }
}

// Every tick reads the engines again: a table of what each state does with what it finds.
TEST_F (PanelTest, TheTickFollowsTheEngineAndTheUploader)
{
    struct Case
    {
        const char* name;
        State from;
        int engineState;
        bool speculative;
        int stage;
        bool finalized;
        State to;
    };

    using E = CaptureEngine::State;
    using U = Uploader::Stage;

    const Case cases[] = {
        { "idle: an upload starts", State::idle, E::idle, false, U::uploadingAudio, false, State::uploading },
        { "idle: the DAW exports", State::idle, E::capturing, false, U::idle, false, State::recording },
        { "idle: playback on speculation", State::idle, E::capturing, true, U::idle, false, State::idle },
        { "idle: a take finished", State::idle, E::finished, false, U::idle, false, State::review },
        { "done: an upload starts", State::done, E::idle, false, U::presigningAudio, false, State::uploading },
        { "done: the DAW exports", State::done, E::capturing, false, U::done, true, State::recording },
        { "done: a take finished stays done", State::done, E::finished, false, U::done, true, State::done },
        { "armed: the capture starts", State::armed, E::capturing, false, U::idle, false, State::recording },
        { "armed: a take already finished", State::armed, E::finished, false, U::idle, false, State::armed },
        { "recording: finished", State::recording, E::finished, false, U::idle, false, State::review },
        { "recording: stopping", State::recording, E::stopping, false, U::idle, false, State::recording },
        { "recording: sent by the controller", State::recording, E::idle, false, U::presigningAudio, false, State::uploading },
        { "recording: dropped by the controller", State::recording, E::idle, false, U::idle, false, State::idle },
        { "review: sent by the controller", State::review, E::idle, false, U::presigningAudio, false, State::uploading },
        { "review: dropped by the controller", State::review, E::idle, false, U::idle, false, State::idle },
        { "review: an earlier upload done", State::review, E::finished, false, U::done, true, State::review },
        { "uploading: done", State::uploading, E::finished, false, U::done, true, State::done },
        { "uploading: failed", State::uploading, E::finished, false, U::failed, false, State::failed },
        { "uploading: cancelled after the version", State::uploading, E::idle, false, U::idle, true, State::done },
        { "uploading: cancelled before", State::uploading, E::idle, false, U::idle, false, State::idle },
        { "failed: no tick moves it", State::failed, E::idle, false, U::presigningAudio, false, State::failed },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        panels.clear();
        engine().state = CaptureEngine::idle;
        uploader().stage = Uploader::idle;
        uploader().finalized = false;

        // Into the starting state the way the engines lead there.
        switch (c.from)
        {
            case State::armed:     engine().state = E::armed; break;
            case State::recording: engine().state = E::capturing; break;
            case State::review:    finishTake ({}); break;
            case State::uploading: fakeUpload (Uploader::uploadingAudio); break;
            case State::done:      fakeUpload (Uploader::done, false, 0, true); break;
            case State::failed:    fakeUpload (Uploader::failed); break;
            default:               break;
        }

        auto& p = makePanel();
        ASSERT_EQ (p.getState(), c.from);

        if (c.engineState == E::finished && engine().getResult().file == juce::File())
            finishTake ({});

        engine().state = c.engineState;
        engine().speculative = c.speculative;
        uploader().stage = c.stage;
        uploader().finalized = c.finalized;
        tick();
        EXPECT_EQ (p.getState(), c.to) << nameOf (p.getState());
    }
}

// Arm, cancel, arm again, stop: the engine, the link and the stems folder of the capture.
TEST_F (PanelTest, TheArmButtonArmsCancelsAndStops)
{
    auto& p = makePanel (320, 332);
    EXPECT_EQ (p.armButton.getMode(), ArmButton::Mode::arm);

    click (p.armButton);
    EXPECT_EQ (p.getState(), State::armed);
    EXPECT_EQ (engine().state.load(), CaptureEngine::armed);
    EXPECT_EQ (p.armButton.getMode(), ArmButton::Mode::armed);
    const auto token = host().armToken;
    ASSERT_NE (token, 0u) << "a fresh capture id for the Stems plug-ins";
    EXPECT_EQ (host().region()->header.armToken.load(), token);

    // The Stems plug-ins started their folder; "Armed" again cancels and deletes it.
    const auto folder = StemsLink::stemsFolder (token);
    ASSERT_TRUE (putFile (folder, "slot-0.wav", "recording"));
    click (p.armButton);
    EXPECT_EQ (p.getState(), State::idle);
    EXPECT_EQ (engine().state.load(), CaptureEngine::idle);
    EXPECT_FALSE (folder.exists());
    EXPECT_EQ (host().region()->header.linkState.load(), StemsLink::LinkState::stop);

    // Armed, the DAW plays: recording; Stop asks the engine to stop and the panel waits for the take.
    click (p.armButton);
    engine().state = CaptureEngine::capturing;
    tick();
    EXPECT_EQ (p.getState(), State::recording);
    EXPECT_EQ (p.armButton.getMode(), ArmButton::Mode::stop);
    click (p.armButton);
    EXPECT_EQ (p.getState(), State::recording);
    EXPECT_EQ (host().region()->header.linkState.load(), StemsLink::LinkState::stop);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return engine().state.load() == CaptureEngine::finished; }, 5000));
    tick();
    EXPECT_EQ (p.getState(), State::review);

    // The states were reported in order.
    const std::vector<State> expected { State::armed, State::idle, State::armed, State::recording, State::review };
    EXPECT_EQ (reported, expected);
    p.setState (State::idle);
}

// The editor asks for idle (sign-out, another track): what each state leaves behind.
TEST_F (PanelTest, GoingIdleAtTheEditorsRequestCleansUp)
{
    // A take waiting for review is deleted with its stems.
    {
        auto id = finishedStems (1);
        auto take = finishTake ({});
        auto& p = makePanel();
        ASSERT_EQ (p.getState(), State::review);
        const auto report = StemsLink::stemsFolder (id).getChildFile ("master.json");
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return report.existsAsFile(); }, 5000))
            << "the review writes the take's report beside its stems";
        const auto json = juce::JSON::parse (report);
        EXPECT_EQ (json.getProperty ("plugin", {}).toString(), "Velmora Bounce");
        EXPECT_EQ ((juce::int64) json.getProperty ("samples", {}), 48000);
        EXPECT_EQ (captures().findChildFiles (juce::File::findFiles, false, ".*").size(), 0) << "nothing left beside it";
        p.setState (State::idle);
        EXPECT_FALSE (take.file.exists());
        EXPECT_FALSE (StemsLink::stemsFolder (id).exists());
        EXPECT_EQ (engine().state.load(), CaptureEngine::idle);
        EXPECT_TRUE (controller().handled);
    }

    // A manual recording is stopped and its stems folder deleted; the take it leaves is reviewed.
    {
        panels.clear();
        auto& p = makePanel();
        click (p.armButton);
        const auto folder = StemsLink::stemsFolder (host().armToken);
        ASSERT_TRUE (putFile (folder, "slot-0.wav", "recording"));
        engine().state = CaptureEngine::capturing;
        tick();
        ASSERT_EQ (p.getState(), State::recording);

        p.setState (State::idle);
        EXPECT_FALSE (folder.exists());
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return engine().state.load() == CaptureEngine::finished; }, 5000));
        tick();
        EXPECT_EQ (p.getState(), State::review);
        p.setState (State::idle);
    }

    // An export the engine caught by itself runs on.
    {
        panels.clear();
        engine().state = CaptureEngine::idle;
        engine().state = CaptureEngine::capturing;
        engine().autoStarted = true;
        auto& p = makePanel();
        ASSERT_EQ (p.getState(), State::recording);
        p.setState (State::idle);
        EXPECT_EQ (engine().state.load(), CaptureEngine::capturing);
        engine().state = CaptureEngine::idle;
        engine().autoStarted = false;
    }

    // A manual upload is cancelled; an automatic one goes on.
    for (bool automatic : { false, true })
    {
        SCOPED_TRACE (automatic ? "automatic" : "manual");
        panels.clear();
        fakeUpload (Uploader::uploadingAudio, automatic);
        auto& p = makePanel();
        ASSERT_EQ (p.getState(), State::uploading);
        p.setState (State::idle);
        EXPECT_EQ (uploader().stage, automatic ? (int) Uploader::uploadingAudio : (int) Uploader::idle);
        uploader().stage = Uploader::idle;
    }
}

// A manual send: the version is reported to the editor once, when it is finalized, and "Done" gives
// the uploader back to idle.
TEST_F (PanelTest, ASendIsFollowedToItsResult)
{
    setTarget();
    finishedStems (2);
    finishTake ({});
    auto& p = makePanel();
    ASSERT_EQ (p.getState(), State::review);
    ASSERT_TRUE (p.review.sendButton.isEnabled());

    p.review.notes.setText ("  louder vocals  ");
    click (p.review.sendButton);
    ASSERT_EQ (uploads.size(), 1u);
    EXPECT_EQ (uploads[0].notes, "louder vocals");
    EXPECT_FALSE (uploads[0].automatic);
    EXPECT_EQ (p.getState(), State::uploading);

    // The uploader goes through its stages as the controller's request made it.
    uploader().request = uploads[0];
    struct Step
    {
        int stage;
        double progress;
        const char* title;
        const char* message;
        const char* button;
        const char* percent;
    };
    const Step steps[] = {
        { Uploader::presigningAudio, 0.7, "Sending v4 to Song", "Then its 2 stems. You can close this window, the upload continues.", "Cancel", "0 %" },
        { Uploader::uploadingAudio, 0.37, "Sending v4 to Song", "Then its 2 stems. You can close this window, the upload continues.", "Cancel", "37 %" },
        { Uploader::finalizing, 0.2, "Sending v4 to Song", "Then its 2 stems. You can close this window, the upload continues.", "", "100 %" },
        { Uploader::packagingStems, 0.5, "Sending the stems of v4", "v4 is in Velmora. Preparing 2 stems, lined up with the bounce.", "Skip stems", "50 %" },
        { Uploader::sendingStems, 0.25, "Sending the stems of v4", "v4 is in Velmora. Uploading 2 stems, lined up with the bounce.", "Skip stems", "25 %" },
        { Uploader::attachingStems, 0.0, "Sending the stems of v4", "v4 is in Velmora. Uploading 2 stems, lined up with the bounce.", "", "100 %" },
    };

    for (auto& step : steps)
    {
        SCOPED_TRACE (step.stage);
        uploader().stage = step.stage;
        uploader().finalized = step.stage >= Uploader::packagingStems;
        uploader().versionNumber = uploader().finalized ? 4 : 0;
        uploader().trackID = "t1";
        uploader().progress->store (step.progress);
        tick();
        EXPECT_EQ (p.getState(), State::uploading);
        EXPECT_EQ (p.result.getBadge(), ResultView::progress);
        EXPECT_EQ (text (p.result.title), step.title);
        EXPECT_EQ (text (p.result.message), step.message);
        EXPECT_EQ (text (p.result.percent), step.percent);
        EXPECT_EQ (p.result.secondaryButton.isVisible(), juce::String (step.button).isNotEmpty());
        EXPECT_EQ (p.result.secondaryButton.getButtonText(), juce::String (step.button).isEmpty()
                                                                 ? p.result.secondaryButton.getButtonText() : juce::String (step.button));
        EXPECT_FALSE (p.result.primaryButton.isVisible());
    }

    // Progress within a stage moves only the bar.
    uploader().progress->store (0.8);
    tick();
    EXPECT_EQ (text (p.result.percent), "100 %") << "attaching shows a full bar";
    uploader().stage = Uploader::sendingStems;
    tick();
    EXPECT_EQ (text (p.result.percent), "80 %");

    ASSERT_EQ (versions.size(), 1u);
    EXPECT_EQ (versions[0], std::make_pair (4, juce::String ("t1")));

    uploader().stage = Uploader::done;
    uploader().stemsAttached = true;
    uploader().stemCount = 2;
    tick();
    EXPECT_EQ (p.getState(), State::done);
    EXPECT_EQ (versions.size(), 1u);
    EXPECT_EQ (text (p.result.title), "Uploaded as v4 with 2 stems");
    EXPECT_EQ (text (p.result.message), "Song is up to date in Velmora.\nYour team has been notified.");
    EXPECT_EQ (engine().state.load(), CaptureEngine::idle) << "the take was the upload's";

    click (p.result.primaryButton);
    EXPECT_EQ (p.getState(), State::idle);
    EXPECT_EQ (uploader().stage, (int) Uploader::idle);
}

// Cancel: a manual upload gives its take back for review, an automatic one is given up.
TEST_F (PanelTest, CancelReturnsAManualTakeAndGivesUpAnAutomaticOne)
{
    setTarget();
    const auto take = finishTake ({});
    auto& p = makePanel();
    p.review.notes.setText ("first thoughts");
    click (p.review.sendButton);
    ASSERT_EQ (p.getState(), State::uploading);
    uploader().request = uploads[0];
    uploader().stage = Uploader::uploadingAudio;
    tick();
    ASSERT_TRUE (p.result.secondaryButton.isVisible());

    click (p.result.secondaryButton);
    EXPECT_EQ (p.getState(), State::review);
    EXPECT_EQ (uploader().stage, (int) Uploader::idle);
    EXPECT_TRUE (take.file.existsAsFile());
    EXPECT_TRUE (p.review.notes.isEmpty()) << "the review starts afresh";
    EXPECT_TRUE (bounce->preview.hasSource()) << "the preview is loaded again";
    EXPECT_FALSE (bounce->preview.playing.load());
    EXPECT_EQ (p.review.previewButton.getButtonText(), "Play Preview");

    // The same take again, sent automatically this time, is given up with its file.
    panels.clear();
    engine().state = CaptureEngine::idle;
    fakeUpload (Uploader::uploadingAudio, true);
    uploader().request.audioFile = take.file;
    auto& q = makePanel();
    ASSERT_EQ (q.getState(), State::uploading);
    click (q.result.secondaryButton);
    EXPECT_EQ (q.getState(), State::idle);
    EXPECT_FALSE (take.file.exists());
}

// A failed upload: "Try again" resumes it, "Discard" gives it up with its files, and once the
// version exists "Skip stems" ends it without them. Nothing is offered while it cannot stop.
TEST_F (PanelTest, AFailedUploadIsRetriedDiscardedOrEndedWithoutItsStems)
{
    const auto take = finishTake ({});
    fakeUpload (Uploader::failed);
    uploader().request.audioFile = take.file;
    uploader().error = "Can't reach Velmora. Check your internet connection.";
    auto& p = makePanel();
    ASSERT_EQ (p.getState(), State::failed);
    EXPECT_EQ (text (p.result.message), "Can't reach Velmora. Check your internet connection.\nYour bounce is saved on this computer, nothing is lost.");
    EXPECT_EQ (p.result.getBadge(), ResultView::warning);
    EXPECT_FALSE (p.isTimerRunning()) << "failed does not poll";

    // Try again: the real uploader resumes (the presign goes to a closed port and fails again).
    click (p.result.primaryButton);
    EXPECT_EQ (p.getState(), State::uploading);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return uploader().stage == Uploader::failed; }, 10000));
    tick();
    ASSERT_EQ (p.getState(), State::failed);

    // Discard: the take and its stems go.
    click (p.result.secondaryButton);
    EXPECT_EQ (p.getState(), State::idle);
    EXPECT_FALSE (take.file.exists());
    EXPECT_EQ (uploader().stage, (int) Uploader::idle);

    // The stems failed after the version went: "Skip stems" ends the upload without them.
    panels.clear();
    auto second = finishTake ({});
    fakeUpload (Uploader::failed, false, 2, true);
    const auto stemsFolder = uploader().request.stems->zip.getParentDirectory();
    ASSERT_TRUE (putFile (stemsFolder, "slot-0.wav", "a stem"));
    uploader().error = "The stems couldn't be prepared: No stem was recorded.";
    auto& q = makePanel();
    ASSERT_EQ (q.getState(), State::failed);
    EXPECT_EQ (text (q.result.message), "The stems couldn't be prepared: No stem was recorded.\nv4 is in Velmora, its stems are saved on this computer.");
    click (q.result.secondaryButton);
    EXPECT_EQ (q.getState(), State::done);
    EXPECT_FALSE (stemsFolder.exists());
    EXPECT_EQ (text (q.result.title), "Uploaded as v4");
    EXPECT_EQ (text (q.result.message), "Song is up to date in Velmora. Without its stems.\nYour team has been notified.");
    EXPECT_FALSE (second.file.exists()) << "the manual take went with the version";

    // While finalizing or attaching, the second button does nothing.
    for (int stage : { (int) Uploader::finalizing, (int) Uploader::attachingStems })
    {
        panels.clear();
        fakeUpload (stage, false, 2);
        auto& r = makePanel();
        r.result.onSecondary();
        EXPECT_EQ (r.getState(), State::uploading);
        EXPECT_EQ (uploader().stage, stage);
    }

    uploader().stage = Uploader::idle;
}

// A take the writer could not save: deleted, the stems released, the error shown until the next
// idle tick.
TEST_F (PanelTest, ACaptureThatFailsIsDeletedAndExplained)
{
    auto& p = makePanel();
    click (p.armButton);
    const auto folder = StemsLink::stemsFolder (host().armToken);
    ASSERT_TRUE (putFile (folder, "slot-0.wav", "recording"));

    const auto file = captures().getChildFile ("broken.wav");
    ASSERT_TRUE (file.replaceWithText ("half a take"));
    engine().updateResult ([&] (Result& r) { r.file = file; r.error = "The disk is full."; });
    engine().adoptFileForTesting (file);
    engine().state = CaptureEngine::failed;
    tick();

    EXPECT_EQ (p.getState(), State::idle);
    EXPECT_EQ (text (p.title), "The bounce couldn't be saved");
    EXPECT_EQ (text (p.subtitle), "The disk is full.");
    EXPECT_FALSE (file.exists());
    EXPECT_FALSE (folder.exists());
    EXPECT_EQ (engine().state.load(), CaptureEngine::idle);
    EXPECT_EQ (host().armToken, 0u);

    tick();
    EXPECT_EQ (text (p.title), "Tap to bounce v1");
}

// Another Bounce plug-in of the session sends to the same track: the send is refused and the review
// says why.
TEST_F (PanelTest, ARefusedSendStaysInReviewWithTheNotice)
{
    setTarget();
    finishTake ({});
    host().setLinkHash (0x5a5a);
    auto& other = host().region()->hosts[(host().slot + 1) % StemsLink::numHostSlots];
    other.hostId = StemsLink::randomId();
    other.heartbeat = StemsLink::nowMs();
    other.startedAt = host().startedAt - 1000;
    other.linkHash = 0x5a5a;

    auto& p = makePanel();
    click (p.review.sendButton);
    EXPECT_EQ (p.getState(), State::review);
    EXPECT_TRUE (uploads.empty());
    EXPECT_EQ (p.review.status.getText(), "Another Velmora Bounce in this session sends to this track. Link this one to another track");
    other.hostId = 0;
}

// The review's send waits for the stems; "Save Stems" shows once they are in.
TEST_F (PanelTest, SendWaitsForTheStemsAndSaveShowsWithThem)
{
    const auto id = armTake();
    addStem (0, "Drums", id, StemsLink::CaptureStatus::recording, 96000);
    finishTake ({});
    controller().timerCallback();   // the controller sees the new take finish now
    auto& p = makePanel();

    EXPECT_FALSE (p.review.sendButton.isEnabled());
    EXPECT_FALSE (p.review.saveButton.isVisible());
    EXPECT_EQ (p.review.status.getText(), "Finishing 1 stem...");

    const auto wav = StemsLink::stemsFolder (id).getChildFile ("slot-0.wav");
    writeWav (wav, 2, 48000);
    addStem (0, "Drums", id, StemsLink::CaptureStatus::finished, 96000);
    tick();
    EXPECT_TRUE (p.review.sendButton.isEnabled());
    EXPECT_TRUE (p.review.saveButton.isVisible());
    EXPECT_EQ (p.review.status.getText(), "1 stem: Drums");
    EXPECT_TRUE (p.review.saveButton.getBounds().getRight() + 10 == p.review.discardButton.getX())
        << "the buttons were laid out again";
}

// The preview: play, pause, back to play when the take ends or cannot be read; the review follows a
// trim of the take's start with its tiles and reads the trimmed file again.
TEST_F (PanelTest, ThePreviewFollowsTheTake)
{
    auto take = finishTake ({});
    auto& p = makePanel();
    ASSERT_TRUE (bounce->preview.hasSource());
    EXPECT_EQ (p.review.stats[0].value, "00:01.0");

    click (p.review.previewButton);
    EXPECT_TRUE (bounce->preview.playing.load());
    EXPECT_EQ (p.review.previewButton.getButtonText(), "Pause Preview");
    EXPECT_EQ (p.review.previewButton.getIcon(), IconButton::pause);
    tick();
    EXPECT_EQ (p.review.previewButton.getButtonText(), "Pause Preview") << "still playing";

    click (p.review.previewButton);
    EXPECT_FALSE (bounce->preview.playing.load());
    EXPECT_EQ (p.review.previewButton.getButtonText(), "Play Preview");

    // The controller cuts 480 frames off the start (as after its stems came in): the file is read
    // again, the tiles show the new length, and a playing preview stops.
    click (p.review.previewButton);
    writeWav (take.file, 2, 48000 - 24000);
    engine().updateResult ([] (Result& r) { r.samples = 24000; r.seconds = 0.5; r.startTrimmed = 24000; });
    p.review.notes.setText ("kept");
    tick();
    EXPECT_EQ (p.review.stats[0].value, "00:00.5");
    EXPECT_EQ (p.review.previewButton.getButtonText(), "Play Preview");
    EXPECT_FALSE (bounce->preview.playing.load());
    EXPECT_TRUE (bounce->preview.hasSource());
    EXPECT_EQ (p.review.notes.getText(), "kept");

    // A take that no reader opens: play sets the flags, the next tick clears them.
    panels.clear();
    take = finishTake ({});
    ASSERT_TRUE (take.file.replaceWithText ("not a WAV"));
    auto& q = makePanel();
    EXPECT_FALSE (bounce->preview.hasSource());
    click (q.review.previewButton);
    EXPECT_EQ (q.review.previewButton.getButtonText(), "Pause Preview");
    tick();
    EXPECT_EQ (q.review.previewButton.getButtonText(), "Play Preview");
    EXPECT_FALSE (bounce->preview.playing.load());
}

// Discard in the review: the take, its stems and the link's capture go.
TEST_F (PanelTest, DiscardDeletesTheTakeAndItsStems)
{
    const auto id = finishedStems (1);
    const auto take = finishTake ({});
    auto& p = makePanel();
    click (p.review.discardButton);
    EXPECT_EQ (p.getState(), State::idle);
    EXPECT_FALSE (take.file.exists());
    EXPECT_FALSE (StemsLink::stemsFolder (id).exists());
    EXPECT_EQ (host().armToken, 0u);
    EXPECT_FALSE (bounce->preview.hasSource());
    EXPECT_TRUE (controller().handled);
}

// Discard in the review while the take's start is being cut on a worker, which holds the take's
// lock: the click never waits for that lock, and once the cut has let go the take is gone, whether
// it was cut in place or rewritten (held before the rewrite replaces the take), with nothing of the
// cut left beside it. The cut is held for as long as the click could wait, so a click that waits
// takes its full lock wait; one that doesn't stays far below the bound however loaded the machine.
TEST_F (PanelTest, DiscardDuringACutOfTheTakesStartReturnsAtOnceAndTheTakeGoes)
{
    struct Case
    {
        const char* name;
        int channels;   // 2: the cut's 481 frames are an even byte count, cut in place; 1: rewritten
        CutHold::At at;
    };

    for (auto c : { Case { "cut in place", 2, CutHold::At::inPlaceBeforeWrite },
                    Case { "rewritten", 1, CutHold::At::rewriteBeforeRename } })
    {
        SCOPED_TRACE (c.name);
        TakeSetup setup;
        setup.channels = c.channels;
        const auto take = finishTake (setup);
        const auto id = armTake();
        addStem (0, "Bass", id, StemsLink::CaptureStatus::finished, setup.timelineStart + 481);
        auto& p = makePanel();
        ASSERT_EQ (p.getState(), State::review);

        {
            CutHold hold (bounce->workers, c.at);
            controller().alignStartWithStems();
            ASSERT_FALSE (hold.ranOnMessageThread.load()) << "the cut ran on the message thread";
            ASSERT_TRUE (TestSupport::pumpUntil ([&] { return hold.held.load(); }, 10000));

            const auto clickedAt = juce::Time::getMillisecondCounterHiRes();
            click (p.review.discardButton);
            const auto clickMs = juce::Time::getMillisecondCounterHiRes() - clickedAt;

            EXPECT_LT (clickMs, 250.0) << "the click waited for the lock the cut holds";
            EXPECT_EQ (p.getState(), State::idle);
            EXPECT_EQ (engine().state.load(), CaptureEngine::idle);
            EXPECT_FALSE (StemsLink::stemsFolder (id).exists());

            hold.released = true;
            ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! controller().trimming(); }, 10000));
        }

        // The review's report of the take is written beside its stems folder by a worker of its
        // own, which may still be flushing it on a busy machine, and handed back to this thread,
        // which removes it since the folder is gone: the folder is counted once both have happened.
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return bounce->workers.running() == 0; }, 10000));
        ASSERT_TRUE (TestSupport::pumpPosted());

        EXPECT_FALSE (take.file.exists());
        EXPECT_EQ (captures().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 0)
            << captures().findChildFiles (juce::File::findFilesAndDirectories, false, "*")[0].getFileName();
        panels.clear();
    }
}

// The discarded take's cut still runs when the next take reaches the Review and the user sends it:
// the window waits, and goes on to the upload of that take once the cut has ended.
TEST_F (PanelTest, ASendWhileADiscardedTakesCutRunsIsCarriedOut)
{
    TakeSetup setup;
    setup.channels = 1;
    const auto discarded = finishTake (setup);
    addStem (0, "Bass", armTake(), StemsLink::CaptureStatus::finished, setup.timelineStart + 481);
    auto& p = makePanel();
    ASSERT_EQ (p.getState(), State::review);

    RewriteHold hold (bounce->workers);
    controller().alignStartWithStems();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return hold.held.load(); }, 10000));
    click (p.review.discardButton);
    ASSERT_EQ (p.getState(), State::idle);

    const auto next = finishTake ({});
    tick();
    ASSERT_EQ (p.getState(), State::review);
    p.review.notes.setText ("the keeper");
    click (p.review.sendButton);
    tick();
    EXPECT_EQ (p.getState(), State::review);
    EXPECT_TRUE (uploads.empty());

    hold.released = true;
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! controller().trimming(); }, 10000));
    tick();
    ASSERT_EQ (uploads.size(), 1u) << "the send was dropped without a word";
    EXPECT_EQ (uploads[0].audioFile, next.file);
    EXPECT_EQ (uploads[0].notes, "the keeper");
    EXPECT_EQ (p.getState(), State::uploading);
    EXPECT_FALSE (discarded.file.exists());
}

// The automatic-sending switch sets the processor's flag and the idle texts follow it.
TEST_F (PanelTest, TheSwitchSetsAutomaticSending)
{
    auto& p = makePanel (320, 332);
    EXPECT_FALSE (p.autoSwitch.getToggleState());
    click (p.autoSwitch);
    EXPECT_TRUE (bounce->autoSend.load());
    EXPECT_EQ (text (p.subtitle), "Export as usual from your DAW, stems included. Do one test export to check your DAW is supported.");

    // A new panel takes the switch from the flag; one that goes for approval hides it.
    panels.clear();
    auto& q = makePanel (320, 332);
    EXPECT_TRUE (q.autoSwitch.getToggleState());
    q.forApproval = true;
    q.setState (State::idle);
    EXPECT_FALSE (q.autoSwitch.isVisible());
    EXPECT_FALSE (q.autoLabel.isVisible());
    bounce->autoSend = false;
}

// The review's version follows what the editor learns after the review opened (the track's version
// count, the project's approval rule).
TEST_F (PanelTest, TheReviewsVersionFollowsTheEditor)
{
    finishTake ({});
    auto& p = makePanel();
    ASSERT_EQ (p.getState(), State::review);
    EXPECT_EQ (p.review.getVersionLabel(), "v1");

    struct Case
    {
        int nextVersion;
        bool forApproval;
        const char* label;
        const char* send;
    };

    for (auto& c : { Case { 0, false, "the next version", "Send to Velmora" }, Case { 7, false, "v7", "Send to Velmora" },
                     Case { 7, true, "New", "Send for Approval" } })
    {
        p.nextVersion = c.nextVersion;
        p.forApproval = c.forApproval;
        tick();
        EXPECT_EQ (p.review.getVersionLabel(), c.label);
        EXPECT_EQ (p.review.sendButton.getButtonText(), c.send);
    }
}

// The review's report of the take is written off the message thread and put in place afterwards,
// but never over the report that a send wrote meanwhile, nor for a window already gone.
TEST_F (PanelTest, TheReviewsReportNeverReplacesASendsReport)
{
    const auto id = finishedStems (1);
    finishTake ({});
    const auto report = StemsLink::stemsFolder (id).getChildFile ("master.json");
    const auto written = captures().getChildFile (".Stems " + juce::String::toHexString (id) + " master.json");
    holdWorkers = true;

    auto runJob = [this]
    {
        ASSERT_EQ (heldJobs.size(), 1u);
        std::thread worker (std::move (heldJobs[0]));
        worker.join();
        heldJobs.clear();
        ASSERT_TRUE (TestSupport::pumpPosted());   // the worker's result, posted to this thread
    };

    // A window open when the take finishes (its workers started through the test's launcher).
    auto reviewInNewPanel = [this]
    {
        panels.clear();
        engine().state = CaptureEngine::idle;
        makePanel();
        engine().state = CaptureEngine::finished;
        tick();
        ASSERT_EQ (panel().getState(), Model::BounceState::review);
    };

    // Undisturbed: the report is put in place.
    reviewInNewPanel();
    runJob();
    EXPECT_TRUE (report.existsAsFile());
    EXPECT_FALSE (written.exists());

    // An upload starts (an attempt of its own) and writes its report before the review's is in place.
    reviewInNewPanel();
    uploader().cancelled = std::make_shared<std::atomic<bool>> (false);
    ASSERT_TRUE (report.replaceWithText ("the send's"));
    runJob();
    EXPECT_EQ (report.loadFileAsString(), "the send's");
    EXPECT_FALSE (written.exists());

    // The take is discarded with its stems before the report is in place: no stems folder comes back.
    reviewInNewPanel();
    panel().setState (Model::BounceState::idle);
    ASSERT_FALSE (report.getParentDirectory().exists());
    runJob();
    EXPECT_FALSE (report.getParentDirectory().exists());
    EXPECT_FALSE (written.exists());
    finishedStems (1);
    const auto id2 = host().armToken;
    finishTake ({});

    // The window closes before the report is in place.
    const auto report2 = StemsLink::stemsFolder (id2).getChildFile ("master.json");
    reviewInNewPanel();
    auto job = std::move (heldJobs[0]);
    heldJobs.clear();
    panels.clear();
    std::thread (std::move (job)).join();
    ASSERT_TRUE (TestSupport::pumpPosted());
    EXPECT_FALSE (report2.exists());
    EXPECT_EQ (captures().findChildFiles (juce::File::findFiles, false, ".*").size(), 0);
}
