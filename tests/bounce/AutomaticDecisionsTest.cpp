#include "bounce/ControllerFixture.h"

#include "engine/StemsPackager.h"

#include <thread>

using namespace StemsLink;

namespace
{
class AutomaticDecisions : public ControllerTest
{
protected:
    static constexpr juce::int64 start = 96000;

    void SetUp() override
    {
        ControllerTest::SetUp();
        setTarget();
        bounce->autoSend = true;
    }

    // A refresh token is what signed in means; the calls it allows fail at the closed port.
    void signIn()
    {
        bounce->session.uid = "u1";
        bounce->session.idToken = "id";
        bounce->session.refreshToken = "refresh";
        bounce->session.expiresAtMs = juce::Time::currentTimeMillis() + 3600000;
    }

    // A tick, and the cut of the take's start it began, if any, to its end.
    void tick()
    {
        controller().timerCallback();

        if (controller().trimming())
        {
            ASSERT_TRUE (TestSupport::pumpUntil ([this] { return ! controller().trimming(); }, 20000));
        }
    }

    static void sleep (int ms) { std::this_thread::sleep_for (std::chrono::milliseconds (ms)); }

    // Lets the quota requests still on their way come back before the fixture goes.
    void TearDown() override
    {
        TestSupport::pumpUntil ([this] { return ! controller().quota.inFlight; }, 10000);
        ControllerTest::TearDown();
    }
};
} // namespace

// A take the engine started by itself waits out the settle time, then goes unless it is silent or
// shorter than 5 seconds (exactly 5.0 goes); dropped takes are deleted.
TEST_F (AutomaticDecisions, EngineStartedTakesSettleThenGoOrAreDropped)
{
    struct Case
    {
        const char* name;
        juce::int64 frames;
        float peak;
        Notice notice;
        bool sent;
    };

    controller().settleMs = 150;

    for (auto& c : { Case { "4.9 s", 235200, 0.5f, Notice::tooShort, false }, Case { "5.0 s", 240000, 0.5f, Notice::none, true },
                     Case { "silent", 288000, 0.0f, Notice::silent, false } })
    {
        SCOPED_TRACE (c.name);
        controller().notice = Notice::none;
        uploads.clear();
        TakeSetup setup;
        setup.autoStarted = true;
        setup.frames = c.frames;
        setup.peak = c.peak;
        const auto take = finishTake (setup);

        tick();
        EXPECT_EQ (controller().notice, Notice::none);
        EXPECT_TRUE (uploads.empty());
        EXPECT_FALSE (controller().handled);

        sleep (controller().settleMs + 50);
        tick();
        EXPECT_EQ (controller().notice, c.notice);
        EXPECT_TRUE (controller().handled);
        EXPECT_EQ (uploads.size(), c.sent ? 1u : 0u);
        EXPECT_EQ (take.file.exists(), c.sent) << "a dropped take is deleted; a sent one belongs to the upload";
        EXPECT_EQ (engine().state.load(), CaptureEngine::idle);
    }
}

// The DAW began another export after the take began: a stem export, dropped at once.
TEST_F (AutomaticDecisions, AnotherExportDuringTheSettleTimeDropsTheTakeAtOnce)
{
    controller().settleMs = 60000;
    TakeSetup setup;
    setup.autoStarted = true;
    setup.frames = 6 * 48000;
    const auto take = finishTake (setup);
    const auto id = finishedStems (1);

    tick();
    EXPECT_EQ (controller().notice, Notice::none);

    ++engine().exportStarts;
    tick();
    EXPECT_EQ (controller().notice, Notice::stemExport);
    EXPECT_FALSE (take.file.exists());
    EXPECT_FALSE (stemsFolder (id).exists());
    EXPECT_EQ (host().armToken, 0u);
    EXPECT_TRUE (uploads.empty());

    // The DAW goes on rendering the next stem: its blocks, stamped after the tick read its clock,
    // keep background arming off.
    signIn();
    controller().settleMs = 3000;

    for (int i = 0; i < 10; ++i)
    {
        engine().lastProcessMs = juce::Time::getMillisecondCounter() + 50;
        tick();
        ASSERT_FALSE (engine().backgroundArmed.load()) << "tick " << i;
    }

    // Quiet for the settle time: armed again.
    engine().lastProcessMs = juce::Time::getMillisecondCounter() - 3100;
    tick();
    EXPECT_TRUE (engine().backgroundArmed.load());
}

