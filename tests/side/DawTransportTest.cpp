/*
 * Checks how a position in seconds becomes a 13-byte MMC locate message, which hosts are sent one,
 * and which hint a seek returns. One table of positions feeds two tests: the first compares bytes
 * with a message built by hand, the second has Python's mido decode them, so it needs
 * /usr/bin/python3 with mido. The later tests use the static functions with a lambda that collects
 * what is sent, then whole transports with their MIDI output.
 */
#include "support/Isolation.h"
#include "ui/DawTransport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Kind = DawTransport::HostKind;

namespace
{
struct LocateCase
{
    double seconds;
    Kind host;
    // The fields as sent, after the host's hour offset, the clamp to one day and the cut to whole
    // frames. 3599.99 s has 0.99 * 25 = 24.75 frames, which gives 24. Logic's hour is added before
    // the clamp at zero: -3599 + 3600 leaves 1 second, where clamping first would give 1:00:00.
    int hours, minutes, secs, frames;
};

// The Part's examples and the edges: the hour-offset host, 59:59, truncated frames that never reach
// 25, negative positions, 24 hours and more.
const LocateCase locateCases[] = {
    { 83.0, Kind::other, 0, 1, 23, 0 },
    { 83.0, Kind::logic, 1, 1, 23, 0 },
    { 3599.0, Kind::other, 0, 59, 59, 0 },
    { 3599.99, Kind::other, 0, 59, 59, 24 },
    { 83.5, Kind::other, 0, 1, 23, 12 },
    { 83.039, Kind::other, 0, 1, 23, 0 },
    { 3723.0, Kind::other, 1, 2, 3, 0 },
    { -5.0, Kind::other, 0, 0, 0, 0 },
    { -3599.0, Kind::logic, 0, 0, 1, 0 },
    { 86399.0, Kind::other, 23, 59, 59, 0 },
    { 86399.999, Kind::other, 23, 59, 59, 24 },
    { 86400.0, Kind::other, 23, 59, 59, 24 },
    { 82800.0, Kind::logic, 23, 59, 59, 24 },
    { 82799.5, Kind::logic, 23, 59, 59, 12 },
    { 1.0e12, Kind::other, 23, 59, 59, 24 },
    { std::numeric_limits<double>::infinity(), Kind::other, 23, 59, 59, 24 },
    { std::numeric_limits<double>::quiet_NaN(), Kind::other, 0, 0, 0, 0 },
    { 83.0, Kind::noMmc, 0, 1, 23, 0 },
};

juce::String hex (const DawTransport::Locate& bytes)
{
    return juce::String::toHexString (bytes.data(), (int) bytes.size(), 1).toUpperCase();
}
} // namespace

TEST (DawTransport, LocateMessagesByteForByte)
{
    EXPECT_EQ (hex (DawTransport::locateMessage (83.0, Kind::other)), "F0 7F 7F 06 44 06 01 20 01 17 00 00 F7");
    // Only the hour byte differs from the message above: 0x20 carries the frame rate, and the hour
    // offset makes it 0x21. 83 s is 1 min 23 s, hence 01 17 in hex.
    EXPECT_EQ (hex (DawTransport::locateMessage (83.0, Kind::logic)), "F0 7F 7F 06 44 06 01 21 01 17 00 00 F7");
    EXPECT_EQ (hex (DawTransport::locateMessage (3599.99, Kind::other)), "F0 7F 7F 06 44 06 01 20 3B 3B 18 00 F7");
    // Past the end of the day it stops at the last frame, 23:59:59:24: 0x20 | 23 is 0x37, then 3B
    // 3B 18.
    EXPECT_EQ (hex (DawTransport::locateMessage (1.0e9, Kind::other)), "F0 7F 7F 06 44 06 01 37 3B 3B 18 00 F7");

    for (auto& c : locateCases)
    {
        const auto bytes = DawTransport::locateMessage (c.seconds, c.host);
        // Rate code 1 sits in bits 5 and 6 and the hour in the five bits below, so the OR can't
        // mix them for hours up to 23.
        const DawTransport::Locate expected { 0xf0, 0x7f, 0x7f, 0x06, 0x44, 0x06, 0x01, (juce::uint8) (0x20 | c.hours),
                                              (juce::uint8) c.minutes, (juce::uint8) c.secs, (juce::uint8) c.frames,
                                              0x00, 0xf7 };
        EXPECT_EQ (hex (bytes), hex (expected)) << c.seconds;
    }
}

