#pragma once

#include "cloud/Model.h"
#include "cloud/Uploader.h"
#include "engine/BounceController.h"
#include "engine/CaptureEngine.h"
#include "engine/PreviewPlayer.h"
#include "engine/StemsLinkHost.h"
#include "engine/WorkerThreads.h"
#include "ui/LevelMeter.h"
#include "ui/SwitchButton.h"
#include "ui/bounce/ArmButton.h"
#include "ui/bounce/ResultView.h"
#include "ui/bounce/ReviewView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

// The bounce flow on the editor's track screen: arms and stops captures, shows the recording, lets
// the user review, preview, send or discard the take or save its stems, and follows the upload to
// its result. It owns no engine: it drives the processor's capture engine, preview player, uploader,
// link host and bounce controller through their operations and reads their state at every tick, so
// a new panel (a window closed and opened again) shows what the engines are doing. Message thread
// only: its ticks touch neither the disk nor the network. The file work it asks for runs on threads
// of the processor's `workers` (a stems save, the take's report, the size of the stems' zip), which
// share with it nothing but a save's progress and cancel flag and post their results back; the
// processor stops and waits for them before it goes, so a window closed meanwhile changes nothing.
class BouncePanel : public juce::Component, public juce::Timer
{
public:
    // Where the editor sends to: the linked track's seven strings, then the title a new track
    // would be created with.
    struct Target
    {
        juce::String artistId, projectId, trackId, artistName, projectName, trackTitle, coverUrl, newTrackTitle;
    };

    BouncePanel (CaptureEngine& engine, PreviewPlayer& player, Uploader& uploader, StemsLink::Host& host,
                 std::atomic<bool>& autoSend, BounceController& controller, WorkerThreads& workers);
    ~BouncePanel() override;

    // Called at the end of every state change, and once per upload when its version is finalized.
    std::function<void (Model::BounceState)> onStateChanged;
    std::function<void (int versionNumber, const juce::String& trackId)> onVersionUploaded;

    // The only way the state changes (the editor asks for idle on sign-out and link changes).
    void setState (Model::BounceState newState);
    Model::BounceState getState() const { return state; }

    // Written by the editor whenever its track changes; the panel itself reads only nextVersion.
    bool forApproval = false;
    Target target;
    int nextVersion = 1;   // 0 while the track's version count is not known
    int orderIndex = 0;

    // "Save Stems": asks for a folder, then saves into it.
    void chooseStemsFolder();
    // Saves the take's stems into a new folder inside `folder` on a worker thread (review only).
    void saveStems (const juce::File& folder);
    // Where the folder chooser opens: the folder chosen last by any panel of the process while it
    // exists, else the Desktop, else the home folder.
    static juce::File stemsFolderToOpen();

    // The size of the take's stems as a zip, once worked out (count 0 until then).
    StemsPackager::Plan getStemsPlan() const { return { plannedCount, plannedBytes }; }

    // How the panel's worker threads are started (a stems save, the take's report; false when one
    // could not be) and how a saved folder is shown; tests replace them.
    std::function<bool (std::function<void()>)> launchWorker;
    std::function<bool (const juce::File&)> revealFolder;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // Children, read by the editor's tests and the snapshots.
    SwitchButton autoSwitch;
    juce::Label autoLabel;
    ArmButton armButton;
    juce::Label title, subtitle;
    LevelMeter meter;
    ReviewView review;
    ResultView result;
    juce::Rectangle<float> recordingDot;

private:
    // Actions of the controls.
    void autoSwitchClicked();
    void armClicked();
    void previewClicked (bool play);
    void discardClicked();
    void sendClicked (const juce::String& notes);
    void primaryClicked();
    void secondaryClicked();

    // State entries and ticks.
    void enterIdle (Model::BounceState previous);
    void enterReview();
    void tickWhileCapturing();
    void tickInReview();
    void tickWhileUploading();
    void leaveForUpload();
    void failCapture();
    void stopPreview();
    void cancelSave();
    void discardStems();
    void writeMasterReport (const CaptureEngine::Result& take);

    // Texts.
    void showIdleTexts();
    void showArmedTexts();
    void showRecordingTexts();
    void showVersion();
    void showTakeFacts (const CaptureEngine::Result& take);
    void followStems();
    void planStems (const juce::String& key);
    juce::String stemsLine (const BounceController::StemsStatus& status);
    void showUploadStage();
    void showDoneTexts();
    void showFailedTexts();
    void feedMeter();
    juce::String versionText() const;
    bool uploadInFlight() const;
    bool noticeIsRecent() const;

    void saveEnded (const StemsPackager::Output& output);
    void showSaveMessage (const juce::String& text);

    CaptureEngine& engine;
    PreviewPlayer& player;
    Uploader& uploader;
    StemsLink::Host& host;
    std::atomic<bool>& autoSend;
    BounceController& controller;
    WorkerThreads& workers;

    bool previewPlaying = false;
    bool uploadNotified = false;
    int lastShownStage = 0;
    juce::String stemsKey;
    int plannedCount = 0;
    juce::int64 plannedBytes = 0;
    std::unique_ptr<juce::FileChooser> chooser;
    bool saving = false;
    juce::File saveAfterTrim;   // a save asked for while the take's start was being cut
    int sendsBeforeTrimEnd = -1;   // the controller's sends when a send waited for the cut; -1 none
    std::shared_ptr<std::atomic<double>> saveProgress;
    std::shared_ptr<std::atomic<bool>> saveCancelled;
    juce::String saveMessage;
    juce::uint32 saveMessageUntil = 0;
    Model::BounceState state = Model::BounceState::idle;
    float displayLevels[2] = { 0.0f, 0.0f };

    // The take the review shows, to notice a trim of its start (the file and its length change).
    int shownTake = 0;
    juce::int64 shownSamples = -1;

    JUCE_DECLARE_NON_COPYABLE (BouncePanel)
};
