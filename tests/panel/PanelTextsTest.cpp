#include "panel/PanelFixture.h"

#include <cmath>

namespace
{
using State = Model::BounceState;
} // namespace

// The recording's time: minutes and seconds with tenths, rounded to tenths before the minutes are
// split off (59.96 s is a minute, not "00:60.0"); the subtitle says how the DAW renders.
TEST_F (PanelTest, TheRecordingShowsItsTimeAndHowTheDawRenders)
{
    struct Case
    {
        double seconds;
        const char* title;
    };

    const Case cases[] = {
        { 0.0, "Recording  00:00.0" },     { 65.34, "Recording  01:05.3" },   { 754.0, "Recording  12:34.0" },
        { 59.96, "Recording  01:00.0" },   { 59.94, "Recording  00:59.9" },   { 9.95, "Recording  00:10.0" },
        { 3599.96, "Recording  60:00.0" }, { 6000.0, "Recording  100:00.0" }, { 0.04, "Recording  00:00.0" },
    };

    engine().state = CaptureEngine::capturing;
    auto& p = makePanel (320, 332);
    ASSERT_EQ (p.getState(), State::recording);

    for (auto& c : cases)
    {
        engine().samplesCaptured = (juce::int64) std::llround (c.seconds * rate);
        tick();
        EXPECT_EQ (text (p.title), c.title) << c.seconds;
    }

    EXPECT_EQ (text (p.subtitle), "Real-time bounce");
    engine().offline = true;
    tick();
    EXPECT_EQ (text (p.subtitle), "Offline bounce");

    // Without a sample rate the time stays at zero.
    engine().sampleRate = 0.0;
    tick();
    EXPECT_EQ (text (p.title), "Recording  00:00.0");
    engine().sampleRate = rate;
    engine().state = CaptureEngine::idle;
}

// The meter decays by 0.85 a tick and jumps to every new peak; it starts from zero on recording.
TEST_F (PanelTest, TheMeterDecaysBetweenPeaks)
{
    engine().state = CaptureEngine::armed;
    auto& p = makePanel (320, 332);
    ASSERT_EQ (p.getState(), State::armed);
    EXPECT_FALSE (p.meter.isVisible());

    engine().peakLeft = 0.9f;   // taken and reset while armed, never shown
    tick();
    EXPECT_EQ (engine().peakLeft.load(), 0.0f);

    engine().state = CaptureEngine::capturing;
    tick();
    ASSERT_EQ (p.getState(), State::recording);
    EXPECT_TRUE (p.meter.isVisible());

    // One full-scale peak on the left, then silence: 1, 0.85, 0.7225; the right jumps to 0.5.
    const float expectedLeft[] = { 1.0f, 0.85f, 0.7225f, 0.7225f * 0.85f };
    engine().peakLeft = 1.0f;

    for (int i = 0; i < 4; ++i)
    {
        if (i == 2)
            engine().peakRight = 0.5f;

        tick();
        auto image = Snapshot::capture (p.meter);
        const auto barEnd = [&image] (int y)
        {
            for (int x = image.getWidth(); --x >= 0;)
            {
                auto c = image.getPixelAt (x, y);
                if (Snapshot::near (c, Theme::Colours::accent, 12) || Snapshot::near (c, Theme::Colours::destructive, 12))
                    return x + 1;
            }
            return 0;
        };
        const auto fraction = [] (float level) { return level > 0.0f ? juce::jmax (0.0f, (20.0f * std::log10 (level) + 60.0f) / 60.0f) : 0.0f; };
        SCOPED_TRACE (i);
        EXPECT_NEAR (barEnd (2), p.meter.getWidth() * fraction (expectedLeft[i]), 1.5);
        EXPECT_NEAR (barEnd (image.getHeight() - 2), p.meter.getWidth() * fraction (i >= 2 ? (i == 2 ? 0.5f : 0.425f) : 0.0f), 1.5);
    }

    engine().state = CaptureEngine::idle;
}