// An export recognised by its speed paused and went on: where it went on from decided whether it
// was the same export (or the DAW gave no position to tell). Such a take waits in Review with a
// notice, also when the DAW began another export after it: a pause never deletes a take.
TEST_F (AutomaticDecisions, ATakeThatPausedWaitsInReviewAndIsNeverDropped)
{
    struct Case
    {
        const char* name;
        int wentOn, unclear;
        bool anotherExport;
        Notice notice;
    };

    controller().settleMs = 60000;

    for (auto& c : { Case { "went on where it stopped", 1, 0, false, Notice::exportPaused },
                     Case { "no position to tell", 0, 1, false, Notice::exportPausedUnclear },
                     Case { "went on, then another export", 1, 0, true, Notice::exportPaused } })
    {
        SCOPED_TRACE (c.name);
        TakeSetup setup;
        setup.autoStarted = true;
        setup.frames = 6 * 48000;
        const auto take = finishTake (setup);
        engine().updateResult ([&c] (Result& r) { r.pausesWentOn = c.wentOn; r.pausesUnclear = c.unclear; });

        if (c.anotherExport)
            ++engine().exportStarts;

        tick();
        EXPECT_EQ (controller().notice, c.notice);
        EXPECT_TRUE (controller().handled);
        EXPECT_EQ (engine().state.load(), CaptureEngine::finished);
        EXPECT_TRUE (take.file.existsAsFile());
        EXPECT_TRUE (uploads.empty());
        controller().discard();
    }
}

// The stall watch ended the take of an export that then went on after its pause: the take that
// holds the rest is never sent, nor dropped (also when another export began after it), and says
// what became of the part before. Without positions nothing tells whether it is the rest.
TEST_F (AutomaticDecisions, TheRestOfAPausedExportWaitsInReviewAndSaysWhatBecameOfTheFirstPart)
{
    struct Case
    {
        const char* name;
        double firstSeconds;   // 0: no take recorded the part before
        int afterPause;
        bool anotherExport;
        Notice notice;
        const char* text;
    };

    const Case cases[] = {
        { "the first part was sent", 6.0, CaptureEngine::wentOn, false, Notice::exportWentOn,
          "The export went on after a pause: this bounce holds only the part after it, so it waits in Review "
          "(the part before was sent as v4)" },
        { "the first part was too short", 4.0, CaptureEngine::wentOn, true, Notice::exportWentOn,
          "The export went on after a pause: this bounce holds only the part after it, so it waits in Review "
          "(the part before was shorter than 5 s and deleted)" },
        { "no part before was recorded", 0.0, CaptureEngine::wentOn, false, Notice::exportWentOn,
          "The export went on after a pause: this bounce holds only the part after it, so it waits in Review "
          "(the part before wasn't recorded)" },
        { "no position to tell", 6.0, CaptureEngine::unclear, false, Notice::exportPausedUnclear,
          "The export paused, and your DAW gave no position to tell whether it then went on or started again: "
          "this bounce waits in Review" },
    };

    controller().settleMs = 0;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        uploads.clear();
        int partBefore = 0;

        if (c.firstSeconds > 0.0)
        {
            TakeSetup first;
            first.autoStarted = true;
            first.frames = (juce::int64) (c.firstSeconds * rate);
            partBefore = finishTake (first).take;
            tick();
            tick();
            ASSERT_EQ (engine().state.load(), CaptureEngine::idle);
        }

        TakeSetup setup;
        setup.autoStarted = true;
        setup.frames = 9 * 48000;
        const auto rest = finishTake (setup);
        engine().updateResult ([&] (Result& r) { r.afterPause = c.afterPause; r.partBefore = partBefore; });

        if (c.anotherExport)
            ++engine().exportStarts;

        tick();
        tick();
        EXPECT_EQ (controller().notice, c.notice);
        EXPECT_EQ (controller().noticeText(), c.text);
        EXPECT_TRUE (controller().handled);
        EXPECT_EQ (engine().state.load(), CaptureEngine::finished);
        EXPECT_TRUE (rest.file.existsAsFile());
        EXPECT_EQ (uploads.size(), c.firstSeconds >= 5.0 ? 1u : 0u);
        controller().discard();
    }
}

