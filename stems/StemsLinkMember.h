#pragma once

#include "engine/StemsLinkRegion.h"

#include <atomic>
#include <memory>
#include <optional>

namespace StemsLink
{
// "slot-<n>.wav" in the stems folder of the capture; its report is the same path with ".json".
juce::File stemFile (juce::uint64 captureId, int slot);

// A Stems plug-in instance's end of the link region: its member slot, the names, colour and
// included state it last published there, and the request counters it last saw. The processor's
// 10 Hz tick drives it on the message thread; the audio thread only raises the slot's peaks.
class Member
{
public:
    Member();
    ~Member();

    // The mapped region, or null without a link.
    Region* region() const noexcept { return shared->region(); }

    // The member slot held, or null without a link or a slot.
    MemberSlot* heldSlot() const noexcept;

    // A leading Bounce plug-in's heartbeat is at most 4,999 ms old.
    bool isBouncePresent() const;

    // The same, in a region the caller read once for its whole tick.
    static bool isBouncePresent (const Region& r);

    // Refreshes the held slot's heartbeat, or claims a free or stale slot (publishing the names
    // at once) when none is held or another instance took this one over.
    void keepSlot();

    // Republishes all four values when any of them changed.
    void publish (const juce::String& trackName, const juce::String& stemName, juce::uint32 colour, bool included);

    // The Bounce plug-in's requests that came since the last call.
    struct Requests
    {
        std::optional<bool> include;
        std::optional<juce::String> rename;
    };
    Requests takeRequests();

    // The recording's status fields first, the capture id last: a reader that finds the id
    // finds that capture's status.
    void publishCapture (juce::uint64 captureId, int status, juce::int64 timelineStart, juce::int64 samples, int sampleRate);

    // Audio thread: raises the held slot's meter peaks.
    void raisePeaks (float left, float right) noexcept;

    const std::shared_ptr<Shared> shared;
    const juce::uint64 memberId;
    std::atomic<int> slot { -1 };
    std::uint32_t lastIncludeCount = 0;
    std::uint32_t lastRenameCount = 0;
    juce::String publishedTrackName;
    juce::String publishedStemName;
    juce::uint32 publishedColour = 0;
    bool publishedIncluded = true;

private:
    bool claim (Region& r, juce::int64 now);
    void writePublished (MemberSlot& memberSlot);

    JUCE_DECLARE_NON_COPYABLE (Member)
    JUCE_DECLARE_NON_MOVEABLE (Member)
};
} // namespace StemsLink
