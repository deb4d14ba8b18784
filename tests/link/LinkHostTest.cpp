/*
 * Checks how Bounce hosts that share one mapped region choose a leader, and how that leader arms,
 * stops and lists the stems of a take. Tests pin the link clock, build hosts or processors in
 * order of age, then call heartbeats and timer callbacks by hand, so time moves only where a test
 * moves it. Hosts and members meet in the region: each side publishes into its slot or the header
 * and reads the other's at its next tick. Pinning has to come before construction, because a host
 * takes its start time then.
 */
#include "engine/AudioPluginAudioProcessor.h"
#include "engine/StemsLinkHost.h"
#include "host/HeadlessHost.h"
#include "link/LinkFixture.h"
#include "stems/StemsProcessor.h"

#include <gtest/gtest.h>

#include <memory>

using namespace StemsLink;

namespace
{
// Gives a host another id, in its own field and in its slot, as if it had drawn that id.
void setId (Host& host, juce::uint64 id)
{
    // Slot -1 means the host has none, and it must not be used as an index into the array. A
    // failed assertion leaves only this helper, not the test that called it.
    ASSERT_GE (host.slot, 0);
    host.region()->hosts[host.slot].hostId = id;
    // Both copies have to change together. A host whose slot carries an id other than its own
    // takes itself as displaced and gives up the slot at its next heartbeat.
    host.hostId = id;
}

// The reference points into the mapping, not into the host. It stays usable after that host is
// destroyed, as long as another holder keeps the region open.
Header& headerOf (const Host& host)
{
    return host.region()->header;
}

// Answers come in the order of the argument, so one comparison shows both who leads and that
// nobody else does.
std::vector<bool> leaders (const std::vector<Host*>& hosts)
{
    std::vector<bool> result;
    for (auto* h : hosts)
        result.push_back (h->isLeader());
    return result;
}
} // namespace

//==============================================================================
TEST_F (LinkTest, TheOldestLiveBounceProcessorLeads)
{
    pinClock (t0);
    auto oldest = std::make_unique<AudioPluginAudioProcessor>();
    pinClock (t0 + 1);
    auto middle = std::make_unique<AudioPluginAudioProcessor>();
    pinClock (t0 + 2);
    auto youngest = std::make_unique<AudioPluginAudioProcessor>();

    EXPECT_EQ (leaders ({ &oldest->stemsHost, &middle->stemsHost, &youngest->stemsHost }), (std::vector<bool> { true, false, false }));

    // Only the leader writes the header.
    auto& header = headerOf (oldest->stemsHost);
    // Zero serves as a marker: a heartbeat at the pinned time would store t0 + 100, so a header
    // still at 0 proves that neither follower wrote it.
    header.leaderHeartbeat = 0;
    pinClock (t0 + 100);
    youngest->stemsHost.heartbeat();
    middle->stemsHost.heartbeat();
    EXPECT_EQ (header.leaderHeartbeat.load(), 0);
    // A follower's request to arm is dropped whole: it gets no token of its own and the shared
    // state stays idle.
    youngest->stemsHost.armTake();
    EXPECT_EQ (youngest->stemsHost.armToken, 0u);
    EXPECT_EQ (header.linkState.load(), LinkState::idle);
    oldest->stemsHost.heartbeat();
    EXPECT_EQ (header.leaderHeartbeat.load(), t0 + 100);

    // A follower that goes leaves the leader as it is; the leader that goes hands over.
    middle.reset();
    EXPECT_TRUE (oldest->stemsHost.isLeader());
    EXPECT_FALSE (youngest->stemsHost.isLeader());
    oldest.reset();
    // The departing leader zeroes the header's heartbeat and frees its slot, so the youngest leads
    // at the same pinned time instead of 5,000 ms later. The header stays 0 until the new leader's
    // own heartbeat.
    EXPECT_EQ (header.leaderHeartbeat.load(), 0);
    EXPECT_TRUE (youngest->stemsHost.isLeader());
    youngest->stemsHost.heartbeat();
    EXPECT_EQ (header.leaderHeartbeat.load(), t0 + 100);
}