// A take the user armed goes at once, without the settle time or a length check; a silent one
// stays for review with a notice.
TEST_F (AutomaticDecisions, ArmedTakesGoAtOnceUnlessSilent)
{
    controller().settleMs = 60000;
    TakeSetup setup;
    setup.frames = 2 * 48000;
    finishTake (setup);
    tick();
    ASSERT_EQ (uploads.size(), 1u);
    EXPECT_TRUE (uploads[0].automatic);
    EXPECT_EQ (controller().notice, Notice::none);

    setup.peak = 0.0f;
    const auto silent = finishTake (setup);
    tick();
    tick();
    EXPECT_EQ (uploads.size(), 1u);
    EXPECT_EQ (controller().notice, Notice::silent);
    EXPECT_EQ (engine().state.load(), CaptureEngine::finished);
    EXPECT_TRUE (silent.file.existsAsFile());
}

// Stems still recording hold the take back, at most stemsWaitMs after it finished; an upload in
// flight holds it back until the uploader is done, failed or idle.
TEST_F (AutomaticDecisions, ATakeWaitsForItsStemsAndForTheUploader)
{
    const auto take = finishTake ({});
    const auto id = finishedStems (1, 48000, start + 480);
    addStem (5, "Vox", id, CaptureStatus::recording, start);

    tick();
    tick();
    EXPECT_TRUE (uploads.empty());
    EXPECT_TRUE (controller().stemsStatus().waiting);
    EXPECT_EQ (engine().getResult().startTrimmed, 0) << "the cut waits for every stem";

    // The last stem finishes; both start 480 samples or more after the take: cut, then sent with both.
    addStem (5, "Vox", id, CaptureStatus::finished, start + 960);
    bounce->uploader.stage = Uploader::uploadingAudio;
    tick();
    EXPECT_TRUE (uploads.empty()) << "an upload is in flight";
    EXPECT_EQ (engine().getResult().startTrimmed, 480) << "the cut does not wait for the uploader";

    for (auto stage : { Uploader::presigningAudio, Uploader::finalizing, Uploader::attachingStems })
    {
        bounce->uploader.stage = stage;
        tick();
        EXPECT_TRUE (uploads.empty()) << stage;
    }

    bounce->uploader.stage = Uploader::done;
    tick();
    ASSERT_EQ (uploads.size(), 1u);
    ASSERT_TRUE (uploads[0].hasStems());
    EXPECT_EQ (uploads[0].stems->stems.size(), 2u);
    EXPECT_EQ (uploads[0].audioFile, take.file);

    // Stems that never finish hold a take back no longer than stemsWaitMs.
    controller().stemsWaitMs = 100;
    finishTake ({});
    const auto late = armTake();
    addStem (6, "Never", late, CaptureStatus::recording, start);
    tick();
    EXPECT_EQ (uploads.size(), 1u);
    sleep (150);
    tick();
    ASSERT_EQ (uploads.size(), 2u);
    EXPECT_FALSE (uploads[1].stems.has_value());
}

