#pragma once

#include "engine/StemsLinkRegion.h"

#include <atomic>
#include <memory>
#include <vector>

namespace StemsLink
{
// One live stem, for the stems panel.
struct StemInfo
{
    int slot = -1;
    juce::String trackName;
    juce::String stemName;
    juce::uint32 colour = 0;   // ARGB, 0 = none
    bool included = true;
    float peak[2] = { 0.0f, 0.0f };
};

// One stem of a capture, for the bounce controller.
struct StemCapture
{
    int slot = -1;
    juce::String name;
    int status = CaptureStatus::none;
    juce::int64 timelineStart = notFinished;
    juce::int64 samples = 0;
    int sampleRate = 0;
};

// The Bounce plug-in's end of the link region: a host slot with a heartbeat, the leadership rule
// (the oldest live host leads) and, while leading, the header and the requests to the Stems
// plug-ins. Every operation runs on the message thread and does nothing without a link.
class Host
{
public:
    Host();
    ~Host();

    // Claims or refreshes the host slot; while leading, refreshes the leader heartbeat.
    void heartbeat();

    // Evaluated afresh at every call: no older live host in another slot.
    bool isLeader() const;

    // The same, over a region the caller read once for its whole operation: once the link file
    // is cut, `region` answers null, so an operation that asked for it again after this test
    // could find nothing there. False when the cut is met during this very test.
    bool isLeader (const Region& r) const;

    void armTake();
    void stopStems();
    void endTake();
    void drawNextCaptureId();

    // The live members reporting under `id`, by stem name in natural order.
    std::vector<StemCapture> captures (juce::uint64 id) const;

    // Every live member, by shown name; takes the peaks since the previous list.
    std::vector<StemInfo> list();

    void requestRename (int memberSlot, const juce::String& text);
    void requestInclude (int memberSlot, bool included);

    // Stores the hash of the linked track here and in the held host slot.
    void setLinkHash (juce::uint64 hash);

    // The mapped region, or null without a link.
    Region* region() const noexcept { return shared->region(); }

    // Why this plug-in records no stems, for the user ("Stems can't be recorded: ..."): the link
    // can't be set up, or every host slot is held by another live Bounce plug-in (or by what
    // looks like one). Empty while the link works.
    juce::String problemText() const;

    const std::shared_ptr<Shared> shared;
    juce::uint64 hostId;
    juce::int64 startedAt;
    std::atomic<int> slot { -1 };   // read by setLinkHash, which a host may call from its own thread
    std::atomic<juce::uint64> linkHash { 0 };
    juce::uint64 armToken = 0;
    bool nextIdPublished = false;

private:
    bool claimSlot (Region& r, juce::int64 now);
    bool canRequest (int memberSlot, const Region& r) const;
    void drawNextCaptureId (Region& r);

    JUCE_DECLARE_NON_COPYABLE (Host)
    JUCE_DECLARE_NON_MOVEABLE (Host)
};
} // namespace StemsLink