// The idle texts: the version the next bounce becomes, automatic sending and its host hint, the
// approval rule, and a notice of the controller for a minute.
TEST_F (PanelTest, TheIdleTextsFollowTheTargetAndAutomaticSending)
{
    const char* hint = "Put Velmora Bounce last on your master or print track, press Arm, then bounce as usual.";
    const char* otherHost = "Export as usual from your DAW, stems included. Do one test export to check your DAW is supported.";

    struct Case
    {
        const char* name;
        bool autoSend, forApproval, backgroundArmed;
        int nextVersion;
        Notice notice;
        const char* title;
        const char* subtitle;
    };

    const Case cases[] = {
        { "plain", false, false, false, 4, Notice::none, "Tap to bounce v4", hint },
        { "no version count yet", false, false, false, 0, Notice::none, "Tap to bounce the next version", hint },
        { "for approval", false, true, false, 4, Notice::none, "Tap to bounce a new version", hint },
        { "automatic, not armed yet", true, false, false, 4, Notice::none, "Tap to bounce v4", otherHost },
        { "automatic and armed", true, false, true, 4, Notice::none, "Ready: your next export goes to Velmora", otherHost },
        { "automatic for approval", true, true, false, 4, Notice::none, "Tap to bounce a new version",
          "Automatic sending is for artist members. Your bounces wait in Review." },
        { "a notice", true, false, true, 4, Notice::stemExport, "Ready: your next export goes to Velmora",
          "Stem export from your DAW: not sent to Velmora" },
        { "a failed send", false, false, false, 4, Notice::sendFailed, "Tap to bounce v4", "The bounce couldn't be sent: " },
    };

    auto& p = makePanel (320, 332);

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bounce->autoSend = c.autoSend;
        engine().backgroundArmed = c.backgroundArmed;
        p.forApproval = c.forApproval;
        p.nextVersion = c.nextVersion;
        controller().notice = c.notice;
        controller().noticeAt = juce::Time::getMillisecondCounter();
        p.setState (State::idle);
        EXPECT_EQ (text (p.title), c.title);
        EXPECT_EQ (text (p.subtitle), c.subtitle);
        EXPECT_EQ (p.autoSwitch.isVisible(), ! c.forApproval);

        // The notice goes after a minute, at the next idle tick.
        controller().noticeAt = juce::Time::getMillisecondCounter() - 60000;
        tick();

        if (c.notice != Notice::none)
        {
            EXPECT_NE (text (p.subtitle), c.subtitle);
        }
    }

    bounce->autoSend = false;
    engine().backgroundArmed = false;
}

