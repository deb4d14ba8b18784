#include "engine/StemsLinkHost.h"
#include "stems/StemsFixture.h"

#include <gtest/gtest.h>

using namespace StemsLink;

namespace
{
void nameTrack (StemsProcessor& p, const juce::String& name)
{
    juce::AudioProcessor::TrackProperties properties;
    properties.name = name;
    p.updateTrackProperties (properties);
}

// What a member slot says about the capture it reports.
struct Reported
{
    juce::uint64 id;
    int status;
    juce::int64 start, samples;
};

Reported reported (const StemsProcessor& p)
{
    auto* slot = p.member.heldSlot();
    return { slot->captureId.load(), slot->captureStatus.load(), slot->timelineStartSamples.load(), slot->samples.load() };
}
} // namespace

//==============================================================================
TEST_F (StemsTest, MembersClaimSlotsAndPublishTheirNames)
{
    StemsProcessor a, b;
    EXPECT_EQ (a.member.slot.load(), -1);
    a.timerCallback();
    b.timerCallback();
    ASSERT_EQ (a.member.slot.load(), 0);
    ASSERT_EQ (b.member.slot.load(), 1);

    auto* slot = a.member.heldSlot();
    EXPECT_EQ (slot->memberId.load(), a.member.memberId);
    EXPECT_EQ (slot->heartbeat.load(), t0);
    EXPECT_EQ (readText (slot->trackName), "");
    EXPECT_EQ (readText (slot->stemName), "Stem");
    EXPECT_EQ (slot->included.load(), 1u);

    // Renaming the track republishes both texts at the next tick.
    nameTrack (a, "Drums");
    EXPECT_EQ (readText (slot->stemName), "Stem");
    a.timerCallback();
    EXPECT_EQ (readText (slot->trackName), "Drums");
    EXPECT_EQ (readText (slot->stemName), "Drums");

    a.included = false;
    a.timerCallback();
    EXPECT_EQ (slot->included.load(), 0u);

    // Heartbeats every tick; a freed slot is free again.
    StemsLink::pinClock (t0 + 100);
    b.timerCallback();
    EXPECT_EQ (b.member.heldSlot()->heartbeat.load(), t0 + 100);
    {
        StemsProcessor c;
        c.timerCallback();
        EXPECT_EQ (c.member.slot.load(), 2);
    }
    EXPECT_EQ (a.member.region()->members[2].memberId.load(), 0u);
}

// A member whose heartbeat stalled for 5 seconds loses its slot to another instance, notices at its
// next tick, and carries its names and its capture over to a new slot.
TEST_F (StemsTest, AMemberWhoseSlotWasTakenMovesToAnother)
{
    Host bounce;
    StemsProcessor stalled;
    nameTrack (stalled, "Bass");
    stalled.timerCallback();
    ASSERT_EQ (stalled.member.slot.load(), 0);
    bounce.armTake();
    stalled.timerCallback();
    ASSERT_EQ (reported (stalled).status, CaptureStatus::armed);

    StemsLink::pinClock (t0 + 5000);
    bounce.heartbeat();
    Member newcomer;
    newcomer.keepSlot();
    ASSERT_EQ (newcomer.slot.load(), 0);
    // The previous owner's capture is withdrawn from the slot.
    EXPECT_EQ (newcomer.heldSlot()->captureId.load(), 0u);
    EXPECT_EQ (newcomer.heldSlot()->captureStatus.load(), CaptureStatus::none);

    stalled.timerCallback();
    ASSERT_EQ (stalled.member.slot.load(), 1);
    EXPECT_EQ (readText (stalled.member.heldSlot()->stemName), "Bass");
    EXPECT_EQ (reported (stalled).id, bounce.armToken);
    EXPECT_EQ (reported (stalled).status, CaptureStatus::armed);
    EXPECT_EQ (newcomer.heldSlot()->memberId.load(), newcomer.memberId);
}

