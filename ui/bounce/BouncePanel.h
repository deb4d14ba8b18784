#pragma once

#include "cloud/Model.h"
#include "cloud/Uploader.h"
#include "engine/BounceController.h"
#include "engine/CaptureEngine.h"
#include "engine/PreviewPlayer.h"
#include "engine/StemsLinkHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

// Placeholder of the bounce panel: the editor's interface to it and the part of its state machine
// that the editor's navigation rests on (the state picked up from the uploader and the capture
// engine, the clean-up when the editor asks for idle, the moves its timer makes as captures and
// uploads go on), with no controls or texts of its own yet. Replaced by the real panel.
class BouncePanel : public juce::Component, private juce::Timer
{
public:
    // Where the next version goes: the seven link strings, then the title a new track gets.
    struct Target
    {
        juce::String artistId, projectId, trackId, artistName, projectName, trackTitle, coverUrl, newTrackTitle;
    };

    BouncePanel (CaptureEngine& engine, PreviewPlayer& player, Uploader& uploader, StemsLink::Host& host,
                 std::atomic<bool>& autoSend, BounceController& controller);
    ~BouncePanel() override;

    // The only way the state changes; reported through onStateChanged.
    void setState (Model::BounceState newState);
    Model::BounceState getState() const { return state; }

    void paint (juce::Graphics& g) override;

    std::function<void (Model::BounceState)> onStateChanged;
    std::function<void (int versionNumber, const juce::String& trackId)> onVersionUploaded;

    bool forApproval = false;
    Target target;
    int nextVersion = 1;
    int orderIndex = 0;

private:
    void timerCallback() override;
    void cleanUpForIdle (Model::BounceState previous);
    int engineState() const;
    bool uploadInFlight() const;

    CaptureEngine& engine;
    PreviewPlayer& player;
    Uploader& uploader;
    StemsLink::Host& host;
    std::atomic<bool>& autoSend;
    BounceController& controller;

    Model::BounceState state = Model::BounceState::idle;
    bool uploadNotified = false;

    JUCE_DECLARE_NON_COPYABLE (BouncePanel)
};