// Python's mido reads every message as one System Exclusive message: a universal real-time MMC
// LOCATE TARGET with 25 frames per second and the same time fields.
class DawTransportFiles : public IsolatedTest
{
};

TEST_F (DawTransportFiles, MidoReadsTheSameLocate)
{
    const juce::File python ("/usr/bin/python3");
    ASSERT_TRUE (python.existsAsFile());

    juce::StringArray lines;
    for (auto& c : locateCases)
        lines.add (hex (DawTransport::locateMessage (c.seconds, c.host)).removeCharacters (" "));

    auto file = root.getChildFile ("locate.txt");
    // Written without a byte order mark, which would end up in the first line and make
    // bytes.fromhex refuse it.
    ASSERT_TRUE (file.replaceWithText (lines.joinIntoString ("\n"), false, false, "\n"));

    // mido's data leaves out the F0 and F7, so d[0] is the first 7F, d[4] the byte count and d[6]
    // the hour byte with the rate above it. Of 13 bytes 11 remain, which is 5 + 6 as the header
    // check asks.
    const char* script = R"(
import json, sys
import mido
out = []
for line in open(sys.argv[1]).read().split():
    m = mido.Message.from_bytes(list(bytes.fromhex(line)))
    d = list(m.data)
    # universal real-time, all devices, MMC command, LOCATE, byte count, TARGET
    header = d[:6] == [0x7f, 0x7f, 0x06, 0x44, 0x06, 0x01] and len(d) == 5 + d[4]
    out.append({"type": m.type, "header": header, "count": d[4], "rate": (d[6] >> 5) & 3,
                "h": d[6] & 0x1f, "m": d[7], "s": d[8], "f": d[9], "sf": d[10], "raw": m.hex()})
print(json.dumps(out))
)";

    const auto result = TestSupport::run ({ python.getFullPathName(), "-c", script, file.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto parsed = juce::JSON::parse (result.output);
    ASSERT_TRUE (parsed.isArray()) << result.output;
    ASSERT_EQ (parsed.size(), (int) std::size (locateCases));

    for (int i = 0; i < parsed.size(); ++i)
    {
        const auto& c = locateCases[i];
        const auto& m = parsed[i];
        EXPECT_EQ (m["type"].toString(), "sysex") << c.seconds;
        EXPECT_TRUE ((bool) m["header"]) << c.seconds << " " << m["raw"].toString();
        // Six bytes follow the count: the target byte, then hours, minutes, seconds, frames and
        // sub-frames.
        EXPECT_EQ ((int) m["count"], 6);
        EXPECT_EQ ((int) m["rate"], 1) << "25 frames per second";
        EXPECT_EQ ((int) m["h"], c.hours) << c.seconds;
        EXPECT_EQ ((int) m["m"], c.minutes) << c.seconds;
        EXPECT_EQ ((int) m["s"], c.secs) << c.seconds;
        EXPECT_EQ ((int) m["f"], c.frames) << c.seconds;
        EXPECT_EQ ((int) m["sf"], 0);
    }
}

// The host type settles Live even with an empty path, while the path finds LUNA in mixed case too
// and overrides the Logic type. An unknown host with an empty path counts as one that takes MMC.
TEST (DawTransport, HostKinds)
{
    using T = juce::PluginHostType;

    struct Case
    {
        T::HostType type;
        const char* path;
        Kind kind;
    };

    const Case cases[] = {
        { T::AbletonLive6, "/opt/live/Live", Kind::noMmc },
        { T::AbletonLive11, "", Kind::noMmc },
        { T::AbletonLiveGeneric, "", Kind::noMmc },
        { T::AppleLogic, "/Applications/Logic Pro X.app", Kind::logic },
        { T::AppleLogic, "/Applications/LUNA.app", Kind::noMmc },
        { T::UnknownHost, "/Applications/LUNA.app/Contents/MacOS/LUNA", Kind::noMmc },
        { T::UnknownHost, "/opt/luna/bin/luna", Kind::noMmc },
        { T::UnknownHost, "/usr/bin/LuNa-host", Kind::noMmc },
        { T::Reaper, "/usr/bin/reaper", Kind::other },
        { T::UnknownHost, "", Kind::other },
    };

    for (auto& c : cases)
        EXPECT_EQ (DawTransport::hostKindOf (c.type, c.path), c.kind) << c.path;
}

TEST (DawTransport, SeekHintsAndWhatIsSent)
{
    std::vector<juce::MidiMessage> sent;
    DawTransport::Send send = [&sent] (const juce::MidiMessage& m) { sent.push_back (m); };

    EXPECT_EQ (DawTransport::seek (83.0, "1:23", Kind::noMmc, send), "MMC unavailable");
    EXPECT_TRUE (sent.empty()) << "never sent to Live, even with an output";

    // An empty function stands for a transport without an output; the host would take MMC, so the
    // hint differs from Live's.
    EXPECT_EQ (DawTransport::seek (83.0, "1:23", Kind::other, {}), "Your DAW can't be moved from here");

    EXPECT_EQ (DawTransport::seek (83.0, "1:23", Kind::logic, send), "Sent 1:23 to your DAW");
    // Just one message after the seeks above: the refused one that had a usable send didn't call
    // it.
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_TRUE (sent[0].isSysEx());
    EXPECT_EQ (sent[0].getRawDataSize(), 13);
    const auto expected = DawTransport::locateMessage (83.0, Kind::logic);
    EXPECT_EQ (std::memcmp (sent[0].getRawData(), expected.data(), 13), 0);
}

// Where the machine has no ALSA sequencer the virtual output can't be made: the seek says so and
// nothing crashes. Every window shares the one transport.
TEST (DawTransport, SharedOutputOrTheHintWithoutOne)
{
    juce::SharedResourcePointer<DawTransport> first;
    juce::SharedResourcePointer<DawTransport> second;
    EXPECT_EQ (&first.get(), &second.get());

    if (! juce::File ("/dev/snd/seq").exists())
    {
        EXPECT_EQ (first->seek (83.0, "1:23"), "Your DAW can't be moved from here");
        EXPECT_EQ (first->getOutput(), nullptr);
    }
    else if (first->getOutput() != nullptr)
    {
        EXPECT_EQ (first->seek (83.0, "1:23"), "Sent 1:23 to your DAW");
    }
}

// The output is made by the first seek that needs one, and tried only once: nothing before (a
// window that never seeks, a plug-in loaded to be described), nothing for a host that takes no
// message, and no second try after a failure.
TEST (DawTransport, TheOutputIsMadeOnceByTheFirstSeekThatNeedsIt)
{
    int attempts = 0;
    // The factory stands in for opening a MIDI output; it counts its calls and returns null, so
    // each try fails.
    DawTransport transport ([&attempts]
    {
        ++attempts;
        return std::unique_ptr<juce::MidiOutput>();   // as where the machine has no MIDI service
    });

    EXPECT_EQ (attempts, 0);
    EXPECT_FALSE (transport.outputTried());
    // A host without MMC is turned away before the factory is asked.
    EXPECT_EQ (transport.seek (83.0, "1:23", Kind::noMmc), "MMC unavailable");
    EXPECT_EQ (attempts, 0);
    EXPECT_EQ (transport.seek (83.0, "1:23", Kind::other), "Your DAW can't be moved from here");
    EXPECT_EQ (attempts, 1);
    // Another position and host kind make no difference: the failed try is remembered.
    EXPECT_EQ (transport.seek (84.0, "1:24", Kind::logic), "Your DAW can't be moved from here");
    EXPECT_EQ (transport.getOutput(), nullptr);
    EXPECT_EQ (attempts, 1);
    EXPECT_TRUE (transport.outputTried());
}