TEST_F (StemsTest, RequestsFromTheBouncePlugInAreAppliedOnce)
{
    Host bounce;
    StemsProcessor p;
    nameTrack (p, "Gtr");

    // Requests addressed to a slot's previous owner are not applied to the next one.
    auto& first = bounce.region()->members[0];
    writeText (first.renameRequestText, "Old owner's name");
    first.renameRequestCount = 7;
    first.includeRequestValue = 0;
    first.includeRequestCount = 3;
    p.timerCallback();
    ASSERT_EQ (p.member.slot.load(), 0);
    EXPECT_TRUE (p.included.load());
    EXPECT_EQ (p.customStemName, "");
    const auto changes = p.uiChangeCount.load();

    bounce.requestRename (0, "  Rhythm  ");
    bounce.requestInclude (0, false);
    p.timerCallback();
    EXPECT_EQ (p.customStemName, "Rhythm");
    EXPECT_FALSE (p.included.load());
    EXPECT_EQ (p.uiChangeCount.load(), changes + 1);

    // Published at the following tick; nothing is applied twice.
    p.timerCallback();
    EXPECT_EQ (readText (first.stemName), "Rhythm");
    EXPECT_EQ (first.included.load(), 0u);
    EXPECT_EQ (p.uiChangeCount.load(), changes + 1);

    // Renaming to the track's own name makes the stem follow the track again.
    bounce.requestRename (0, "Gtr");
    p.timerCallback();
    EXPECT_EQ (p.customStemName, "");
}

// A rename text caught in the middle of a write is not an empty name: the user's stem name stays,
// and the request is applied once the text reads whole.
TEST_F (StemsTest, AnUnreadableRenameStaysPendingInsteadOfWipingTheName)
{
    Host bounce;
    StemsProcessor p;
    p.setCustomStemName ("Lead Vox");
    p.timerCallback();

    bounce.requestRename (0, "Backing Vox");
    auto& text = bounce.region()->members[0].renameRequestText;
    text.sequence = text.sequence.load() + 1;

    p.timerCallback();
    p.timerCallback();
    EXPECT_EQ (p.customStemName, "Lead Vox");

    text.sequence = text.sequence.load() + 1;
    p.timerCallback();
    EXPECT_EQ (p.customStemName, "Backing Vox");
}

//==============================================================================
// The capture a member reports is the one it recorded. Here a member left out of a take still has
// a finished recording of an earlier take: under the new take it reports nothing, so the Bounce
// plug-in never counts that recording as one of the new take's stems.
TEST_F (StemsTest, AMemberLeftOutReportsNoRecordingUnderTheNewTake)
{
    Host bounce;
    StemsProcessor p;
    prepare (p);
    p.timerCallback();

    bounce.armTake();
    const auto firstTake = bounce.armToken;
    p.timerCallback();
    play (p, 40);
    play (p, 1, false);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return p.capture.state.load() == CaptureEngine::finished; }, 10000));
    bounce.stopStems();
    p.stopTimer();
    p.timerCallback();
    ASSERT_EQ (reported (p).status, CaptureStatus::finished);
    ASSERT_EQ (reported (p).samples, 40 * 512);
    ASSERT_TRUE (stemFile (firstTake, 0).withFileExtension (".json").existsAsFile());

    bounce.endTake();
    p.timerCallback();
    p.included = false;
    bounce.armTake();
    p.timerCallback();

    EXPECT_EQ (p.captureId, bounce.armToken);
    EXPECT_EQ (p.capture.state.load(), CaptureEngine::finished); // nothing armed
    const auto r = reported (p);
    EXPECT_EQ (r.id, bounce.armToken);
    EXPECT_EQ (r.status, CaptureStatus::none);
    EXPECT_EQ (r.start, notFinished);
    EXPECT_EQ (r.samples, 0);
    EXPECT_FALSE (stemsFolder (bounce.armToken).exists());

    auto captures = bounce.captures (bounce.armToken);
    ASSERT_EQ (captures.size(), 1u);
    EXPECT_EQ (captures[0].status, CaptureStatus::none);
}

