#pragma once

#include "cloud/AccountSession.h"
#include "cloud/Model.h"
#include "cloud/NetworkPool.h"
#include "cloud/SessionStore.h"
#include "cloud/UpdateCheck.h"
#include "cloud/Uploader.h"
#include "cloud/VelmoraClient.h"
#include "engine/BounceController.h"
#include "engine/CaptureEngine.h"
#include "engine/PreviewPlayer.h"
#include "engine/StemsLinkHost.h"
#include "engine/WorkerThreads.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

// The Bounce plug-in's processor: owns every engine of the plug-in for its whole life, records what
// the DAW renders and passes the audio through (or the preview, while it plays).
class AudioPluginAudioProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    AudioPluginAudioProcessor();
    ~AudioPluginAudioProcessor() override;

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
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    Model::LinkedTrack getLinkedTrack() const;
    void setLinkedTrack (const Model::LinkedTrack& link);

    // The 64-bit hash of a link's key ("artist/project/track" or "artist/project/new:title").
    static juce::uint64 linkHashOf (const Model::LinkedTrack& link);

    // The host's description for the export log: "<host> (<application>) <wrapper>".
    static juce::String describeHost (juce::AudioProcessor::WrapperType wrapper);

    // Deletes stems folders, then takes, of the captures folder last modified before the limit.
    static void cleanUpCaptures (juce::int64 limitMs);

    AccountSession session;
    // The stored session. Its notice (hasNotice, noticeText, noticeShown, onNotice) tells the
    // editor that a sign-in could not be stored (once) or the stored one could not be read.
    SessionStore sessionStore;
    // Two threads "Velmora network"; stopped and joined by the destructor, never killed.
    NetworkPool networkPool;
    VelmoraClient client { session, sessionStore, networkPool };
    CaptureEngine capture { 10.0 };
    PreviewPlayer preview;
    Uploader uploader { client, networkPool };
    UpdateCheck updateCheck { networkPool };
    StemsLink::Host stemsHost;
    std::function<void()> onSignedOut;
    // The service ended the session while automatic sending was on; cleared by the next sign-in.
    // The window tells the user that exports wait for a new sign-in. Message thread only.
    bool signedOutWhileSending = false;
    std::atomic<int> editorWidth { 760 }, editorHeight { 600 };
    std::atomic<bool> autoSend { false };
    // The file jobs of the windows and the controller (stems saves, take reports, sizes of stems
    // zips, cuts of a take's start): stopped and waited for by the destructor, so none runs on after
    // the plug-in is gone.
    WorkerThreads workers;
    BounceController controller { capture, uploader, stemsHost, client, session, autoSend, workers };

    // The state's flag rule: the integer value is not 0, or the trimmed text is "true" or "yes".
    static bool flagOf (const juce::String& text);

private:
    void timerCallback() override;
    void sessionLost();
    void relinkAfterUpload();
    void restoreOnMessageThread (const Model::LinkedTrack& link, bool forApproval);

    Model::LinkedTrack linkedTrack;
    juce::CriticalSection linkLock;

public:
    std::atomic<bool> hostBouncing { false };

private:
    std::atomic<bool> offlineFlag { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (AudioPluginAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessor)
};