// Same millisecond: the smaller id leads, compared as unsigned 64-bit values (an id with its top bit
// set is large, not negative).
TEST_F (LinkTest, InTheSameMillisecondTheSmallerIdLeads)
{
    pinClock (t0);
    auto a = std::make_unique<AudioPluginAudioProcessor>();
    auto b = std::make_unique<AudioPluginAudioProcessor>();
    auto c = std::make_unique<AudioPluginAudioProcessor>();
    // The ids decide only when the start times are equal, so the test means nothing without this.
    ASSERT_EQ (a->stemsHost.startedAt, c->stemsHost.startedAt);

    // Read as signed numbers, a would be the smallest of the three and c the largest. Unsigned, c
    // at 0x7fff... is below a at 0x8000... and b at 0xc000..., so the expected leader differs
    // between the two readings.
    setId (a->stemsHost, 0x8000000000000001u);
    setId (b->stemsHost, 0xc000000000000003u);
    setId (c->stemsHost, 0x7fffffffffffffffu);
    EXPECT_EQ (leaders ({ &a->stemsHost, &b->stemsHost, &c->stemsHost }), (std::vector<bool> { false, false, true }));

    c.reset();
    EXPECT_EQ (leaders ({ &a->stemsHost, &b->stemsHost }), (std::vector<bool> { true, false }));

    // The one that does not lead never writes the header.
    auto& header = headerOf (a->stemsHost);
    header.leaderHeartbeat = 0;
    b->stemsHost.heartbeat();
    b->stemsHost.drawNextCaptureId();
    EXPECT_EQ (header.leaderHeartbeat.load(), 0);
    EXPECT_EQ (header.nextCaptureId.load(), 0u);
}

// A heartbeat 4,999 ms old is live; at 5,000 ms its slot and its lead can be taken over.
TEST_F (LinkTest, AStaleHeartbeatIsTakenOverAtFiveThousandMilliseconds)
{
    pinClock (t0);
    Host older;
    // The older host's heartbeat stays at t0, so its age is 4,999 ms here and 5,000 ms at the next
    // pin.
    pinClock (t0 + 4999);
    Host younger;
    EXPECT_TRUE (older.isLeader());
    EXPECT_FALSE (younger.isLeader());

    pinClock (t0 + 5000);
    // Leadership is worked out from the slots and the clock at the moment of the call: the younger
    // host leads before it has sent another heartbeat.
    EXPECT_TRUE (younger.isLeader());
    younger.heartbeat();
    EXPECT_EQ (older.region()->header.leaderHeartbeat.load(), t0 + 5000);

    // The stalled leader's timer resumes while nobody took its slot: being older, it leads again.
    older.heartbeat();
    EXPECT_TRUE (older.isLeader());
    EXPECT_FALSE (younger.isLeader());
}

TEST_F (LinkTest, ASeventeenthHostWaitsForAFreeOrStaleSlot)
{
    pinClock (t0);
    std::vector<std::unique_ptr<Host>> hosts;

    for (int i = 0; i < numHostSlots; ++i)
    {
        hosts.push_back (std::make_unique<Host>());
        // Slots are handed out from the lowest free index. The rest of the test relies on hosts[i]
        // sitting in slot i when it picks out 5 and 9.
        ASSERT_EQ (hosts.back()->slot, i);
    }

    Host extra;
    EXPECT_EQ (extra.slot, -1);
    EXPECT_FALSE (extra.isLeader());
    extra.armTake();
    EXPECT_EQ (extra.armToken, 0u);

    // Every slot still live at 4,999 ms; all but slot 5 refresh.
    pinClock (t0 + 4999);
    // A host without a slot tries again to claim one at each heartbeat. Here every age is 4,999
    // ms, so the try fails.
    extra.heartbeat();
    EXPECT_EQ (extra.slot, -1);

    for (int i = 0; i < numHostSlots; ++i)
        if (i != 5)
            hosts[(size_t) i]->heartbeat();

    // The refreshed slots are now 1 ms old, while slot 5 still holds t0 and is exactly 5,000 ms
    // old, the first age at which it can be taken.
    pinClock (t0 + 5000);
    extra.heartbeat();
    ASSERT_EQ (extra.slot, 5);
    auto& taken = extra.region()->hosts[5];
    EXPECT_EQ (taken.hostId.load(), extra.hostId);
    EXPECT_EQ (taken.startedAt.load(), extra.startedAt);
    EXPECT_EQ (taken.heartbeat.load(), t0 + 5000);

    // The host whose slot was taken finds out and, with no slot free, neither leads nor writes.
    hosts[5]->heartbeat();
    EXPECT_EQ (hosts[5]->slot, -1);
    EXPECT_EQ (taken.hostId.load(), extra.hostId);
    EXPECT_FALSE (hosts[5]->isLeader());

    // A slot that is given back is claimed at the next heartbeat.
    hosts[9].reset();
    hosts[5]->heartbeat();
    EXPECT_EQ (hosts[5]->slot, 9);
}