// The review's status line: which notices show there, automatic sending, the stems that will go
// with the take and a plan too big to send.
TEST_F (PanelTest, TheReviewStatusLineTellsWhatHappensToTheStems)
{
    setTarget ("t1", 4);
    const auto id = armTake();
    addStem (0, "Bass", id, StemsLink::CaptureStatus::recording, 96000);
    addStem (1, "Drums", id, StemsLink::CaptureStatus::recording, 96000);
    finishTake ({});
    controller().timerCallback();
    auto& p = makePanel();
    ASSERT_EQ (p.getState(), State::review);

    struct Case
    {
        const char* name;
        Notice notice;
        bool autoSend, handled;
        const char* line;
    };

    const Case waiting[] = {
        { "waiting", Notice::none, false, false, "Finishing 2 stems..." },
        { "waiting, sending by itself", Notice::none, true, false, "Finishing 2 stems, then sending automatically..." },
        { "waiting, dealt with", Notice::none, true, true, "Finishing 2 stems..." },
        { "silent", Notice::silent, true, false, "Silent bounce: not sent automatically" },
        { "no storage", Notice::noStorage, false, false, "Not enough storage: 1 MB needed, 1 MB left" },
        { "for approval", Notice::forApproval, false, false, "Collaborators send for approval: this bounce waits in Review" },
        { "same track", Notice::sameTrack, false, false,
          "Another Velmora Bounce in this session sends to this track. Link this one to another track" },
        { "gaps", Notice::gaps, true, true, "Part of the export couldn't be recorded in time, so this bounce has gaps" },
        { "no stored sign-in", Notice::notSignedIn, true, true, "Not signed in to Velmora: this bounce waits in Review" },
        { "stored sign-in unreadable", Notice::signInUnreadable, true, true,
          "Your saved sign-in couldn't be read (the system keyring is locked or not answering): this bounce waits in Review" },
        { "too short: not here", Notice::tooShort, false, false, "Finishing 2 stems..." },
        { "stem export: not here", Notice::stemExport, false, false, "Finishing 2 stems..." },
        { "send failed: not here", Notice::sendFailed, false, false, "Finishing 2 stems..." },
    };

    auto check = [&] (const Case& c)
    {
        SCOPED_TRACE (c.name);
        controller().notice = c.notice;
        controller().noticeAt = juce::Time::getMillisecondCounter();
        bounce->autoSend = c.autoSend;
        controller().handled = c.handled;
        tick();
        EXPECT_EQ (p.review.status.getText(), c.line);
    };

    for (auto& c : waiting)
        check (c);

    // One stem finished, one still recording.
    for (int slot : { 0, 1 })
    {
        const auto wav = StemsLink::stemsFolder (id).getChildFile ("slot-" + juce::String (slot) + ".wav");
        writeWav (wav, 2, 48000);
    }
    addStem (0, "Bass", id, StemsLink::CaptureStatus::finished, 96000);
    check ({ "one to go", Notice::none, true, false, "Finishing 1 stem, then sending automatically..." });

    addStem (1, "Drums", id, StemsLink::CaptureStatus::finished, 96000);
    const Case ready[] = {
        { "ready", Notice::none, false, false, "2 stems: Bass, Drums" },
        { "ready, sending by itself", Notice::none, true, false, "Sending automatically..." },
        { "ready, a short export's notice", Notice::tooShort, false, false, "2 stems: Bass, Drums" },
    };

    for (auto& c : ready)
        check (c);

    // An old notice is gone.
    controller().notice = Notice::silent;
    controller().noticeAt = juce::Time::getMillisecondCounter() - 60000;
    bounce->autoSend = false;
    tick();
    EXPECT_EQ (p.review.status.getText(), "2 stems: Bass, Drums");

    // A stem that failed is no longer waited for and does not go.
    addStem (1, "Drums", id, StemsLink::CaptureStatus::failed, 96000);
    tick();
    EXPECT_EQ (p.review.status.getText(), "1 stem: Bass");
    addStem (1, "Drums", id, StemsLink::CaptureStatus::finished, 96000);

    // The plan of the stems' zip comes from a thread of its own. As long as the take (two stereo
    // stems named "Bass" and "Drums" in "Song v4 stems") makes a zip of at most 4,000,000,000
    // bytes the stems go; one frame more and the version goes alone.
    // Zip: 22 + per stem 120 + 2 × path bytes + 6 × frames.
    const juce::int64 pathBytes = juce::String ("Song v4 stems/Bass.wav").length() + juce::String ("Song v4 stems/Drums.wav").length();
    const juce::int64 fixed = 22 + 2 * 120 + 2 * pathBytes;
    const juce::int64 frames = (StemsPackager::maxZipBytes - fixed) / 12;
    ASSERT_EQ (fixed + 12 * frames, StemsPackager::maxZipBytes) << "the example is chosen to land exactly";

    for (auto [extra, line] : { std::pair<juce::int64, const char*> { 0, "2 stems: Bass, Drums" },
                                std::pair<juce::int64, const char*> { 1, "Stems too big to send (4.0 GB, max 4.0 GB), the version goes alone: Bass, Drums" } })
    {
        SCOPED_TRACE (extra);
        engine().updateResult ([&] (Result& r) { r.samples = frames + extra; });
        // A new arm token under the same names plans them again.
        const auto newId = armTake();
        ASSERT_TRUE (StemsLink::stemsFolder (newId).createDirectory());
        for (int slot : { 0, 1 })
            ASSERT_TRUE (StemsLink::stemsFolder (id).getChildFile ("slot-" + juce::String (slot) + ".wav")
                             .copyFileTo (StemsLink::stemsFolder (newId).getChildFile ("slot-" + juce::String (slot) + ".wav")));
        addStem (0, "Bass", newId, StemsLink::CaptureStatus::finished, 96000);
        addStem (1, "Drums", newId, StemsLink::CaptureStatus::finished, 96000);
        tick();
        EXPECT_EQ (p.getStemsPlan().count, 0) << "planned afresh";
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return p.getStemsPlan().count == 2; }, 5000));
        EXPECT_EQ (p.getStemsPlan().bytes, StemsPackager::maxZipBytes + 12 * extra);
        EXPECT_EQ (p.review.status.getText(), line);
    }
}