// The Bounce plug-in arms again while the member's engine is still finishing its previous
// recording: the member follows the new take without arming, and the recording that finishes is
// reported beside its own file, not as a stem of the new take.
TEST_F (StemsTest, ATakeArmedWhileTheLastRecordingStopsGetsNoStemFromIt)
{
    Host bounce;
    StemsProcessor p;
    prepare (p);
    p.stopTimer();
    p.timerCallback();

    bounce.armTake();
    const auto firstTake = bounce.armToken;
    p.timerCallback();
    play (p, 40);
    ASSERT_EQ (p.capture.state.load(), CaptureEngine::capturing);

    juce::uint64 secondTake = 0;

    {
        // The writer can't publish the finished take while this is held.
        const juce::ScopedLock holdResult (p.capture.resultLock);
        bounce.stopStems();
        p.timerCallback();
        ASSERT_EQ (p.capture.state.load(), CaptureEngine::stopping);
        EXPECT_EQ (reported (p).status, CaptureStatus::recording);

        bounce.endTake();
        bounce.armTake();
        secondTake = bounce.armToken;
        p.timerCallback();
        EXPECT_EQ (p.captureId, secondTake);
        EXPECT_EQ (reported (p).id, secondTake);
        EXPECT_EQ (reported (p).status, CaptureStatus::none);
    }

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return p.capture.state.load() == CaptureEngine::finished; }, 10000));
    p.timerCallback();
    p.timerCallback();

    EXPECT_NE (p.capture.state.load(), CaptureEngine::armed);
    EXPECT_EQ (reported (p).id, secondTake);
    EXPECT_EQ (reported (p).status, CaptureStatus::none);
    EXPECT_EQ (reported (p).samples, 0);
    EXPECT_TRUE (stemFile (firstTake, 0).existsAsFile());
    EXPECT_TRUE (stemFile (firstTake, 0).withFileExtension (".json").existsAsFile());
    EXPECT_FALSE (stemsFolder (secondTake).exists());
}

// The Bounce plug-in finds a stem by the slot it is listed in. A member that had to claim another
// slot in the middle of a recording takes its recording along to the new slot's name, and the
// newcomer in its old slot records a file of its own.
TEST_F (StemsTest, AMemberThatMovesToAnotherSlotTakesItsRecordingAlong)
{
    Host bounce;
    StemsProcessor moved;
    prepare (moved);
    moved.stopTimer();
    nameTrack (moved, "Bass");
    moved.timerCallback();
    ASSERT_EQ (moved.member.slot.load(), 0);
    bounce.armTake();
    moved.timerCallback();
    play (moved, 150);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return stemFile (bounce.armToken, 0).existsAsFile(); }, 10000));

    // Its heartbeat goes stale; a newcomer takes slot 0 and arms for the same take.
    StemsLink::pinClock (t0 + 5000);
    bounce.heartbeat();
    StemsProcessor newcomer;
    prepare (newcomer);
    newcomer.stopTimer();
    nameTrack (newcomer, "Keys");
    newcomer.timerCallback();
    ASSERT_EQ (newcomer.member.slot.load(), 0);

    moved.timerCallback();
    ASSERT_EQ (moved.member.slot.load(), 1);
    EXPECT_TRUE (stemFile (bounce.armToken, 1).existsAsFile());
    EXPECT_FALSE (stemFile (bounce.armToken, 0).exists());

    play (newcomer, 120);
    play (moved, 50, true, 150 * 512);
    play (moved, 1, false);
    play (newcomer, 1, false);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] {
        return moved.capture.state.load() == CaptureEngine::finished && newcomer.capture.state.load() == CaptureEngine::finished;
    }, 10000));

    moved.timerCallback();
    newcomer.timerCallback();

    // Each file, report and slot agree.
    const std::pair<int, int> expected[] = { { 0, 120 * 512 }, { 1, 200 * 512 } };

    for (auto [slot, frames] : expected)
    {
        const auto wav = stemFile (bounce.armToken, slot);
        EXPECT_EQ (TestSupport::soxi (wav, "-s").getIntValue(), frames) << "slot " << slot;
        auto json = juce::JSON::parse (wav.withFileExtension (".json"));
        EXPECT_EQ ((int) json["slot"], slot);
        EXPECT_EQ (json["file"].toString(), wav.getFileName());
        EXPECT_EQ (json["stemName"].toString(), slot == 0 ? "Keys" : "Bass");
    }

    const auto captures = bounce.captures (bounce.armToken);
    ASSERT_EQ (captures.size(), 2u);
    EXPECT_EQ (captures[0].name, "Bass");
    EXPECT_EQ (captures[0].slot, 1);
    EXPECT_EQ (captures[0].status, CaptureStatus::finished);
    EXPECT_EQ (captures[0].samples, 200 * 512);
    EXPECT_EQ (captures[1].name, "Keys");
    EXPECT_EQ (captures[1].slot, 0);
    EXPECT_EQ (captures[1].samples, 120 * 512);
}

