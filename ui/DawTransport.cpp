/*
 * Turns a position in seconds into a 13-byte MMC message, sends it through a virtual MIDI output,
 * and returns text for the user. The seek overloads narrow down to the static one: the first finds
 * the host, the second opens the output if the host can take the message, and the last builds and
 * sends. The message and host rules are static and touch no device.
 */
#include "ui/DawTransport.h"

#include <cmath>

DawTransport::DawTransport()
    : DawTransport ([] { return juce::MidiOutput::createNewDevice (outputName); })
{
}

DawTransport::DawTransport (Opener openOutput) : open (std::move (openOutput))
{
}

juce::MidiOutput* DawTransport::getOutput()
{
    if (! tried)
    {
        // Set before opening, because a null output alone could not tell a failed attempt from one
        // not yet made.
        tried = true;
        output = open();
    }

    return output.get();
}

DawTransport::~DawTransport() = default;

DawTransport::HostKind DawTransport::currentHost()
{
    return hostKindOf (juce::PluginHostType().type,
                       juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFullPathName());
}

DawTransport::HostKind DawTransport::hostKindOf (juce::PluginHostType::HostType type, const juce::String& hostApplicationPath)
{
    using T = juce::PluginHostType;

    switch (type)
    {
        case T::AbletonLive6: case T::AbletonLive7: case T::AbletonLive8: case T::AbletonLive9:
        case T::AbletonLive10: case T::AbletonLive11: case T::AbletonLiveGeneric:
            return HostKind::noMmc;
        default:
            break;
    }

    if (hostApplicationPath.containsIgnoreCase ("LUNA"))
        return HostKind::noMmc;

    return type == T::AppleLogic ? HostKind::logic : HostKind::other;
}

DawTransport::Locate DawTransport::locateMessage (double seconds, HostKind host)
{
    constexpr double lastSecond = 24.0 * 3600.0 - 1.0;

    auto t = seconds + (host == HostKind::logic ? 3600.0 : 0.0);

    if (! (t > 0.0))   // negative, and not a number
        t = 0.0;

    int whole = 0, frames = 0;

    // Checked before the casts below, since a huge or infinite value would not fit an int.
    if (t >= lastSecond + 1.0)
    {
        // Past the hours field: the last frame it can say.
        whole = (int) lastSecond;
        frames = 24;
    }
    else
    {
        whole = (int) t;
        frames = juce::jmin (24, (int) ((t - whole) * 25.0));
    }

    // For example, 3725.5 s gives whole 3725 and frames 12, so 01:02:05:12; with the Logic offset
    // it is 02:02:05:12.
    const auto hours = (juce::uint8) (whole / 3600);
    const auto minutes = (juce::uint8) ((whole / 60) % 60);
    const auto secs = (juce::uint8) (whole % 60);

    // The 0x06 after 0x44 counts the bytes that follow it up to 0xf7. 0x20 marks 25 fps in the
    // hours byte, so hour 1 is sent as 0x21.
    return { 0xf0, 0x7f, 0x7f, 0x06, 0x44, 0x06, 0x01, (juce::uint8) (hours | 0x20), minutes, secs,
             (juce::uint8) frames, 0x00, 0xf7 };
}

juce::String DawTransport::seek (double seconds, const juce::String& label, HostKind host, const Send& send)
{
    // Tested before the sender, which is also empty for these hosts, so they get their own hint.
    if (host == HostKind::noMmc)
        return "MMC unavailable";

    if (! send)
        return "Your DAW can't be moved from here";

    const auto bytes = locateMessage (seconds, host);
    send (juce::MidiMessage (bytes.data(), (int) bytes.size()));
    return "Sent " + label + " to your DAW";
}

juce::String DawTransport::seek (double seconds, const juce::String& label)
{
    return seek (seconds, label, currentHost());
}

juce::String DawTransport::seek (double seconds, const juce::String& label, HostKind host)
{
    Send send;

    // The raw pointer is enough: send is used only within this call, while the member still owns
    // the output.
    if (host != HostKind::noMmc)
        if (auto* out = getOutput())
            send = [out] (const juce::MidiMessage& message) { out->sendMessageNow (message); };

    return seek (seconds, label, host, send);
}