// The upload's texts before and after its version is finalized, for approval or not, with and
// without stems.
TEST_F (PanelTest, TheUploadTextsFollowItsStages)
{
    struct Case
    {
        const char* name;
        int stage;
        int stems;
        bool pending;
        const char* label;
        const char* title;
        const char* message;
    };

    const Case cases[] = {
        { "a new version for approval", Uploader::uploadingAudio, 0, false, "a new version", "Sending a new version to Song",
          "You can close this window, the upload continues." },
        { "no version count", Uploader::presigningAudio, 1, false, "the next version", "Sending the next version to Song",
          "Then its 1 stem. You can close this window, the upload continues." },
        { "stems for approval", Uploader::packagingStems, 3, true, "a new version", "Sending the stems for approval",
          "Your version is waiting for approval. Preparing 3 stems, lined up with the bounce." },
        { "stems", Uploader::sendingStems, 1, false, "v4", "Sending the stems of v4",
          "v4 is in Velmora. Uploading 1 stem, lined up with the bounce." },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        panels.clear();
        fakeUpload (c.stage, false, c.stems, false, c.pending);
        uploader().request.label = c.label;
        auto& p = makePanel();
        EXPECT_EQ (text (p.result.title), c.title);
        EXPECT_EQ (text (p.result.message), c.message);
        EXPECT_TRUE (p.result.track.isVisible());
        EXPECT_TRUE (p.result.percent.isVisible());
    }

    uploader().stage = Uploader::idle;
}

