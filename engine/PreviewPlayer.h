#pragma once

#include "engine/SampleFifo.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>

// Plays a finished take in place of the plug-in's output, so the user can listen before sending.
// Driven from the message thread; render runs on the audio thread.
//
// The audio thread only ever takes samples from a lock-free read-ahead ring: the transport (with its
// lock, its resampler and its file reads) runs on the reading thread, which keeps the ring full. The
// message thread changes the source or the position only while it holds the reading thread off with
// a lock and the audio thread off with a flag; the audio thread never waits for either of them.
class PreviewPlayer : private juce::TimeSliceClient
{
public:
    PreviewPlayer();
    ~PreviewPlayer() override;

    void load (const juce::File& take);
    void play();
    void pause();
    void unload();
    bool atEnd() const;
    // A take is loaded (a file no reader opens leaves the player without one).
    bool hasSource() const { return readerSource != nullptr; }
    // That file is the take loaded. Whoever rewrites a take in place unloads it first when it is:
    // the reader keeps the layout it opened, and would play the bytes of a new header as audio.
    bool isLoaded (const juce::File& take) const { return hasSource() && loadedFile == take; }

    void prepare (int samplesPerBlock, double sampleRate);
    void release();

    // Audio thread: while playing, replaces the whole block with the take. Never locks or allocates.
    void render (juce::AudioBuffer<float>& buffer) noexcept;

    // Waits up to timeoutMs until the read-ahead holds the next numSamples samples of the take;
    // false when it does not (or nothing is loaded). For callers that pull audio faster than real
    // time (a test host): from a thread that is not rendering at the same moment.
    bool waitForReadAhead (int numSamples, int timeoutMs);

    std::atomic<bool> playing { false };

private:
    // While alive, neither the reading thread nor the audio thread touches the ring or the transport.
    class HeldOff;

    int useTimeSlice() override;
    // The transport to `frame` (at the output rate) and the ring emptied: the next sample heard.
    void seek (juce::int64 frame);

    juce::AudioFormatManager formatManager;
    juce::TimeSliceThread readThread { "Velmora preview" };

    // Guarded by sourceLock (message thread and reading thread; never the audio thread).
    juce::CriticalSection sourceLock;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    juce::File loadedFile;   // message thread only
    juce::AudioTransportSource transport;
    juce::AudioBuffer<float> readBuffer;
    double outputRate = 0.0;
    int blockSize = 0;

    // The read-ahead: the reading thread writes, the audio thread reads.
    SampleFifo readAhead;
    juce::WaitableEvent readAheadGrew;
    // The output frame of the take that the audio thread plays next, and the take's length in
    // output frames.
    std::atomic<juce::int64> position { 0 }, totalLength { 0 };
    std::atomic<bool> loaded { false };
    // The hand-over between the message thread and the audio thread (see HeldOff).
    std::atomic<bool> audioHeldOff { false }, rendering { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PreviewPlayer)
};
