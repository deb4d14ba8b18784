#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>

// The process-wide virtual MIDI output named after the plug-in, through which a click on a comment's
// timecode asks the DAW to move its playhead (a MIDI Machine Control Locate). Every open Bounce
// window holds it through a juce::SharedResourcePointer; the output is made by the first seek that
// needs it (tried once), so a window that never seeks, or the plug-in loaded only to be described,
// never touches the system's MIDI service. The last window to close removes the output from the
// system's MIDI sources. Message thread only.
class DawTransport
{
public:
    using Opener = std::function<std::unique_ptr<juce::MidiOutput>()>;

    // The output "Velmora Bounce" through the framework's virtual MIDI device, when first needed.
    DawTransport();
    // The same with another way to make the output (tests count the attempts).
    explicit DawTransport (Opener openOutput);
    ~DawTransport();

    // What the host means for the Locate message.
    enum class HostKind
    {
        other,   // sent as it is
        logic,   // one hour added to the position
        noMmc    // Ableton Live, or an application path holding "LUNA": nothing is sent
    };

    // The kind of the host this process runs in.
    static HostKind currentHost();
    static HostKind hostKindOf (juce::PluginHostType::HostType type, const juce::String& hostApplicationPath);

    using Locate = std::array<juce::uint8, 13>;

    // The MMC Locate (target) message for a position in seconds, at 25 frames per second. Negative
    // positions are sent as 0; positions of 24 hours or more (after the host's offset) as the last
    // frame of 23:59:59, since the hours field holds 0 to 23. Frames are truncated.
    static Locate locateMessage (double seconds, HostKind host);

    // Sends one message; empty when there is no output.
    using Send = std::function<void (const juce::MidiMessage&)>;

    // The seek to a comment's timecode: sends the Locate through `send` unless the host can't take it
    // or there is no output, and returns the hint that tells the user what happened.
    static juce::String seek (double seconds, const juce::String& label, HostKind host, const Send& send);

    // The same through this process's output and host; the output is made here the first time a
    // host that takes the message asks for it.
    juce::String seek (double seconds, const juce::String& label);
    juce::String seek (double seconds, const juce::String& label, HostKind host);

    // The output, made at the first call (and only tried then). Null when it could not be made (no
    // MIDI service, as on machines without an ALSA sequencer).
    juce::MidiOutput* getOutput();

    // Whether making the output was tried yet.
    bool outputTried() const { return tried; }

    static constexpr const char* outputName = "Velmora Bounce";

private:
    Opener open;
    std::unique_ptr<juce::MidiOutput> output;
    bool tried = false;

    JUCE_DECLARE_NON_COPYABLE (DawTransport)
};
