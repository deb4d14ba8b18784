#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>

// The link region: the first 49,704 bytes of one file per DAW process that every Bounce and Stems
// plug-in instance of the process maps into memory. There is no lock between the plug-ins: slots
// are claimed by compare-and-swap, liveness is a wall-clock heartbeat, texts are sequence-counted.
// The layout is fixed (native little-endian, natural alignment); every word is a lock-free atomic
// so that two mappings of the file (one per plug-in binary) see each other's writes.
namespace StemsLink
{
constexpr std::uint32_t magicValue = 0x564D5354; // "VMST", V in the most significant byte
constexpr std::uint32_t versionValue = 4;
constexpr int numMemberSlots = 128;
constexpr int numHostSlots = 16;
constexpr std::size_t regionSize = 49704;
constexpr juce::int64 liveMs = 4999;   // a heartbeat at most this old is live
constexpr int textBytes = 96;          // UTF-8, at most 95 bytes and a zero byte
constexpr juce::int64 notFinished = std::numeric_limits<juce::int64>::min();

// Values of the header's `linkState`.
struct LinkState
{
    enum : std::uint32_t
    {
        idle = 0,    // armed members disarm
        armed = 1,   // included members arm for armToken
        stop = 2     // members stop a running recording; armed members disarm
    };
};

// Values of a member slot's `captureStatus`.
struct CaptureStatus
{
    enum : std::int32_t
    {
        none = 0,
        armed = 1,
        recording = 2,   // also while the recording is stopping
        finished = 3,    // the stem's WAV file and its report are written
        failed = 4
    };
};

// A sequence-counted text: `sequence` is odd while a write is in progress.
struct Text
{
    std::atomic<std::uint32_t> sequence;
    std::atomic<std::uint32_t> words[textBytes / 4];
};

struct Header
{
    std::atomic<std::uint32_t> magic;
    std::atomic<std::uint32_t> version;
    std::atomic<juce::int64> leaderHeartbeat;    // 0 = no leader
    std::atomic<juce::uint64> armToken;          // 0 = none
    std::atomic<std::uint32_t> linkState;        // LinkState
    std::uint32_t gap;
    std::atomic<juce::uint64> nextCaptureId;     // 0 = none
};

struct MemberSlot
{
    std::atomic<juce::uint64> memberId;          // 0 = free
    std::atomic<juce::int64> heartbeat;
    std::atomic<float> meterPeak[2];
    std::atomic<std::uint32_t> trackColour;      // ARGB, 0 = none
    std::atomic<std::uint32_t> included;
    Text trackName;
    Text stemName;
    std::atomic<std::uint32_t> includeRequestCount;
    std::atomic<std::uint32_t> includeRequestValue;
    std::atomic<std::uint32_t> renameRequestCount;
    Text renameRequestText;
    std::atomic<juce::uint64> captureId;         // 0 = none
    std::atomic<std::int32_t> captureStatus;     // CaptureStatus
    std::uint32_t gap1;
    std::atomic<juce::int64> timelineStartSamples;
    std::atomic<juce::int64> samples;
    std::atomic<std::int32_t> sampleRate;
    std::uint32_t gap2;
};

struct HostSlot
{
    std::atomic<juce::uint64> hostId;            // 0 = free
    std::atomic<juce::int64> heartbeat;
    std::atomic<juce::int64> startedAt;
    std::atomic<juce::uint64> linkHash;          // 0 = none
};

struct Region
{
    Header header;
    MemberSlot members[numMemberSlots];
    HostSlot hosts[numHostSlots];
};

static_assert (std::atomic<std::uint32_t>::is_always_lock_free);
static_assert (std::atomic<juce::uint64>::is_always_lock_free);
static_assert (std::atomic<juce::int64>::is_always_lock_free);
static_assert (std::atomic<std::int32_t>::is_always_lock_free);
static_assert (std::atomic<float>::is_always_lock_free);
static_assert (std::is_standard_layout_v<Region>);

static_assert (sizeof (Text) == 100 && offsetof (Text, words) == 4);

static_assert (sizeof (Header) == 40);
static_assert (offsetof (Header, magic) == 0);
static_assert (offsetof (Header, version) == 4);
static_assert (offsetof (Header, leaderHeartbeat) == 8);
static_assert (offsetof (Header, armToken) == 16);
static_assert (offsetof (Header, linkState) == 24);
static_assert (offsetof (Header, nextCaptureId) == 32);

static_assert (sizeof (MemberSlot) == 384);
static_assert (offsetof (MemberSlot, memberId) == 0);
static_assert (offsetof (MemberSlot, heartbeat) == 8);
static_assert (offsetof (MemberSlot, meterPeak) == 16);
static_assert (offsetof (MemberSlot, trackColour) == 24);
static_assert (offsetof (MemberSlot, included) == 28);
static_assert (offsetof (MemberSlot, trackName) == 32);
static_assert (offsetof (MemberSlot, stemName) == 132);
static_assert (offsetof (MemberSlot, includeRequestCount) == 232);
static_assert (offsetof (MemberSlot, includeRequestValue) == 236);
static_assert (offsetof (MemberSlot, renameRequestCount) == 240);
static_assert (offsetof (MemberSlot, renameRequestText) == 244);
static_assert (offsetof (MemberSlot, captureId) == 344);
static_assert (offsetof (MemberSlot, captureStatus) == 352);
static_assert (offsetof (MemberSlot, timelineStartSamples) == 360);
static_assert (offsetof (MemberSlot, samples) == 368);
static_assert (offsetof (MemberSlot, sampleRate) == 376);

static_assert (sizeof (HostSlot) == 32);
static_assert (offsetof (HostSlot, hostId) == 0);
static_assert (offsetof (HostSlot, heartbeat) == 8);
static_assert (offsetof (HostSlot, startedAt) == 16);
static_assert (offsetof (HostSlot, linkHash) == 24);

static_assert (offsetof (Region, header) == 0);
static_assert (offsetof (Region, members) == 40);
static_assert (offsetof (Region, hosts) == 49192);
static_assert (sizeof (Region) == regionSize);

// One plug-in's mapping of the link file, shared by all its instances in the process.
struct Shared
{
    Shared() = default;
    ~Shared();

