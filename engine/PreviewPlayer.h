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

    // Waits up to timeoutMs until the read-ahead holds the next numSamples samples of the take;
    // false when it does not (or nothing is loaded). For callers that pull audio faster than real
    // time (a test host): from a thread that is not rendering at the same moment.
    bool waitForReadAhead (int numSamples, int timeoutMs);

    std::atomic<bool> playing { false };

private:
    juce::AudioFormatManager formatManager;
    juce::TimeSliceThread readThread { "Velmora preview" };
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    // The read-ahead buffer between the take and the transport (the transport's own, made here so
    // that its fill level can be waited on).
    std::unique_ptr<juce::BufferingAudioSource> readAhead;
    juce::AudioTransportSource transport;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PreviewPlayer)
};