// A member that moves after its recording finished and was reported moves file and report.
TEST_F (StemsTest, AFinishedRecordingMovesWithItsReport)
{
    Host bounce;
    StemsProcessor p;
    ASSERT_TRUE (recordArmedTake (p, bounce, "Keys", 100));
    ASSERT_TRUE (stemFile (bounce.armToken, 0).withFileExtension (".json").existsAsFile());

    // Another instance takes the slot over.
    p.member.heldSlot()->memberId = 0x99u;
    p.timerCallback();
    ASSERT_EQ (p.member.slot.load(), 1);

    EXPECT_FALSE (stemFile (bounce.armToken, 0).exists());
    EXPECT_FALSE (stemFile (bounce.armToken, 0).withFileExtension (".json").exists());
    EXPECT_EQ (TestSupport::soxi (stemFile (bounce.armToken, 1), "-s").getIntValue(), 100 * 512);
    EXPECT_EQ ((int) juce::JSON::parse (stemFile (bounce.armToken, 1).withFileExtension (".json"))["slot"], 1);
    EXPECT_EQ (p.capture.getResult().file, stemFile (bounce.armToken, 1));
    EXPECT_EQ (reported (p).status, CaptureStatus::finished);
}

TEST_F (StemsTest, AReportIsWrittenOnceAndTheSlotKeepsItsNumbers)
{
    Host bounce;
    StemsProcessor p;
    ASSERT_TRUE (recordArmedTake (p, bounce, "Keys", 100, 96000));
    const auto report = stemFile (bounce.armToken, 0).withFileExtension (".json");
    ASSERT_TRUE (report.existsAsFile());
    const auto first = reported (p);
    EXPECT_EQ (first.status, CaptureStatus::finished);
    EXPECT_EQ (first.start, 96000);
    EXPECT_EQ (first.samples, 100 * 512);
    EXPECT_EQ (p.member.heldSlot()->sampleRate.load(), 48000);

    auto json = juce::JSON::parse (report);
    EXPECT_EQ (json["stemName"].toString(), "Keys");
    EXPECT_EQ (json["trackName"].toString(), "Keys");
    EXPECT_EQ ((int) json["slot"], 0);
    EXPECT_EQ ((int) json["blockSize"], 512);
    EXPECT_EQ ((int) json["hostLatencySamples"], 0);
    EXPECT_EQ (json["detectedBy"].toString(), "arm");

    report.deleteFile();
    p.timerCallback();
    EXPECT_FALSE (report.exists());
    const auto later = reported (p);
    EXPECT_EQ (later.status, first.status);
    EXPECT_EQ (later.start, first.start);
    EXPECT_EQ (later.samples, first.samples);
}