    // Why there is no link, as far as the user can do something about it.
    enum class Problem
    {
        none,
        noRoom,          // the link folder's file system is full
        foreignFolder,   // the link folder belongs to another user
        unusable,        // the folder or file can't be used (planted, open to others, another layout)
    };

    Region* base = nullptr;   // null = no link
    int fd = -1;              // -1 = none
    Problem problem = Problem::none;
    juce::File file;          // the link file this mapping opened

    // The region, or null without a link or once the file was cut short under the mapping (any
    // process of this user can do that): from then on the mapping holds private zero pages, so no
    // access faults, and the link is gone. Lock-free and allocation-free: the audio thread asks.
    Region* region() const noexcept;

    // The mapping was replaced after the file was cut short.
    bool isCut() const noexcept;

    // A host may install a bus-error handler of its own over the guard's, or save its handler
    // before loading a plug-in and restore it after, and either leaves the mapping unguarded: the
    // guard's handler goes back on top (the one found then gets the bus errors that are not the
    // link's). Checked at each new mapping and on the link's regular ticks, on the message thread.
    void keepGuard() const;

    // What the user is told when there is no link ("Stems can't be recorded: ..."); empty while the
    // link works.
    juce::String problemText() const;

    // The process-wide mapping of this plug-in: reused while any instance holds it, else opened
    // anew. Never null; its `base` is null when the region could not be mapped.
    static std::shared_ptr<Shared> get();

    // Opens a mapping of its own of the link file (what `get` does when nothing is held).
    static std::shared_ptr<Shared> open();

private:
    int guard = -1;   // the bus-error guard of the mapping; -1 = none

    JUCE_DECLARE_NON_COPYABLE (Shared)
};

// The folder of the link files, this user's own: "<XDG_RUNTIME_DIR>/Velmora Link" when the
// variable is set, else "<TMPDIR or /tmp>/Velmora Link-<user id>" (the temporary folder is shared by
// every user of the machine; whoever creates a folder there owns it).
juce::File linkFolder();

// "<link folder>/VelmoraStems-<process id>.link".
juce::File linkFile();

// The link folder, then the other folder link files may lie in: a process that ran with
// XDG_RUNTIME_DIR and one without leave their files in different places. Without the variable the
// other one is where the login's runtime folder usually is ("/run/user/<user id>/Velmora Link").
juce::Array<juce::File> linkFolderCandidates();

// Deletes the link files of processes that no longer run and that nobody holds, in every candidate
// folder that is this user's own. Returns how many went.
int removeStaleLinkFiles();

// The captures folder / "Stems <id in lower-case hexadecimal>"; not created here.
juce::File stemsFolder (juce::uint64 id);

// The text, or the empty string when it can't be read consistently in 16 attempts. Bytes that are
// not well-formed UTF-8 (a region that any instance of any version may have written) read as empty.
juce::String readText (const Text& text);

// The text, or nothing when it can't be read consistently in 16 attempts; ill-formed bytes give the
// empty string, as in readText.
std::optional<juce::String> tryReadText (const Text& text);

// Stores the longest prefix of whole UTF-8 characters that fits in 95 bytes. One writer per Text.
void writeText (Text& text, const juce::String& value);

// Wall-clock milliseconds since 1970: seconds × 1,000 + microseconds ÷ 1,000.
juce::int64 nowMs();

// Tests pin the link's clock to a fixed time; 0 gives the wall clock back.
void pinClock (juce::int64 ms);

// The heartbeat is at most 4,999 ms old. Any 64-bit value may stand in the region: the test never
// overflows, and a heartbeat more than 4,999 ms in the future (a garbled word, which would otherwise
// stay live for ever) is not recent either.
inline bool isRecent (juce::int64 heartbeat, juce::int64 now) noexcept
{
    return heartbeat >= now - liveMs && heartbeat <= now + liveMs;
}

// Live: the id is set and the heartbeat is recent.
inline bool isLive (juce::uint64 id, juce::int64 heartbeat, juce::int64 now) noexcept
{
    return id != 0 && isRecent (heartbeat, now);
}

// A fresh random id with the lowest bit set (never 0).
juce::uint64 randomId();
} // namespace StemsLink