// The wait for the stems ends while some are still recording, armed, or not heard from at all (a
// Stems plug-in whose timer is held up, also one that then stops answering): the take goes with
// the stems that finished, and the export log names every stem left out. A Stems plug-in removed
// from the session meanwhile is not waited for.
TEST_F (AutomaticDecisions, StemsNotFinishedWhenTheWaitEndsAreLeftOutByName)
{
    constexpr int notHeardFrom = -1;

    enum class Then
    {
        staysLive,
        stopsAnswering,   // its heartbeat goes stale
        leavesItsSlot     // the plug-in is removed
    };

    struct Late
    {
        const char* name;
        int status;
        Then then = Then::staysLive;
    };

    struct Case
    {
        const char* what;
        std::vector<Late> late;
        const char* line;   // nullptr: the take goes at the next tick, and no stem is named
    };

    const Case cases[] = {
        { "still recording", { { "Keys", CaptureStatus::recording } }, "left out the stem Keys: still recording after 10 s" },
        { "armed", { { "Keys", CaptureStatus::armed } }, "left out the stem Keys: armed but not recording after 10 s" },
        { "not heard from", { { "Keys", notHeardFrom } }, "left out the stem Keys: not heard from after 10 s" },
        { "two alike", { { "Pads", CaptureStatus::recording }, { "Keys", CaptureStatus::recording } },
          "left out the stems Keys, Pads: still recording after 10 s" },
        { "two unlike", { { "Pads", notHeardFrom }, { "Keys", CaptureStatus::recording } },
          "left out the stems Keys, Pads: Keys still recording; Pads not heard from after 10 s" },
        { "all three kinds", { { "Pads", notHeardFrom }, { "Keys", CaptureStatus::recording }, { "Bass", CaptureStatus::armed } },
          "left out the stems Bass, Keys, Pads: Keys still recording; Bass armed but not recording; Pads not heard from after 10 s" },
        { "recording, then silent", { { "Keys", CaptureStatus::recording, Then::stopsAnswering } },
          "left out the stem Keys: still recording after 10 s" },
        { "not heard from, then silent", { { "Keys", notHeardFrom, Then::stopsAnswering } },
          "left out the stem Keys: not heard from after 10 s" },
        { "recording, then removed", { { "Keys", CaptureStatus::recording, Then::leavesItsSlot } }, nullptr },
    };

    juce::uint32 clock = 1000000;
    controller().clockForTesting = [&clock] { return clock; };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        exportLog().deleteFile();
        uploads.clear();
        finishTake ({});
        const auto id = finishedStems (2);
        int slot = 2;

        for (auto& late : c.late)
        {
            if (late.status == notHeardFrom)
            {
                addStem (slot, late.name, 0, CaptureStatus::none, 0);
                host().region()->members[slot].included = 1;
            }
            else
            {
                addStem (slot, late.name, id, late.status, start);
            }

            ++slot;
        }

        tick();
        EXPECT_TRUE (uploads.empty()) << "sent before the wait ended";

        for (size_t i = 0; i < c.late.size(); ++i)
        {
            auto& member = host().region()->members[2 + i];

            if (c.late[i].then == Then::stopsAnswering)
                member.heartbeat = StemsLink::nowMs() - 6000;
            else if (c.late[i].then == Then::leavesItsSlot)
                member.memberId = 0;
        }

        if (c.line != nullptr)
        {
            clock += 9999;
            tick();
            EXPECT_TRUE (uploads.empty()) << "sent before the wait ended";
            clock += 1;
        }

        tick();
        ASSERT_EQ (uploads.size(), 1u);
        ASSERT_TRUE (uploads[0].hasStems());
        EXPECT_EQ (uploads[0].stems->stems.size(), 2u);

        const auto log = exportLog().loadFileAsString();
        EXPECT_TRUE (log.contains ("  sent automatically as v4, with 2 stems\n")) << log;

        if (c.line != nullptr)
            EXPECT_TRUE (log.contains (juce::String ("  ") + c.line + "\n")) << log;
        else
            EXPECT_FALSE (log.contains ("left out")) << log;

        for (int i = 2; i < slot; ++i)
            host().region()->members[i].memberId = 0;
    }
}

// With a known, limited quota the take goes only when it and its stems zip fit; a zip over
// 4,000,000,000 bytes is never sent, so it does not count.
TEST_F (AutomaticDecisions, TheStorageCheckCountsTheTakeAndItsZip)
{
    struct Case
    {
        const char* name;
        bool known, unlimited, hugeZip;
        juce::int64 spare;     // room left beyond what the take (and zip) need
        bool sent;
    };

    for (auto& c : { Case { "fits exactly", true, false, false, 0, true },
                     Case { "one byte short", true, false, false, -1, false },
                     Case { "huge zip left out, fits", true, false, true, 0, true },
                     Case { "huge zip left out, one byte short", true, false, true, -1, false },
                     Case { "quota not known", false, false, false, -1, true },
                     Case { "unlimited", true, true, false, -1, true } })
    {
        SCOPED_TRACE (c.name);
        uploads.clear();
        controller().notice = Notice::none;
        controller().neededBytes = 0;
        const auto take = finishTake ({});
        finishedStems (2);

        if (c.hugeZip)
            engine().updateResult ([] (Result& r) { r.samples = 700000000; });

        juce::int64 zipBytes = 0;

        if (! c.hugeZip)
        {
            auto input = controller().stemsToSend (engine().getResult());
            ASSERT_TRUE (input.has_value());
            input->zip = root.getChildFile ("check.zip");
            ASSERT_TRUE (StemsPackager::build (*input, {}).error.isEmpty());
            zipBytes = input->zip.getSize();
            input->zip.deleteFile();
        }

        const auto needed = take.file.getSize() + zipBytes;
        auto& q = controller().quota;
        q.known = c.known;
        q.unlimited = c.unlimited;
        q.storageLimit = 5000000000LL;
        q.bytesUsed = q.storageLimit - needed - c.spare;
        q.quotaAt = juce::Time::getMillisecondCounter();

        tick();

        EXPECT_EQ (uploads.size(), c.sent ? 1u : 0u);
        EXPECT_TRUE (controller().handled);

        if (! c.sent)
        {
            EXPECT_EQ (controller().notice, Notice::noStorage);
            EXPECT_EQ (controller().neededBytes, needed);
            EXPECT_EQ (engine().state.load(), CaptureEngine::finished) << "the take stays";
            EXPECT_TRUE (take.file.existsAsFile());
            controller().discard();
        }
    }
}

