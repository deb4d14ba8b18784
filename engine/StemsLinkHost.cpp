#include "engine/StemsLinkHost.h"

#include <algorithm>
#include <cmath>

namespace StemsLink
{
namespace
{
// Member slots are written by whichever instance of whichever version holds them: every value read
// there is brought into the range its users can compute with.
constexpr juce::int64 timelineLimit = (juce::int64) 1 << 62;
constexpr int maxSampleRate = 10000000;
constexpr float maxPeak = 16.0f;   // +24 dBFS: more than any meter shows

int statusFrom (std::int32_t status)
{
    return status >= CaptureStatus::none && status <= CaptureStatus::failed ? (int) status : (int) CaptureStatus::none;
}

juce::int64 timelineStartFrom (juce::int64 start)
{
    return start > -timelineLimit && start < timelineLimit ? start : notFinished;
}

float peakFrom (float peak)
{
    return std::isfinite (peak) && peak > 0.0f ? juce::jmin (peak, maxPeak) : 0.0f;
}
} // namespace

Host::Host()
    : shared (Shared::get()), hostId (randomId()), startedAt (nowMs())
{
    // Whatever a leader that vanished without clean-up left behind is withdrawn before any Stems
    // plug-in acts on it. Its arm token stays: nobody arms for it while the state is idle.
    if (auto* r = region(); r != nullptr && ! isRecent (r->header.leaderHeartbeat.load(), nowMs()))
    {
        r->header.linkState.exchange (LinkState::idle);
        r->header.nextCaptureId.exchange (0);
    }

    heartbeat();
}

Host::~Host()
{
    auto* r = region();

    if (r == nullptr || slot < 0)
        return;

    if (isLeader (*r))
    {
        if (armToken != 0 && r->header.armToken.load() == armToken)
            r->header.linkState.exchange (LinkState::stop);

        if (nextIdPublished)
            r->header.nextCaptureId.exchange (0);

        // Every member sees at once that no Bounce plug-in is present.
        r->header.leaderHeartbeat.exchange (0);
    }

    auto expected = hostId;
    r->hosts[slot].hostId.compare_exchange_strong (expected, 0);
}

//==============================================================================
void Host::heartbeat()
{
    auto* r = region();

    if (r == nullptr)
        return;

    shared->keepGuard();

    const auto now = nowMs();

    // Our heartbeats stalled long enough for another host to take the slot over: find another
    // rather than share it, which would let both take themselves for the leader.
    if (slot >= 0 && r->hosts[slot].hostId.load() != hostId)
        slot = -1;

    if (slot < 0 && ! claimSlot (*r, now))
        return;

    r->hosts[slot].heartbeat.exchange (now);

    if (isLeader (*r))
        r->header.leaderHeartbeat.exchange (now);
}

bool Host::claimSlot (Region& r, juce::int64 now)
{
    for (int j = 0; j < numHostSlots; ++j)
    {
        auto& hostSlot = r.hosts[j];
        auto id = hostSlot.hostId.load();

        if (isLive (id, hostSlot.heartbeat.load(), now))
            continue;

        if (! hostSlot.hostId.compare_exchange_strong (id, hostId))
            continue;

        hostSlot.startedAt.exchange (startedAt);
        hostSlot.linkHash.exchange (linkHash.load());
        hostSlot.heartbeat.exchange (now);
        slot = j;
        return true;
    }

    return false;
}

bool Host::isLeader() const
{
    auto* r = region();
    return r != nullptr && isLeader (*r);
}

bool Host::isLeader (const Region& r) const
{
    if (slot < 0)
        return false;

    const auto now = nowMs();

    for (int j = 0; j < numHostSlots; ++j)
    {
        if (j == slot)
            continue;

        const auto& other = r.hosts[j];
        const auto id = other.hostId.load();

        if (! isLive (id, other.heartbeat.load(), now))
            continue;

        const auto otherStart = other.startedAt.load();

        if (otherStart < startedAt || (otherStart == startedAt && id < hostId))
            return false;
    }

    // Slots read after a cut are the zero pages put in its place: they tell nothing of who leads.
    return ! shared->isCut();
}

//==============================================================================
void Host::armTake()
{
    auto* r = region();

    if (r == nullptr || ! isLeader (*r))
    {
        armToken = 0; // recorded without stems
        return;
    }

    auto& header = r->header;
    armToken = randomId();
    // The token is in place before the state says armed.
    header.armToken.store (armToken, std::memory_order_release);
    header.linkState.exchange (LinkState::armed);
}

void Host::stopStems()
{
    if (auto* r = region(); r != nullptr && isLeader (*r))
        r->header.linkState.exchange (LinkState::stop);
}

void Host::endTake()
{
    armToken = 0;
    auto* r = region();

    if (r == nullptr || ! isLeader (*r))
        return;

    auto& header = r->header;
    header.linkState.exchange (LinkState::idle);
    header.armToken.store (0, std::memory_order_release);

    // The next export records into a new stems folder.
    if (header.nextCaptureId.load() != 0)
        drawNextCaptureId (*r);
}

void Host::drawNextCaptureId()
{
    if (auto* r = region())
        drawNextCaptureId (*r);
}

void Host::drawNextCaptureId (Region& r)
{
    if (isLeader (r))
        r.header.nextCaptureId.store (randomId(), std::memory_order_release);
}

//==============================================================================
std::vector<StemCapture> Host::captures (juce::uint64 id) const
{
    std::vector<StemCapture> result;
    auto* r = region();

    if (r == nullptr || id == 0)
        return result;

    const auto now = nowMs();

    for (int i = 0; i < numMemberSlots; ++i)
    {
        const auto& member = r->members[i];

        if (! isLive (member.memberId.load(), member.heartbeat.load(), now) || member.captureId.load() != id)
            continue;

        StemCapture capture;
        capture.slot = i;
        capture.name = readText (member.stemName);
        capture.status = statusFrom (member.captureStatus.load());
        capture.timelineStart = timelineStartFrom (member.timelineStartSamples.load());
        capture.samples = juce::jlimit ((juce::int64) 0, timelineLimit, member.samples.load());
        capture.sampleRate = juce::jlimit (0, maxSampleRate, (int) member.sampleRate.load());
        result.push_back (std::move (capture));
    }

    std::sort (result.begin(), result.end(), [] (const StemCapture& a, const StemCapture& b)
    {
        return a.name.compareNatural (b.name) < 0;
    });

    return result;
}

std::vector<StemInfo> Host::list()
{
    std::vector<StemInfo> result;
    auto* r = region();

    if (r == nullptr)
        return result;

    const auto now = nowMs();

    for (int i = 0; i < numMemberSlots; ++i)
    {
        auto& member = r->members[i];

        if (! isLive (member.memberId.load(), member.heartbeat.load(), now))
            continue;

        StemInfo info;
        info.slot = i;
        info.trackName = readText (member.trackName);
        info.stemName = readText (member.stemName);
        info.colour = member.trackColour.load();
        info.included = member.included.load() != 0;
        info.peak[0] = peakFrom (member.meterPeak[0].exchange (0.0f));
        info.peak[1] = peakFrom (member.meterPeak[1].exchange (0.0f));
        result.push_back (std::move (info));
    }

    auto shown = [] (const StemInfo& s) -> const juce::String& { return s.trackName.isNotEmpty() ? s.trackName : s.stemName; };

    std::sort (result.begin(), result.end(), [&] (const StemInfo& a, const StemInfo& b)
    {
        return shown (a).compareNatural (shown (b)) < 0;
    });

    return result;
}

//==============================================================================
bool Host::canRequest (int memberSlot, const Region& r) const
{
    return memberSlot >= 0 && memberSlot < numMemberSlots && isLeader (r);
}

void Host::requestRename (int memberSlot, const juce::String& text)
{
    const auto name = text.trim();
    auto* r = region();

    if (name.isEmpty() || r == nullptr || ! canRequest (memberSlot, *r))
        return;

    auto& member = r->members[memberSlot];
    writeText (member.renameRequestText, name);
    // The count moves after the text: a member that sees the new count finds the new text.
    member.renameRequestCount.fetch_add (1);
}

void Host::requestInclude (int memberSlot, bool included)
{
    auto* r = region();

    if (r == nullptr || ! canRequest (memberSlot, *r))
        return;

    auto& member = r->members[memberSlot];
    member.includeRequestValue.exchange (included ? 1u : 0u);
    member.includeRequestCount.fetch_add (1);
}

juce::String Host::problemText() const
{
    if (auto text = shared->problemText(); text.isNotEmpty())
        return text;

    if (region() != nullptr && slot < 0)
        return "Stems can't be recorded: the link between the Velmora plug-ins is full";

    return {};
}

void Host::setLinkHash (juce::uint64 hash)
{
    linkHash.exchange (hash);

    if (auto* r = region(); r != nullptr && slot >= 0 && r->hosts[slot].hostId.load() == hostId)
        r->hosts[slot].linkHash.exchange (hash);
}
} // namespace StemsLink