TEST_F (LinkTest, ALeaderThatLeavesWithItsArmTokenStopsTheStems)
{
    pinClock (t0);
    auto leader = std::make_unique<AudioPluginAudioProcessor>();
    pinClock (t0 + 10);
    AudioPluginAudioProcessor follower;
    StemsProcessor recording, waiting;
    HeadlessHost daw;
    daw.add (recording, Signals::sine (48000.0));
    daw.prepare (48000.0, 512);
    // This member is prepared but never added to the DAW, so it gets no audio and can only reach
    // the armed state.
    waiting.prepareToPlay (48000.0, 512);
    // The first tick claims a member slot; later ticks read the header and act on it.
    recording.timerCallback();
    waiting.timerCallback();

    leader->stemsHost.armTake();
    leader->stemsHost.drawNextCaptureId();
    leader->stemsHost.nextIdPublished = true;
    // Copied now because the leader is gone by the time the token is compared.
    const auto token = leader->stemsHost.armToken;
    recording.timerCallback();
    waiting.timerCallback();
    ASSERT_EQ (recording.capture.state.load(), CaptureEngine::armed);
    ASSERT_EQ (waiting.capture.state.load(), CaptureEngine::armed);
    ASSERT_EQ (recording.captureId, token);

    // One member records; the other never sees the transport run.
    RenderOptions play;
    // 24,000 samples at 48 kHz are half a second of running transport, enough to move the member
    // from armed to capturing.
    play.totalSamples = 24000;
    play.timeline = Timelines::continuous (48000.0, 0);
    daw.render (play);
    ASSERT_EQ (recording.capture.state.load(), CaptureEngine::capturing);

    // Taken through the follower, which outlives the leader and keeps the mapping open.
    auto& header = headerOf (follower.stemsHost);
    leader.reset();
    // Leaving in the middle of a take differs from endTake(): the state becomes stop rather than
    // idle and the token stays in the header, while the announced next id is withdrawn.
    EXPECT_EQ (header.linkState.load(), LinkState::stop);
    EXPECT_EQ (header.leaderHeartbeat.load(), 0);
    EXPECT_EQ (header.nextCaptureId.load(), 0u);
    EXPECT_EQ (header.armToken.load(), token);

    // At their next tick the recording member stops and the armed one disarms.
    recording.timerCallback();
    waiting.timerCallback();
    // Only "no longer capturing" is certain right after the tick, since finishing may take longer;
    // the wait below covers the rest. The armed member has nothing to finish and goes straight to
    // idle.
    EXPECT_NE (recording.capture.state.load(), CaptureEngine::capturing);
    EXPECT_EQ (waiting.capture.state.load(), CaptureEngine::idle);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return recording.capture.state.load() == CaptureEngine::finished; }, 10000));

    // The follower leads from its next heartbeat.
    EXPECT_TRUE (follower.stemsHost.isLeader());
    follower.stemsHost.heartbeat();
    // The clock still stands at t0 + 10, so this value can only come from the follower's
    // heartbeat, the header having been 0 before it.
    EXPECT_EQ (header.leaderHeartbeat.load(), t0 + 10);
}

TEST_F (LinkTest, AFollowerThatLeavesLeavesTheHeaderAlone)
{
    pinClock (t0);
    Host leader;
    leader.armTake();
    leader.drawNextCaptureId();
    pinClock (t0 + 1);
    auto follower = std::make_unique<Host>();
    // With this flag and the leader's token, the follower looks like a host that has a take to
    // stop and an id to withdraw. Only its not being the leader holds it back.
    follower->nextIdPublished = true;
    follower->armToken = leader.armToken;

    // Comparing all bytes catches a write to any field. The clock has moved to t0 + 1, so even a
    // stray leader heartbeat would show against the stored t0.
    const auto before = juce::MemoryBlock (&leader.region()->header, sizeof (Header));
    const int followerSlot = follower->slot;
    follower.reset();
    EXPECT_EQ (juce::MemoryBlock (&leader.region()->header, sizeof (Header)), before);
    // Id 0 marks a free slot; leaving clears the follower's own slot even though the header is
    // untouched.
    EXPECT_EQ (leader.region()->hosts[followerSlot].hostId.load(), 0u);
}