// With automatic sending off nothing is decided, but the take is still cut to its stems.
TEST_F (AutomaticDecisions, WithoutAutomaticSendingOnlyTheCutHappens)
{
    bounce->autoSend = false;
    const auto take = finishTake ({});
    const auto id = armTake();
    addStem (0, "Drums", id, CaptureStatus::finished, start + 480);

    tick();
    tick();
    EXPECT_TRUE (uploads.empty());
    EXPECT_FALSE (controller().handled);
    EXPECT_EQ (controller().notice, Notice::none);
    EXPECT_EQ (engine().getResult().startTrimmed, 480);
    EXPECT_EQ (engine().state.load(), CaptureEngine::finished);
}

// The state of the take's stems: armed and recording ones pending, finished ones with samples
// ready (in natural order of their names), the rest not counted.
TEST_F (AutomaticDecisions, TheStemsStatusCountsPendingAndReadyStems)
{
    bounce->autoSend = false;
    finishTake ({});
    const auto id = armTake();
    addStem (0, "Stem 10", id, CaptureStatus::finished, start);
    addStem (1, "Stem 9", id, CaptureStatus::finished, start);
    addStem (2, "Armed", id, CaptureStatus::armed, start);
    addStem (3, "Recording", id, CaptureStatus::recording, start);
    addStem (4, "Empty", id, CaptureStatus::finished, start, 0);
    addStem (5, "Failed", id, CaptureStatus::failed, start);
    addStem (6, "None", id, CaptureStatus::none, start);
    addStem (7, "Other capture", id + 2, CaptureStatus::recording, start);
    tick();

    auto status = controller().stemsStatus();
    EXPECT_EQ (status.pending, 2);
    EXPECT_EQ (status.ready.joinIntoString (","), "Stem 9,Stem 10");
    EXPECT_TRUE (status.waiting);

    controller().stemsWaitMs = 100;
    sleep (150);
    EXPECT_FALSE (controller().stemsStatus().waiting);
    controller().stemsWaitMs = 10000;
    EXPECT_TRUE (controller().stemsStatus().waiting);

    addStem (2, "Armed", id, CaptureStatus::finished, start);
    addStem (3, "Recording", id, CaptureStatus::failed, start);
    status = controller().stemsStatus();
    EXPECT_EQ (status.pending, 0);
    EXPECT_FALSE (status.waiting);
    EXPECT_EQ (status.ready.joinIntoString (","), "Armed,Stem 9,Stem 10");
}

// Background arming and the announced capture id need all of: automatic sending, a session, a
// linked project, and versions that don't go for approval.
TEST_F (AutomaticDecisions, BackgroundArmingNeedsEverythingAutomaticSendingNeeds)
{
    struct Case
    {
        const char* name;
        bool autoSend, signedIn, linked, forApproval, armed;
    };

    for (auto& c : { Case { "all there", true, true, true, false, true }, Case { "automatic sending off", false, true, true, false, false },
                     Case { "signed out", true, false, true, false, false }, Case { "no project", true, true, false, false, false },
                     Case { "for approval", true, true, true, true, false } })
    {
        SCOPED_TRACE (c.name);
        bounce->autoSend = c.autoSend;
        bounce->session.refreshToken = c.signedIn ? "refresh" : "";
        auto t = controller().getTarget();
        t.projectId = c.linked ? "p1" : "";
        t.forApproval = c.forApproval;
        controller().setTarget (t);

        tick();
        EXPECT_EQ (engine().backgroundArmed.load(), c.armed);
        EXPECT_EQ (host().region()->header.nextCaptureId.load() != 0, c.armed);
        EXPECT_EQ (host().nextIdPublished, c.armed);
    }

    // A second, younger Bounce plug-in never announces anything.
    bounce->autoSend = true;
    bounce->session.refreshToken = "refresh";
    auto t = controller().getTarget();
    t.projectId = "p1";
    t.forApproval = false;
    controller().setTarget (t);
    tick();
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
    AudioPluginAudioProcessor younger;
    younger.controller.stopTimer();
    younger.session.refreshToken = "refresh";
    younger.controller.setTarget (controller().getTarget());
    younger.autoSend = true;
    const auto announced = host().region()->header.nextCaptureId.load();
    ASSERT_NE (announced, 0u);
    younger.controller.timerCallback();
    EXPECT_FALSE (younger.stemsHost.nextIdPublished);
    EXPECT_EQ (host().region()->header.nextCaptureId.load(), announced);
    younger.autoSend = false;
    younger.controller.timerCallback();
    EXPECT_EQ (host().region()->header.nextCaptureId.load(), announced);
    TestSupport::pumpUntil ([&] { return ! younger.controller.quota.inFlight; }, 10000);
}