TEST_F (StemsTest, CaptureIdZeroIsNeverReported)
{
    StemsProcessor p;
    p.timerCallback();
    auto* slot = p.member.heldSlot();
    slot->captureStatus = 3;
    slot->samples = 1234;
    p.timerCallback();
    EXPECT_EQ (slot->captureId.load(), 0u);
    EXPECT_EQ (slot->captureStatus.load(), 3);
    EXPECT_EQ (slot->samples.load(), 1234);
}

TEST_F (StemsTest, AnnouncedIdsArePreparedOnlyOutsideTheCurrentTake)
{
    Host bounce;
    StemsProcessor p;
    prepare (p);
    p.timerCallback();

    bounce.drawNextCaptureId();
    const auto announced = bounce.region()->header.nextCaptureId.load();
    p.timerCallback();
    EXPECT_EQ (p.preparedCaptureId, announced);
    EXPECT_TRUE (p.capture.backgroundArmed.load());
    EXPECT_EQ (p.captureId, 0u);
    EXPECT_FALSE (stemsFolder (announced).exists()); // created only when a recording starts

    // In the Bounce plug-in's take: no new preparation, no background arming.
    bounce.armTake();
    p.timerCallback();
    EXPECT_EQ (p.captureId, bounce.armToken);
    EXPECT_EQ (p.capture.state.load(), CaptureEngine::armed);
    bounce.drawNextCaptureId();
    p.timerCallback();
    EXPECT_EQ (p.preparedCaptureId, 0u);
    EXPECT_FALSE (p.capture.backgroundArmed.load());

    // The take ends: the armed engine disarms and the next announced id is prepared.
    bounce.endTake();
    p.timerCallback();
    EXPECT_EQ (p.capture.state.load(), CaptureEngine::idle);
    EXPECT_EQ (p.preparedCaptureId, bounce.region()->header.nextCaptureId.load());
    EXPECT_TRUE (p.capture.backgroundArmed.load());

    // Left out, or without a Bounce plug-in: no background arming.
    p.included = false;
    p.timerCallback();
    EXPECT_FALSE (p.capture.backgroundArmed.load());
    p.included = true;
    p.timerCallback();
    EXPECT_TRUE (p.capture.backgroundArmed.load());
    StemsLink::pinClock (t0 + 5000);
    p.timerCallback();
    EXPECT_FALSE (p.capture.backgroundArmed.load());
}

// An offline recording that no Bounce plug-in will stop, and whose render simply ends: stopped at the
// first tick after more than 10,000 ms without a block, not earlier.
TEST_F (StemsTest, TheWatchdogClosesAnAbandonedOfflineRecording)
{
    StemsProcessor p;
    prepare (p);
    p.stopTimer();
    p.timerCallback();
    p.capture.arm();
    p.setNonRealtime (true);
    play (p, 8);
    ASSERT_EQ (p.capture.state.load(), CaptureEngine::capturing);
    ASSERT_TRUE (p.capture.offline.load());

    const auto now = juce::Time::getMillisecondCounter();
    p.capture.lastBlockMs = now - 9000;
    p.timerCallback();
    EXPECT_EQ (p.capture.state.load(), CaptureEngine::capturing);

    p.capture.lastBlockMs = now - 10500;
    p.timerCallback();
    EXPECT_NE (p.capture.state.load(), CaptureEngine::capturing);
}

TEST_F (StemsTest, WithoutALinkTheProcessorMetersButNeverRecords)
{
    // A folder open to others in the way: no link for this process.
    ASSERT_TRUE (StemsLink::linkFolder().createDirectory());
    ::chmod (StemsLink::linkFolder().getFullPathName().toRawUTF8(), 0755);

    StemsProcessor p;
    prepare (p);
    ASSERT_EQ (p.member.region(), nullptr);
    p.timerCallback();
    EXPECT_EQ (p.member.slot.load(), -1);

    p.capture.arm();
    p.timerCallback();
    EXPECT_EQ (p.capture.state.load(), CaptureEngine::idle);

    play (p, 4);
    EXPECT_GT (p.editorPeaks[0].load(), 0.0f);
    EXPECT_EQ (p.capture.state.load(), CaptureEngine::idle);
}