// What the result says once the upload ended.
TEST_F (PanelTest, TheResultSaysWhatWasSent)
{
    struct Case
    {
        const char* name;
        int version;
        bool pending, attached, tooBig;
        int stems;
        const char* title;
        const char* message;
        bool withoutLink = false;   // no stems could be recorded: the plug-ins' link can't be used
    };

    const Case cases[] = {
        { "a version with stems", 4, false, true, false, 3, "Uploaded as v4 with 3 stems",
          "Song is up to date in Velmora.\nYour team has been notified." },
        { "one stem", 4, false, true, false, 1, "Uploaded as v4 with 1 stem", "Song is up to date in Velmora.\nYour team has been notified." },
        { "no stems at all", 4, false, false, false, 0, "Uploaded as v4", "Song is up to date in Velmora.\nYour team has been notified." },
        { "stems skipped", 4, false, false, false, 2, "Uploaded as v4",
          "Song is up to date in Velmora. Without its stems.\nYour team has been notified." },
        { "stems too big", 4, false, false, true, 0, "Uploaded as v4",
          "Song is up to date in Velmora. Its stems were too big to send.\nYour team has been notified." },
        { "for approval", 0, true, true, false, 2, "Sent for approval with 2 stems",
          "A member of The Artist will review it in Velmora.\nYou'll be notified when it's approved." },
        { "no version number", 0, false, false, false, 0, "Uploaded", "Song is up to date in Velmora.\nYour team has been notified." },
        { "no stems recorded without a link", 4, false, false, false, 0, "Uploaded as v4",
          "Song is up to date in Velmora. Without its stems.\nYour team has been notified.", true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        panels.clear();
        fakeUpload (Uploader::done, false, c.stems, true, c.pending);
        uploader().versionNumber = c.version;
        uploader().stemsAttached = c.attached;
        uploader().stemCount = c.stems;
        uploader().request.stemsTooBig = c.tooBig;
        uploader().request.withoutStemsLink = c.withoutLink;
        auto& p = makePanel();
        ASSERT_EQ (p.getState(), State::done);
        EXPECT_EQ (text (p.result.title), c.title);
        EXPECT_EQ (text (p.result.message), c.message);
        EXPECT_EQ (p.result.getBadge(), ResultView::success);
        EXPECT_FALSE (p.result.track.isVisible());
    }

    // Failed after a version for approval.
    panels.clear();
    fakeUpload (Uploader::failed, false, 2, true, true);
    uploader().error = "Velmora's storage refused the stems.";
    auto& p = makePanel();
    EXPECT_EQ (text (p.result.message), "Velmora's storage refused the stems.\nYour version is waiting for approval, its stems are saved on this computer.");
    uploader().stage = Uploader::idle;
}

// The panel's layout: the arm button, titles, switch row and meter in a column of at most 460 in the
// middle of the panel, and the recording group centred in it.
TEST_F (PanelTest, ThePanelLaysItsChildrenOutInAColumn)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> arm, title, subtitle, label, autoSwitch, meter;
    };

    // Idle: top = (h - 240) / 2, column = min(w, 460), left = (w - column) / 2, from 240 high up.
    const Case idle[] = {
        { 320, 332, { 86, 46, 148, 148 }, { 0, 194, 320, 20 }, { 0, 216, 320, 34 }, { 18, 260, 230, 26 }, { 256, 260, 46, 26 }, { 40, 237, 240, 12 } },
        { 712, 332, { 282, 46, 148, 148 }, { 126, 194, 460, 20 }, { 126, 216, 460, 34 }, { 214, 260, 230, 26 }, { 452, 260, 46, 26 }, { 236, 237, 240, 12 } },
        // Lower than 240 (the smallest window): the arm button gives up what is missing, the rest fits.
        { 320, 212, { 100, 0, 120, 120 }, { 0, 120, 320, 20 }, { 0, 142, 320, 34 }, { 18, 186, 230, 26 }, { 256, 186, 46, 26 }, { 40, 163, 240, 12 } },
        { 200, 332, { 26, 46, 148, 148 }, { 0, 194, 200, 20 }, { 0, 216, 200, 34 }, { -42, 260, 230, 26 }, { 196, 260, 46, 26 }, { -20, 237, 240, 12 } },
    };

    auto& p = makePanel();

    for (auto& c : idle)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        p.setSize (c.w, c.h);
        EXPECT_EQ (p.armButton.getBounds(), c.arm);
        EXPECT_EQ (p.title.getBounds(), c.title);
        EXPECT_EQ (p.subtitle.getBounds(), c.subtitle);
        EXPECT_EQ (p.autoLabel.getBounds(), c.label);
        EXPECT_EQ (p.autoSwitch.getBounds(), c.autoSwitch);
        EXPECT_EQ (p.meter.getBounds(), c.meter);
        EXPECT_EQ (p.review.getBounds(), p.getLocalBounds());
        EXPECT_EQ (p.result.getBounds(), p.getLocalBounds());
    }

    // Recording: the title group is as wide as "Recording  88:88.8" plus 18, centred in the column.
    engine().state = CaptureEngine::capturing;
    tick();
    ASSERT_EQ (p.getState(), State::recording);
    p.setSize (320, 332);
    const juce::Font heading (Theme::font (Theme::Text::heading));
    const int group = (int) std::ceil (heading.getStringWidthFloat ("Recording  88:88.8")) + 18;
    const int x = (320 - group) / 2;
    EXPECT_EQ (p.recordingDot, juce::Rectangle<float> ((float) x, 200.0f, 8.0f, 8.0f));
    EXPECT_EQ (p.title.getBounds(), juce::Rectangle<int> (x + 16, 194, group - 16, 20));
    EXPECT_EQ (p.subtitle.getBounds(), juce::Rectangle<int> (x + 16, 216, group - 16, 34));
    EXPECT_EQ (p.meter.getBounds(), juce::Rectangle<int> (x + 16, 236, group - 16, 12));
    EXPECT_EQ (p.title.getJustificationType(), juce::Justification::centredLeft);
    EXPECT_EQ (p.subtitle.getJustificationType(), juce::Justification::topLeft);

    // Narrower than the group: the column's width, and nothing negative.
    p.setSize (10, 332);
    EXPECT_EQ (p.title.getBounds(), juce::Rectangle<int> (16, 194, 0, 20));
    engine().state = CaptureEngine::idle;
}