TEST_F (LinkTest, AHostStartingWithoutALiveLeaderWithdrawsWhatTheOldOneLeft)
{
    pinClock (t0);
    // Opening the region before any host exists lets the test lay out the header first. The hosts
    // built later get this same mapping.
    auto shared = Shared::get();
    ASSERT_NE (shared->base, nullptr);
    auto& header = shared->base->header;
    header.leaderHeartbeat = t0 - 5000;
    header.linkState = LinkState::armed;
    header.armToken = 0x55u;
    header.nextCaptureId = 0x77u;

    // The constructor alone does the work: with the old heartbeat exactly 5,000 ms old, it sets
    // the state to idle, drops the announced id and starts leading. The old arm token is left as
    // it was.
    Host host;
    EXPECT_EQ (header.linkState.load(), LinkState::idle);
    EXPECT_EQ (header.nextCaptureId.load(), 0u);
    EXPECT_EQ (header.armToken.load(), 0x55u);
    EXPECT_EQ (header.leaderHeartbeat.load(), t0);

    // While a leader is live, a newcomer leaves the header alone.
    header.linkState = LinkState::armed;
    header.nextCaptureId = 0x99u;
    // The first host's heartbeat is 4,999 ms old and so still live, which is what keeps the
    // newcomer's constructor from withdrawing anything.
    pinClock (t0 + 4999);
    Host newcomer;
    EXPECT_EQ (header.linkState.load(), LinkState::armed);
    EXPECT_EQ (header.nextCaptureId.load(), 0x99u);
}

TEST_F (LinkTest, ATakeOnTheLink)
{
    pinClock (t0);
    Host host;
    auto& header = host.region()->header;

    // Nothing announced: the end of a take announces nothing new.
    host.armTake();
    // Ids drawn here have their lowest bit set, so none can be 0, the value that stands for no id.
    EXPECT_EQ (host.armToken & 1u, 1u);
    EXPECT_EQ (header.armToken.load(), host.armToken);
    EXPECT_EQ (header.linkState.load(), LinkState::armed);
    host.stopStems();
    EXPECT_EQ (header.linkState.load(), LinkState::stop);
    // Stopping keeps the token, so the take can still be identified until endTake() clears it.
    EXPECT_NE (host.armToken, 0u);
    host.endTake();
    EXPECT_EQ (host.armToken, 0u);
    EXPECT_EQ (header.armToken.load(), 0u);
    EXPECT_EQ (header.linkState.load(), LinkState::idle);
    EXPECT_EQ (header.nextCaptureId.load(), 0u);

    // Announced: the end of a take announces a fresh id.
    host.drawNextCaptureId();
    const auto announced = header.nextCaptureId.load();
    EXPECT_EQ (announced & 1u, 1u);
    host.armTake();
    host.endTake();
    EXPECT_NE (header.nextCaptureId.load(), 0u);
    EXPECT_NE (header.nextCaptureId.load(), announced);
}

TEST_F (LinkTest, ListsTakeThePeaksAndSortByName)
{
    pinClock (t0);
    Host host;
    StemsProcessor ten, two, one, unnamed;
    // The names tell the sort orders apart: a plain text sort would put "Track 10" before "track
    // 2", by case as well as by digits. The expected order ignores case and compares the numbers
    // by value.
    const std::pair<StemsProcessor*, const char*> names[] = { { &ten, "Track 10" }, { &two, "track 2" }, { &one, "Track 1" }, { &unnamed, "" } };

    for (auto& [p, name] : names)
    {
        juce::AudioProcessor::TrackProperties properties;
        properties.name = name;
        properties.colour = juce::Colour (0xff336699);
        p->updateTrackProperties (properties);
        p->timerCallback();
    }

    // Without a track name the stem name is the sort key, which puts "Strings" ahead of the
    // tracks.
    unnamed.setCustomStemName ("Strings");
    unnamed.included = false;
    unnamed.timerCallback();
    two.member.raisePeaks (0.25f, 0.5f);

    // Listing takes the peaks out of the slots and leaves 0 behind, so the result is kept and
    // checked; a second call would find them gone.
    auto list = host.list();
    ASSERT_EQ (list.size(), 4u);
    const char* order[] = { "Strings", "Track 1", "track 2", "Track 10" };

    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ (list[i].trackName.isNotEmpty() ? list[i].trackName : list[i].stemName, order[i]);

    EXPECT_EQ (list[0].trackName, "");
    EXPECT_FALSE (list[0].included);
    EXPECT_EQ (list[2].slot, two.member.slot.load());
    EXPECT_EQ (list[2].colour, 0xff336699u);
    EXPECT_TRUE (list[2].included);
    EXPECT_EQ (list[2].peak[0], 0.25f);
    EXPECT_EQ (list[2].peak[1], 0.5f);

    // No audio in between: the second list has every peak at 0.
    for (const auto& stem : host.list())
        EXPECT_TRUE (stem.peak[0] == 0.0f && stem.peak[1] == 0.0f) << stem.stemName;

    // A member whose heartbeat is 5,000 ms old drops out of the list.
    pinClock (t0 + 5000);
    for (auto* p : { &ten, &two, &one })
        p->timerCallback();
    // The unnamed member did not tick at the new time, so its heartbeat is exactly 5,000 ms old
    // and it is left out.
    EXPECT_EQ (host.list().size(), 3u);
}

