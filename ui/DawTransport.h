#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

// Placeholder of the process-wide virtual MIDI output of the Bounce windows: holds no output yet,
// so a seek reports that the DAW can't be moved. Replaced by the real one.
class DawTransport
{
public:
    DawTransport();
    ~DawTransport();

    std::unique_ptr<juce::MidiOutput> output;

private:
    JUCE_DECLARE_NON_COPYABLE (DawTransport)
};