// The review's three tiles: the duration, the format (kHz without a trailing ".0"), and the peak in
// dBFS ("+" only above 0, never below -100, "Silence" for none).
TEST_F (PanelTest, TheReviewTilesDescribeTheTake)
{
    finishTake ({});
    auto& p = makePanel();
    ASSERT_EQ (p.getState(), State::review);

    struct Case
    {
        double sampleRate;
        float peak;
        double seconds;
        const char* duration;
        const char* format;
        const char* peakText;
    };

    const Case cases[] = {
        { 44100.0, 0.5f, 65.34, "01:05.3", "44.1 kHz, 24-bit", "-6.0 dBFS" },
        { 96000.0, 1.0f, 59.96, "01:00.0", "96 kHz, 24-bit", "0.0 dBFS" },
        { 48000.0, 1.2f, 0.0, "00:00.0", "48 kHz, 24-bit", "+1.6 dBFS" },
        { 88200.0, 1.0e-6f, 754.0, "12:34.0", "88.2 kHz, 24-bit", "-100.0 dBFS" },
        { 48000.0, 0.0f, 1.0, "00:01.0", "48 kHz, 24-bit", "Silence" },
        { 48000.0, 0.9661f, 1.0, "00:01.0", "48 kHz, 24-bit", "-0.3 dBFS" },
    };

    int take = 100;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.format);
        // Another take in the engine (as after a trim): the tiles follow at the next tick.
        engine().updateResult ([&] (Result& r) { r.take = ++take; r.sampleRate = c.sampleRate; r.peak = c.peak; r.seconds = c.seconds; });
        tick();
        EXPECT_EQ (p.review.stats[0].value, c.duration);
        EXPECT_EQ (p.review.stats[1].value, c.format);
        EXPECT_EQ (p.review.stats[2].value, c.peakText);
    }
}

// A Stems plug-in that has not reported under the take yet is waited for like one still recording.
TEST_F (PanelTest, StemsNotHeardFromAreCountedAsFinishing)
{
    const auto id = armTake();
    addStem (0, "Bass", id, StemsLink::CaptureStatus::recording, 96000);
    addStem (1, "Keys", 0, StemsLink::CaptureStatus::none, 0);   // live and included, silent so far
    host().region()->members[1].included = 1;
    finishTake ({});
    controller().timerCallback();
    auto& p = makePanel();
    ASSERT_EQ (p.getState(), State::review);

    EXPECT_EQ (p.review.status.getText(), "Finishing 2 stems...");
    EXPECT_FALSE (p.review.sendButton.isEnabled());
}

// The wait for the stems ends while some are still recording, armed or not heard from: the take
// goes without them, and the review's line names them (a stem that finishes after all is sent).
TEST_F (PanelTest, StemsStillRecordingWhenTheWaitEndsAreNamed)
{
    juce::uint32 clock = 1000000;
    controller().clockForTesting = [&clock] { return clock; };
    const auto id = armTake();
    addStem (0, "Bass", id, StemsLink::CaptureStatus::recording, 96000);
    addStem (1, "Keys", 0, StemsLink::CaptureStatus::none, 0);   // live and included, silent so far
    host().region()->members[1].included = 1;
    addStem (2, "Pads", id, StemsLink::CaptureStatus::armed, 96000);
    finishTake ({});
    controller().timerCallback();
    auto& p = makePanel();
    ASSERT_EQ (p.getState(), State::review);
    EXPECT_EQ (p.review.status.getText(), "Finishing 3 stems...");

    clock += 10000;
    tick();
    EXPECT_EQ (p.review.status.getText(), "Bass still recording; Pads armed but not recording; Keys not heard from after 10 s, not sent");
    EXPECT_TRUE (p.review.sendButton.isEnabled());

    for (int slot : { 0, 3 })
        writeWav (StemsLink::stemsFolder (id).getChildFile ("slot-" + juce::String (slot) + ".wav"), 2, 48000);

    addStem (3, "Drums", id, StemsLink::CaptureStatus::finished, 96000);
    tick();
    EXPECT_EQ (p.review.status.getText(),
               "1 stem: Drums. Bass still recording; Pads armed but not recording; Keys not heard from after 10 s, not sent");

    addStem (0, "Bass", id, StemsLink::CaptureStatus::finished, 96000);
    tick();
    EXPECT_EQ (p.review.status.getText(), "2 stems: Bass, Drums. Pads armed but not recording; Keys not heard from after 10 s, not sent");
}