TEST_F (LinkTest, CapturesListTheLiveMembersOfOneId)
{
    pinClock (t0);
    Host host;
    StemsProcessor a, b, c;

    for (auto* p : { &a, &b, &c })
        p->timerCallback();

    // Freshly claimed slots hold capture id 0: capture 0 is never listed.
    EXPECT_TRUE (host.captures (0).empty());

    a.setCustomStemName ("vox 10");
    b.setCustomStemName ("Vox 9");
    c.included = false;
    host.armTake();

    // Members learn of the take at this tick. The excluded one also records the take's id, which
    // is why it is listed, but it does not arm.
    for (auto* p : { &a, &b, &c })
        p->timerCallback();

    auto list = host.captures (host.armToken);
    ASSERT_EQ (list.size(), 3u);
    EXPECT_EQ (list[0].name, "Stem");
    EXPECT_EQ (list[0].status, CaptureStatus::none); // left out: nothing armed
    EXPECT_EQ (list[1].name, "Vox 9");
    EXPECT_EQ (list[1].status, CaptureStatus::armed);
    EXPECT_EQ (list[1].slot, b.member.slot.load());
    EXPECT_EQ (list[1].timelineStart, notFinished);
    EXPECT_EQ (list[2].name, "vox 10");
    // Adding 2 keeps the lowest bit set, so this is a well-formed id that no member holds.
    EXPECT_TRUE (host.captures (host.armToken + 2).empty());
}

