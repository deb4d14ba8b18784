#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>

// Plays a finished take in place of the plug-in's output, so the user can listen before sending.
// Driven from the message thread; render runs on the audio thread.
class PreviewPlayer
{
public:
    PreviewPlayer();
    ~PreviewPlayer();

    void load (const juce::File& take);
    void play();
    void pause();
    void unload();
    bool atEnd() const;
    // A take is loaded (a file no reader opens leaves the player without one).
    bool hasSource() const { return readerSource != nullptr; }

    void prepare (int samplesPerBlock, double sampleRate);
    void release();

    // Audio thread: while playing, replaces the whole block with the take.
    void render (juce::AudioBuffer<float>& buffer) noexcept;

    std::atomic<bool> playing { false };

private:
    juce::AudioFormatManager formatManager;
    juce::TimeSliceThread readThread { "Velmora preview" };
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    juce::AudioTransportSource transport;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PreviewPlayer)
};