// Stems recording for the announced id with no take of the Bounce plug-in are strays: after
// strayMs their folder goes and a fresh id is announced.
TEST_F (AutomaticDecisions, StrayStemsAreDeletedAndAFreshIdAnnounced)
{
    signIn();
    controller().strayMs = 100;
    tick();
    const auto announced = host().region()->header.nextCaptureId.load();
    ASSERT_NE (announced, 0u);
    addStem (0, "Drums", announced, CaptureStatus::recording, start);
    stemsFolder (announced).getChildFile ("slot-0.wav").create();

    tick();
    EXPECT_TRUE (stemsFolder (announced).exists());
    sleep (150);
    tick();
    EXPECT_FALSE (stemsFolder (announced).exists());
    EXPECT_NE (host().region()->header.nextCaptureId.load(), announced);
    EXPECT_NE (host().region()->header.nextCaptureId.load(), 0u);
}

// The quota is asked for when it is not known yet, again after every finished upload and every
// quotaRefreshMs, only while signed in with automatic sending on, one request at a time.
TEST_F (AutomaticDecisions, TheQuotaIsRefreshedWhenItMatters)
{
    auto& q = controller().quota;
    tick();
    EXPECT_FALSE (q.inFlight) << "signed out";

    signIn();
    tick();
    EXPECT_TRUE (q.inFlight) << "not known yet";
    const auto askedAt = q.quotaAt;
    tick();
    EXPECT_EQ (q.quotaAt, askedAt) << "one request at a time";
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! q.inFlight; }, 10000));
    EXPECT_FALSE (q.known) << "the closed port answers nothing";
    tick();
    EXPECT_TRUE (q.inFlight) << "still not known: asked again";
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! q.inFlight; }, 10000));

    // Known and fresh: nothing, until an upload is done.
    q.known = true;
    q.quotaAt = juce::Time::getMillisecondCounter();
    tick();
    EXPECT_FALSE (q.inFlight);
    bounce->uploader.stage = Uploader::done;
    tick();
    EXPECT_TRUE (q.inFlight) << "an upload just finished";
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! q.inFlight; }, 10000));
    q.known = true;
    tick();
    EXPECT_FALSE (q.inFlight) << "the same finished upload counts once";

    controller().quotaRefreshMs = 100;
    sleep (150);
    bounce->autoSend = false;
    tick();
    EXPECT_FALSE (q.inFlight) << "automatic sending off";
    bounce->autoSend = true;
    tick();
    EXPECT_TRUE (q.inFlight) << "older than quotaRefreshMs";
}

// An export that no writer thread can record (the system has no thread left) is told, never lost in
// silence: the take fails at the export's first block, the notice gives the reason, and once the
// take is dealt with the engine has a writer again for the next export.
TEST_F (AutomaticDecisions, AnExportWithoutAWriterFailsWithANotice)
{
    // The processor's own start of the writer, and the one that background arming tries again.
    CaptureEngine::refusedWriterStartsForTesting = 2;
    bounce = std::make_unique<AudioPluginAudioProcessor>();
    controller().stopTimer();
    setTarget();
    bounce->autoSend = true;
    signIn();
    tick();
    ASSERT_TRUE (engine().backgroundArmed.load());
    ASSERT_FALSE (engine().writerAlive.load());

    bounce->prepareToPlay (rate, 512);
    bounce->setNonRealtime (true);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    block.clear();
    bounce->processBlock (block, midi);
    EXPECT_EQ (engine().state.load(), CaptureEngine::failed);

    tick();
    EXPECT_EQ (controller().notice, Notice::recordingFailed);
    EXPECT_EQ (controller().noticeText(), "The bounce couldn't be recorded: Couldn't start the recording thread");
    EXPECT_EQ (engine().state.load(), CaptureEngine::idle);
    EXPECT_TRUE (engine().writerAlive.load());
    EXPECT_EQ (CaptureEngine::refusedWriterStartsForTesting.load(), 0);
    bounce->setNonRealtime (false);
}
