/*
 * Holds one instance's claim on a slot of the shared link region and passes values through it with
 * atomics. keepSlot() has to run regularly: it renews the heartbeat and, once another instance
 * owns the slot, claims another and writes the cached names there. The remaining methods reach the
 * region through heldSlot() and write nothing there while no slot is held, so their callers need
 * not check for a link. A slot belongs to whoever's id stands in it, which is why claiming and
 * releasing are compare-and-exchange steps.
 */
#include "stems/StemsLinkMember.h"

namespace StemsLink
{
namespace
{
void raise (std::atomic<float>& peak, float value) noexcept
{
    auto current = peak.load();

    // A failed exchange reloads current, so the loop ends once value is stored or the stored peak
    // is at least as high. If 0.5 is offered against 0.3 and a reader resets the peak to 0 in
    // between, the next round stores 0.5 over the 0.
    while (value > current && ! peak.compare_exchange_weak (current, value))
    {
    }
}
} // namespace

juce::File stemFile (juce::uint64 captureId, int slot)
{
    return stemsFolder (captureId).getChildFile ("slot-" + juce::String (slot) + ".wav");
}

Member::Member()
    : shared (Shared::get()), memberId (randomId())
{
}

Member::~Member()
{
    // The slot's other fields stay as they were until the next owner claims it.
    if (auto* memberSlot = heldSlot())
    {
        // Clears the id only while it is still ours: an instance that took the slot over keeps its
        // claim.
        auto expected = memberId;
        memberSlot->memberId.compare_exchange_strong (expected, 0);
    }
}

MemberSlot* Member::heldSlot() const noexcept
{
    auto* r = region();
    const auto index = slot.load();
    return r != nullptr && index >= 0 ? &r->members[index] : nullptr;
}

bool Member::isBouncePresent() const
{
    auto* r = region();
    return r != nullptr && isBouncePresent (*r);
}

bool Member::isBouncePresent (const Region& r)
{
    return isRecent (r.header.leaderHeartbeat.load(), nowMs());
}

//==============================================================================
void Member::keepSlot()
{
    auto* r = region();

    if (r == nullptr)
        return;

    shared->keepGuard();

    const auto now = nowMs();

    if (const auto index = slot.load(); index >= 0 && r->members[index].memberId.load() == memberId)
    {
        r->members[index].heartbeat.exchange (now);
        return;
    }

    // No slot yet, or another instance took this one over after our heartbeat went stale.
    slot.exchange (-1);
    claim (*r, now);
}

bool Member::claim (Region& r, juce::int64 now)
{
    for (int i = 0; i < numMemberSlots; ++i)
    {
        auto& memberSlot = r.members[i];
        auto id = memberSlot.memberId.load();

        if (isLive (id, memberSlot.heartbeat.load(), now))
            continue;

        // Succeeds only if the slot still holds the id judged above. Of two instances after the
        // same stale slot one wins, and the other goes on to the next slot.
        if (! memberSlot.memberId.compare_exchange_strong (id, memberId))
            continue;

        memberSlot.heartbeat.exchange (now);
        memberSlot.meterPeak[0].exchange (0.0f);
        memberSlot.meterPeak[1].exchange (0.0f);
        // Requests addressed to the previous owner are not applied.
        lastIncludeCount = memberSlot.includeRequestCount.load();
        lastRenameCount = memberSlot.renameRequestCount.load();
        memberSlot.captureId.exchange (0);
        memberSlot.captureStatus.exchange (CaptureStatus::none);
        // Set after the peaks were cleared: from here on the audio thread finds the slot and its
        // peaks count for the new owner.
        slot.exchange (i);
        writePublished (memberSlot);
        return true;
    }

    return false;
}

void Member::writePublished (MemberSlot& memberSlot)
{
    writeText (memberSlot.trackName, publishedTrackName);
    writeText (memberSlot.stemName, publishedStemName);
    memberSlot.trackColour.exchange (publishedColour);
    memberSlot.included.exchange (publishedIncluded ? 1u : 0u);
}

void Member::publish (const juce::String& trackName, const juce::String& stemName, juce::uint32 colour, bool included)
{
    if (trackName == publishedTrackName && stemName == publishedStemName
        && colour == publishedColour && included == publishedIncluded)
        return;

    // Remembered even without a slot, so that claim() can write them as soon as there is one.
    publishedTrackName = trackName;
    publishedStemName = stemName;
    publishedColour = colour;
    publishedIncluded = included;

    if (auto* memberSlot = heldSlot())
        writePublished (*memberSlot);
}

Member::Requests Member::takeRequests()
{
    Requests requests;
    auto* memberSlot = heldSlot();

    if (memberSlot == nullptr)
        return requests;

    // Only a difference counts, so several requests between two calls merge into one: from a last
    // count of 4 to 6, the value standing there now is applied once.
    if (const auto count = memberSlot->includeRequestCount.load(); count != lastIncludeCount)
    {
        lastIncludeCount = count;
        requests.include = memberSlot->includeRequestValue.load() != 0;
    }

    if (const auto count = memberSlot->renameRequestCount.load(); count != lastRenameCount)
    {
        // A text caught in the middle of a write stays pending for the next tick: reading it as
        // empty would wipe the user's stem name.
        if (auto text = tryReadText (memberSlot->renameRequestText))
        {
            lastRenameCount = count;
            requests.rename = *text;
        }
    }

    return requests;
}

void Member::publishCapture (juce::uint64 captureId, int status, juce::int64 timelineStart, juce::int64 samples, int sampleRate)
{
    auto* memberSlot = heldSlot();

    if (memberSlot == nullptr)
        return;

    memberSlot->timelineStartSamples.exchange (timelineStart);
    memberSlot->samples.exchange (samples);
    memberSlot->sampleRate.exchange (sampleRate);
    // Follows the start and the length, so that under an id already published a reader that sees
    // the finished status finds the final numbers.
    memberSlot->captureStatus.exchange (status);
    memberSlot->captureId.store (captureId, std::memory_order_release);
}

void Member::raisePeaks (float left, float right) noexcept
{
    if (auto* memberSlot = heldSlot())
    {
        raise (memberSlot->meterPeak[0], left);
        raise (memberSlot->meterPeak[1], right);
    }
}
} // namespace StemsLink