// A member slot may hold any bytes (another version, a garbled file reused under the same process
// id): what the Bounce side reads from it comes within the ranges it computes with.
TEST_F (LinkTest, ValuesOutOfRangeInAMemberSlotAreReadAsNothing)
{
    pinClock (t0);
    Host host;
    host.armTake();
    // No processor owns this slot. A nonzero id, a fresh heartbeat and the take's capture id are
    // enough for the host to list it.
    auto& member = host.region()->members[9];
    member.memberId = 0x77u;
    member.heartbeat = t0;
    member.captureId = host.armToken;
    writeText (member.stemName, "Keys");

    // The first group of fields is written into the slot; those ending in Read are what the host
    // should return.
    struct Case
    {
        const char* name;
        std::int32_t status, rate;
        juce::int64 start, samples;
        float peak;
        int statusRead, rateRead;
        juce::int64 startRead, samplesRead;
        float peakRead;
    };

    constexpr auto lowest = std::numeric_limits<juce::int64>::min();
    constexpr auto highest = std::numeric_limits<juce::int64>::max();
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    // Limits at work: a rate of 2147483647 comes back as 10000000, a sample count of 2^63 - 1 as
    // 2^62, and negative ones as 0. A start at either extreme reads as notFinished. A peak of
    // 1.0e30 is held to 16, but an infinite or undefined one becomes 0.
    const Case cases[] = {
        { "in range", CaptureStatus::finished, 48000, 96000, 480000, 0.5f, CaptureStatus::finished, 48000, 96000, 480000, 0.5f },
        { "status past the last value", 77, 48000, 0, 1, 0.5f, CaptureStatus::none, 48000, 0, 1, 0.5f },
        { "negative status", -3, 48000, 0, 1, 0.5f, CaptureStatus::none, 48000, 0, 1, 0.5f },
        { "negative rate and samples", CaptureStatus::finished, -44100, 0, -5, -0.5f, CaptureStatus::finished, 0, 0, 0, 0.0f },
        { "absurd rate", CaptureStatus::finished, std::numeric_limits<std::int32_t>::max(), 0, 1, inf, CaptureStatus::finished, 10000000, 0, 1, 0.0f },
        { "start at the far end", CaptureStatus::finished, 48000, highest, highest, nan, CaptureStatus::finished, 48000, notFinished, (juce::int64) 1 << 62, 0.0f },
        { "start at the lowest word", CaptureStatus::finished, 48000, lowest, 1, 1.0e30f, CaptureStatus::finished, 48000, notFinished, 1, 16.0f },
    };

    for (const auto& c : cases)
    {
        member.captureStatus = c.status;
        member.sampleRate = c.rate;
        member.timelineStartSamples = c.start;
        member.samples = c.samples;
        // The peaks have to be written again for each case, because list() below empties them.
        member.meterPeak[0] = c.peak;
        member.meterPeak[1] = c.peak;

        const auto captures = host.captures (host.armToken);
        ASSERT_EQ (captures.size(), 1u) << c.name;
        EXPECT_EQ (captures[0].status, c.statusRead) << c.name;
        EXPECT_EQ (captures[0].sampleRate, c.rateRead) << c.name;
        EXPECT_EQ (captures[0].timelineStart, c.startRead) << c.name;
        EXPECT_EQ (captures[0].samples, c.samplesRead) << c.name;

        const auto list = host.list();
        ASSERT_EQ (list.size(), 1u) << c.name;
        EXPECT_EQ (list[0].peak[0], c.peakRead) << c.name;
        EXPECT_EQ (list[0].peak[1], c.peakRead) << c.name;
    }
}

TEST_F (LinkTest, RequestsGoOnlyFromTheLeaderToAValidSlot)
{
    pinClock (t0);
    Host leader;
    pinClock (t0 + 1);
    Host follower;
    // No member lives in slot 3: a request needs only a leading sender and an index within the 128
    // slots.
    auto& slot = leader.region()->members[3];

    // Blank text is empty once trimmed and is refused. Index 128 is one past the last slot, and -1
    // is what a member without a slot would have.
    leader.requestRename (3, "   ");
    leader.requestRename (128, "Drums");
    leader.requestRename (-1, "Drums");
    follower.requestRename (3, "Drums");
    leader.requestInclude (128, false);
    follower.requestInclude (3, false);
    EXPECT_EQ (slot.renameRequestCount.load(), 0u);
    EXPECT_EQ (slot.includeRequestCount.load(), 0u);
    EXPECT_EQ (readText (slot.renameRequestText), "");

    leader.requestRename (3, "  Drums  ");
    leader.requestInclude (3, false);
    EXPECT_EQ (slot.renameRequestCount.load(), 1u);
    EXPECT_EQ (readText (slot.renameRequestText), "Drums");
    // The requested value 0 equals what an unused slot holds, so only the raised count shows that
    // a request was made.
    EXPECT_EQ (slot.includeRequestCount.load(), 1u);
    EXPECT_EQ (slot.includeRequestValue.load(), 0u);
}

TEST_F (LinkTest, TheLinkedTrackHashGoesIntoTheHostSlot)
{
    AudioPluginAudioProcessor processor;
    Model::LinkedTrack link;
    link.artistId = "a1";
    link.projectId = "p1";
    link.trackTitle = "Intro";
    processor.setLinkedTrack (link);

    const auto expected = AudioPluginAudioProcessor::linkHashOf (link);
    // Zero is the value for no linked track, so a real link has to hash to something else for the
    // checks below to tell them apart.
    ASSERT_NE (expected, 0u);
    EXPECT_EQ (processor.stemsHost.linkHash.load(), expected);
    // The slot changes within setLinkedTrack() itself; no heartbeat is called in between.
    EXPECT_EQ (processor.stemsHost.region()->hosts[processor.stemsHost.slot].linkHash.load(), expected);

    // Unlinking clears it.
    processor.setLinkedTrack ({});
    EXPECT_EQ (processor.stemsHost.region()->hosts[processor.stemsHost.slot].linkHash.load(), 0u);
}
