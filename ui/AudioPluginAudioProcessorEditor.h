#pragma once

#include "cloud/AccountSession.h"
#include "cloud/Model.h"
#include "cloud/UpdateCheck.h"
#include "ui/DawTransport.h"
#include "ui/HeaderBar.h"
#include "ui/LoginView.h"
#include "ui/NewProjectView.h"
#include "ui/ProjectPickerView.h"
#include "ui/StorageFooter.h"
#include "ui/TrackCard.h"
#include "ui/TrackPickerView.h"
#include "ui/UpdateRequiredView.h"
#include "ui/VelmoraLookAndFeel.h"
#include "ui/bounce/BouncePanel.h"
#include "ui/bounce/SidePanel.h"

#include <juce_audio_processors/juce_audio_processors.h>

class AudioPluginAudioProcessor;

// The Bounce plug-in's window. It owns only views: every screen is built once here and afterwards
// shown and hidden; it decides the navigation between them, lays them out, wires their callbacks
// and reaches the engines, the cloud client and the stored session through its processor, so
// closing the window (or opening a second one) loses nothing but what a view shows. Message thread
// only; every reply it asks for holds a weak reference to it and is dropped once it is gone, or once
// the sign-in or the link it was asked for has changed.
class AudioPluginAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    enum class Screen
    {
        login = 0,
        projects = 1,
        newProject = 2,
        tracks = 3,
        currentTrack = 4
    };

    static constexpr int minWidth = 720, minHeight = 480, maxWidth = 1600, maxHeight = 1100;

    explicit AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& processor);
    ~AudioPluginAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void showScreen (Screen s);
    Screen getScreen() const { return screen; }

    // The account, the linked track and the update notices.
    void signIn (const AccountSession& newSession);
    void signOut();
    void loadAccount (bool resetTier);
    void showHome();
    void showCurrentTrack();
    void refreshLinkedProject();
    void linkTrack (const Model::Project& newProject, int index, const juce::Image& cover);
    void removeLink();
    void applyUpdateInfo (const UpdateCheck::Info& info);

    // A comment's timecode was clicked: move the DAW's playhead there (MIDI Machine Control).
    void seek (double seconds, const juce::String& label);

    // The text the window shows after the service ended the session while automatic sending was on.
    static constexpr const char* signedOutWhileSendingText =
        "Velmora signed you out: your exports are no longer sent until you sign in again.";
    // The sign-in screen's text while the keyring has not yet said whether a sign-in is stored
    // (UTF-8: it ends with an ellipsis).
    static constexpr const char* checkingSignInText = "Checking your sign-in\u2026";

    AudioPluginAudioProcessor& audioProcessor;
    juce::SharedResourcePointer<VelmoraLookAndFeel> sharedLook;
    Model::Account account;
    Model::Project project;
    int trackIndex = 0;
    Model::BounceState bounceState = Model::BounceState::idle;

private:
    Screen screen = Screen::login;

public:
    HeaderBar header;
    TrackCard trackCard;
    BouncePanel bouncePanel;
    SidePanel sidePanel;
    StorageFooter footer;
    juce::SharedResourcePointer<DawTransport> dawTransport;
    LoginView loginView;
    ProjectPickerView projectPicker;
    NewProjectView newProjectForm;
    TrackPickerView trackPicker;
    juce::Label signedOutNotice, storeNotice, checkingSignIn;
    UpdateRequiredView updateRequired;
    // Shows the tooltips of the window's controls (the update button's), inside the window.
    juce::TooltipWindow tooltipWindow { this };

private:
    void bounceStateChanged (Model::BounceState state);
    void versionUploaded (int versionNumber, const juce::String& trackId);
    void sessionLost();
    void forgetSession();
    void restoreStoredSession();
    void endSession();
    void showStoreNotice();
    void updateSidePanel();

    // Replies check these against the values they started with: a reply about an earlier sign-in
    // or an earlier link is dropped.
    int sessionGeneration = 0;
    int linkGeneration = 0;
    int newProjectSession = 0;   // the session generation the new-project form was opened in

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessorEditor)
};
