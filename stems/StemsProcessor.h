#pragma once

#include "engine/CaptureEngine.h"
#include "stems/StemsLinkMember.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The Stems plug-in's processor: passes its track through unchanged, meters it, keeps the track's
// names and colour, and records the track with its own capture engine into the stems folder of the
// Bounce plug-in's current capture, as its link member's 10 Hz tick decides.
class StemsProcessor : public juce::AudioProcessor, public juce::Timer
{
public:
    StemsProcessor();
    ~StemsProcessor() override;

    // The host's own bounce notification (not a framework call in this version of JUCE).
    void bounceStateChanged (bool isBouncing);

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    void setNonRealtime (bool isNonRealtime) noexcept override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The 10 Hz tick: slot upkeep, following the Bounce plug-in, names, requests.
    void timerCallback() override;

    // Points the capture engine at the right stem file, arms, background-arms or stops it as the
    // link header says, and publishes the recording's status in the member slot.
    void followBounce();

    // The custom stem name, else the track name, else "Stem".
    juce::String getStemName() const;

    // Trimmed; the current track name (or nothing) clears the custom name.
    void setCustomStemName (const juce::String& text);

    std::atomic<int> uiChangeCount { 0 };
    std::atomic<float> editorPeaks[2] { { 0.0f }, { 0.0f } };
    StemsLink::Member member;
    CaptureEngine capture { 3.0 };
    juce::uint64 captureId = 0;          // the capture the member reports under
    juce::uint64 preparedCaptureId = 0;  // the announced capture the engine's target belongs to
    juce::uint64 reportedCaptureId = 0;  // the capture whose report was last written
    // The capture whose stem file the engine records into: its armed, running or finished take
    // belongs to this capture and to no other.
    juce::uint64 targetCaptureId = 0;
    // The member slot whose file name ("slot-<n>.wav") that take has: the take moves with the member
    // when it has to claim another slot.
    int targetSlot = -1;
    juce::CriticalSection trackLock;
    juce::String trackName;
    juce::String customStemName;
    juce::uint32 trackColour = 0;
    std::atomic<bool> included { true };
    std::atomic<bool> hostBouncing { false };
    // The block size of the last prepare: the host may prepare on its own thread while the report is
    // written on the message thread.
    std::atomic<int> preparedBlockSize { 0 };

private:
    int linkedEngineState() const;
    void armForTake (juce::uint64 armToken, int engineState);
    void prepareForExport (juce::uint64 announcedId, juce::uint64 armToken);
    void runWatchdog (bool bouncePresent);
    void reportCapture();
    void writeReport (const CaptureEngine::Result& result);
    void publishNames();
    void applyRequests();
    void targetEngine (juce::uint64 id);
    void followSlotMove();
    void markStateChanged();

    std::atomic<bool> offlineFlag { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StemsProcessor)
};
