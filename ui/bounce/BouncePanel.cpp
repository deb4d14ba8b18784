/*
 * Runs the bounce screen as a state machine over objects that outlive it: the capture engine, the
 * bounce controller and the uploader. Clicks give those objects commands, while timerCallback()
 * polls them and follows what they do by themselves. Both routes end in setState(), which shows
 * the right views, writes the texts and picks the next polling rate. Slow work runs in jobs that
 * hold copies of their input and return through the message thread with a weak reference, because
 * the window may close before they end.
 */
#include "ui/bounce/BouncePanel.h"
#include "engine/JsonWriter.h"
#include "engine/StemsLinkRegion.h"
#include "engine/StemsPackager.h"
#include "platform/AtomicFile.h"
#include "platform/Launcher.h"
#include "ui/Theme.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <utility>

namespace
{
using State = Model::BounceState;

// Both are spans of the millisecond counter read by now(): how long a notice stays recent, and how
// long the outcome of a save holds the stems line.
constexpr juce::uint32 noticeLifeMs = 59999;
constexpr juce::uint32 saveMessageMs = 6000;

// The folder the user chose last for saved stems, for every panel of the process.
juce::File lastStemsFolder;

juce::uint32 now()
{
    // The counter wraps to 0 after about 49.7 days, so callers must compare differences of two
    // readings, not the readings themselves.
    return juce::Time::getMillisecondCounter();
}

// Minutes and seconds with tenths ("01:05.3"). Rounded to tenths first, so 59.96 s reads 01:00.0.
juce::String formatTime (double seconds)
{
    const auto tenths = (juce::int64) std::llround (juce::jmax (0.0, seconds) * 10.0);
    // 65.3 s is 653 tenths: 1 minute and a rest of 5.3, padded to "05.3". There is no hours field,
    // so an hour reads "60:00.0". A negative time has already become 0.
    const auto minutes = tenths / 600;
    const auto rest = (double) (tenths - minutes * 600) / 10.0;
    return juce::String (minutes).paddedLeft ('0', 2) + ":" + juce::String (rest, 1).paddedLeft ('0', 4);
}

// "1 stem", "0 stems", "3 stems".
juce::String count (int n, const juce::String& noun)
{
    return juce::String (n) + " " + noun + (n == 1 ? "" : "s");
}

// "48 kHz, 24-bit", "44.1 kHz, 24-bit".
juce::String formatOf (double sampleRate, int bits)
{
    // 44100 gives "44.1" and 48000 gives "48.0", which loses its ending below.
    auto kHz = juce::String (sampleRate / 1000.0, 1);

    if (kHz.endsWith (".0"))
        kHz = kHz.dropLastCharacters (2);

    return kHz + " kHz, " + juce::String (bits) + "-bit";
}

// "Silence", or the peak in dBFS with one decimal ("-0.3 dBFS", "+1.2 dBFS"), never below -100.
juce::String peakOf (float peak)
{
    if (peak <= 0.0f)
        return "Silence";

    // The test above keeps zero away from the logarithm. A peak of 0.5 reads "-6.0 dBFS", and
    // exactly 1.0 reads "0.0 dBFS" without a plus sign.
    const auto dB = juce::jmax (-100.0, 20.0 * std::log10 ((double) peak));
    return (dB > 0.0 ? "+" : "") + juce::String (dB, 1) + " dBFS";
}

// The host's family, as the idle hint for automatic sending tells it. Read once: the host does
// not change while the plug-in is loaded.
enum class HostFamily
{
    live,
    supported,
    other
};

HostFamily hostFamily()
{
    static const HostFamily family = []
    {
        const juce::PluginHostType type;

        if (type.isAbletonLive())
            return HostFamily::live;

        // LUNA is recognised by the host's path, ignoring case, where the others have a type test.
        if (type.isLogic() || type.isProTools() || type.isBitwigStudio() || type.isReaper() || type.isCubase()
            || type.isNuendo() || type.isStudioOne()
            || juce::PluginHostType::getHostPath().containsIgnoreCase ("LUNA"))
            return HostFamily::supported;

        return HostFamily::other;
    }();

    return family;
}

void setText (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
}

// The first "file" result of a chooser, as a folder; none when the user cancelled.
juce::File folderOf (const juce::Array<juce::URL>& results)
{
    for (auto& url : results)
        if (url.isLocalFile())
            return url.getLocalFile();

    // An empty file is not a directory, so the caller's isDirectory() test turns a cancelled
    // chooser into no action.
    return {};
}
} // namespace

//==============================================================================
BouncePanel::BouncePanel (CaptureEngine& e, PreviewPlayer& p, Uploader& u, StemsLink::Host& h,
                          std::atomic<bool>& a, BounceController& c, WorkerThreads& w)
    : engine (e), player (p), uploader (u), host (h), autoSend (a), controller (c), workers (w)
{
    using namespace Theme::Colours;

    // Both are function members rather than direct calls, so they can be replaced. A false result
    // from launchWorker means that the job didn't start, and each caller here has its own answer
    // to that.
    launchWorker = [this] (std::function<void()> job) { return workers.launch ("Velmora worker", std::move (job)); };
    revealFolder = [] (const juce::File& folder) { return Launcher::revealFolder (folder.getFullPathName().toStdString()); };

    // Set without a notification, so showing the stored choice doesn't count as a click.
    autoSwitch.setToggleState (autoSend.load(), juce::dontSendNotification);
    autoSwitch.setTooltip ("Every export from your DAW goes to Velmora by itself, with its stems");
    setText (autoLabel, "Send every export automatically");
    Theme::style (autoLabel, Theme::Text::secondary, textSecondary, juce::Justification::centredRight);
    Theme::style (title, Theme::Text::heading, textPrimary, juce::Justification::centred);
    Theme::style (subtitle, Theme::Text::secondary, textSecondary, juce::Justification::centredTop);

    autoSwitch.onClick = [this] { autoSwitchClicked(); };
    armButton.onClick = [this] { armClicked(); };
    review.onPreview = [this] (bool play) { previewClicked (play); };
    review.onDiscard = [this] { discardClicked(); };
    review.onSaveStems = [this] { chooseStemsFolder(); };
    review.onSend = [this] (const juce::String&, const juce::String& notes) { sendClicked (notes); };
    result.onPrimary = [this] { primaryClicked(); };
    result.onSecondary = [this] { secondaryClicked(); };

    // The children start hidden; the setState() at the end shows those that belong to the first
    // state.
    for (auto* child : std::initializer_list<juce::Component*> { &armButton, &autoLabel, &autoSwitch, &title,
                                                                 &subtitle, &meter, &review, &result })
        addChildComponent (child);

    // A version finalized before this panel existed was reported by an earlier one.
    uploadNotified = uploader.finalized;

    auto initial = State::idle;

    // The uploader is asked before the engine because a manual upload leaves its take in the
    // engine until it is done. Asked the other way round, a window reopened during such an upload
    // would offer the take for review again.
    if (uploadInFlight())
        initial = State::uploading;
    else if (uploader.stage == Uploader::done)
        initial = State::done;
    else if (uploader.stage == Uploader::failed)
        initial = State::failed;
    else
        switch (engine.state.load())
        {
            case CaptureEngine::armed:     initial = State::armed; break;
            // A speculative capture is one the user didn't ask for, so it shows as idle here and
            // in the timer's tests.
            case CaptureEngine::capturing: initial = engine.speculative.load() ? State::idle : State::recording; break;
            case CaptureEngine::stopping:  initial = State::recording; break;
            case CaptureEngine::finished:  initial = State::review; break;
            default:                       break;
        }

    setState (initial);
}

BouncePanel::~BouncePanel()
{
    // A save still running goes on; its result finds this panel gone.
    stopTimer();
}

//==============================================================================
bool BouncePanel::uploadInFlight() const
{
    // Relies on the order of the uploader's stages: a new stage counts as running just when it is
    // placed between these two.
    return uploader.stage >= Uploader::presigningAudio && uploader.stage <= Uploader::attachingStems;
}

bool BouncePanel::noticeIsRecent() const
{
    // The unsigned subtraction gives the right age even when the counter has wrapped since the
    // notice.
    return controller.notice != BounceController::Notice::none && now() - controller.noticeAt <= noticeLifeMs;
}

juce::String BouncePanel::versionText() const
{
    if (forApproval)
        return "a new version";

    // Zero or less means that the number isn't known yet. The idle title thus reads "Tap to bounce
    // v4" or "Tap to bounce the next version".
    return nextVersion > 0 ? "v" + juce::String (nextVersion) : juce::String ("the next version");
}

//==============================================================================
void BouncePanel::setState (State newState)
{
    // Kept because the clean-up in enterIdle() depends on where the panel comes from. Setting the
    // current state again is allowed and refreshes its texts; the automatic switch does this in
    // idle.
    const auto previous = state;

    // The handled mark set on this path stops stemsLine() from saying that the take is about to be
    // sent automatically.
    if (newState == State::review && previous == State::uploading)
    {
        // A manual upload cancelled: its take comes back for review.
        controller.handled = true;
        state = State::review;
    }
    else
    {
        state = newState;

        // Leaving the review lets go of the preview file and stops a running save before the
        // state's own code below may discard the take.
        if (state != State::review)
        {
            player.unload();
            cancelSave();
        }
    }

    const bool capturing = state == State::idle || state == State::armed || state == State::recording;
    armButton.setVisible (capturing);
    // The automatic row is hidden for members whose versions need approval, whatever the switch
    // says, since automatic sending isn't offered to them.
    autoSwitch.setVisible (capturing && ! forApproval);
    autoLabel.setVisible (capturing && ! forApproval);
    title.setVisible (capturing);
    subtitle.setVisible (capturing);
    meter.setVisible (state == State::recording);
    review.setVisible (state == State::review);
    result.setVisible (state == State::uploading || state == State::done || state == State::failed);

    const bool recording = state == State::recording;
    title.setJustificationType (recording ? juce::Justification::centredLeft : juce::Justification::centred);
    subtitle.setJustificationType (recording ? juce::Justification::topLeft : juce::Justification::centredTop);

    // Each state below starts the timer at its own rate, from 2 Hz for waiting to 30 Hz for the
    // meter. The failed state starts none, so a timer left running would tick there for nothing.
    stopTimer();

    switch (state)
    {
        case State::idle:
            enterIdle (previous);
            break;
        case State::armed:
            armButton.setMode (ArmButton::Mode::armed);
            showArmedTexts();
            startTimerHz (30);
            break;
        case State::recording:
            armButton.setMode (ArmButton::Mode::stop);
            // Levels left from an earlier recording would otherwise fall slowly through the start
            // of this one.
            displayLevels[0] = displayLevels[1] = 0.0f;
            meter.setLevels (0.0f, 0.0f);
            showRecordingTexts();
            startTimerHz (30);
            break;
        case State::review:
            enterReview();
            startTimerHz (10);
            break;
        case State::uploading:
            // Forgets the stage shown last, so that showUploadStage() writes all its texts and
            // buttons instead of just moving the bar.
            lastShownStage = 0;
            showUploadStage();
            startTimerHz (15);
            break;
        case State::done:
            showDoneTexts();

            // A manually sent take stays in the engine so that cancelling can bring it back, and
            // is let go here, once it has arrived. An automatic upload has released its take
            // already, so a finished take found now would be a later one and must stay.
            if (! uploader.request.automatic && engine.state.load() == CaptureEngine::finished)
                engine.reset (true);

            // Polling goes on after success, so that a new recording or upload takes over the
            // screen without a click on "Done".
            startTimerHz (2);
            break;
        case State::failed:
            showFailedTexts();
            break;
    }

    // The layout depends on the state: recording places the title, the meter and the dot
    // differently from the rest.
    resized();
    repaint();

    // Called last, when the views already match the new state, so the listener may query the panel
    // or even change its state.
    if (onStateChanged)
        onStateChanged (state);
}

// Ends whatever the previous state left running. Coming from idle or done there is nothing to end,
// and work found then belongs to something newer.
void BouncePanel::enterIdle (State previous)
{
    if (previous != State::idle && previous != State::done)
    {
        // An automatic upload goes on in the background; just one the user sent by hand is
        // cancelled.
        if (uploadInFlight() && ! uploader.request.automatic)
            uploader.cancel();

        const auto s = engine.state.load();

        if (s == CaptureEngine::armed)
        {
            engine.disarm();
            host.stopStems();

            // The take's token names its stems folder, and 0 means there is none to delete.
            if (host.armToken != 0)
                BounceController::deleteStemsFolder (StemsLink::stemsFolder (host.armToken));
        }
        else if (s == CaptureEngine::capturing && ! engine.speculative.load() && ! engine.autoStarted.load())
        {
            // Reached for a recording the user started. Speculative and automatically started
            // captures fail the condition above and run on.
            engine.requestStop();
            discardStems();
        }
        else if (s == CaptureEngine::finished && previous == State::review)
        {
            // Limited to takes that were under review. A finished take met on the way from another
            // state is left alone, and the next idle tick opens it for review.
            controller.discard();
        }
    }

    armButton.setMode (ArmButton::Mode::arm);
    showIdleTexts();
    startTimerHz (2);
}

// Runs both for a new take and for one that comes back from a cancelled upload, so the notes, the
// save progress and the preview all start afresh. followStems() comes last because it fills the
// stems line from the state set up before it.
void BouncePanel::enterReview()
{
    host.stopStems();
    const auto take = engine.getResult();
    writeMasterReport (take);

    showTakeFacts (take);
    showVersion();
    review.clearNotes();
    review.setSaving ({});

    player.load (take.file);
    previewPlaying = false;
    review.setPreviewPlaying (false);
    followStems();
}

// The take's capture report beside its stems, so a folder of stems tells what it goes with. The
// file is written and flushed on a thread of its own (that waits for the disk) beside the stems
// folder, and moved into it back here, where nothing deletes that folder in between: unless the
// folder is gone, the window is, or an upload started meanwhile (its send wrote the report of the
// take as it went, which an older one must not replace).
void BouncePanel::writeMasterReport (const CaptureEngine::Result& take)
{
    if (host.armToken == 0)
        return;

    auto report = take.toJson();

    if (auto* object = report.getDynamicObject())
        object->setProperty ("plugin", "Velmora Bounce");

    const auto folder = StemsLink::stemsFolder (host.armToken);
    const auto target = folder.getChildFile ("master.json");
    // A sibling of the folder, with a leading dot: for a folder "abc" it is ".abc master.json".
    // Being in the same parent directory, it can be moved into place by a rename instead of a
    // second copy.
    const auto written = folder.getSiblingFile ("." + folder.getFileName() + " master.json");
    const auto text = JsonWriter::toString (report, false);
    // The address is kept for comparison and isn't dereferenced, so it may outlive the flag it
    // points to.
    const auto* attempt = uploader.cancelled.get();   // every new upload attempt has a flag of its own
    juce::WeakReference<juce::Component> self (this);

    auto put = [self, folder, target, written, attempt] (bool ok)
    {
        auto* panel = dynamic_cast<BouncePanel*> (self.get());
        // The order of the tests matters: the panel must be known to exist before its uploader is
        // read, and the rename comes last, when nothing speaks against it. A link in place of the
        // folder is refused, so the report can't land somewhere else through it.
        const bool placed = ok && panel != nullptr && panel->uploader.cancelled.get() == attempt
                         && folder.isDirectory() && ! folder.isSymbolicLink()
                         && AtomicFile::renameOver (written.getFullPathName().toStdString(), target.getFullPathName().toStdString());

        // The temporary file goes whether the write failed or its place is no longer wanted.
        if (! placed)
            written.deleteFile();
    };

    auto job = [text, written, put]
    {
        // This part runs on the worker and touches copies alone; the panel is looked up in put(),
        // back on the message thread.
        const bool ok = AtomicFile::replace (written.getFullPathName().toStdString(), text.toRawUTF8(), text.getNumBytesAsUTF8());
        juce::MessageManager::callAsync ([put, ok] { put (ok); });
    };

    // With no thread to be had, the report is written directly from here, after the same checks on
    // the folder.
    if (! launchWorker (job) && folder.isDirectory() && ! folder.isSymbolicLink())
        JsonWriter::writeFile (target, report);
}

// The version box and the send button. The editor may learn the track's version count (or its
// role) after the review opened, so the review ticks keep them in step.
void BouncePanel::showVersion()
{
    const auto label = forApproval ? juce::String ("New") : (nextVersion > 0 ? "v" + juce::String (nextVersion)
                                                                               : juce::String ("the next version"));

    // Compared first because the review ticks call this ten times a second, and the view needs
    // updating just when the label or the role has changed.
    if (label != review.getVersionLabel() || review.sendButton.getButtonText() != (forApproval ? "Send for Approval" : "Send to Velmora"))
        review.setVersion (label, forApproval);
}

void BouncePanel::showTakeFacts (const CaptureEngine::Result& take)
{
    // These two values let tickInReview() notice that the take was replaced or its length was cut.
    shownTake = take.take;
    shownSamples = take.samples;
    review.setStats (formatTime (take.seconds), formatOf (take.sampleRate, take.bits), peakOf (take.peak));
}

void BouncePanel::stopPreview()
{
    // Also stops a save, since the callers are about to drop the take that the preview and the
    // stems belong to.
    player.unload();
    cancelSave();
}

void BouncePanel::cancelSave()
{
    if (! saving)
        return;

    // The flag is shared with the job, which sees it at its next progress report and stops. A
    // result already on its way is dropped by the same flag, so saving can be false at once.
    saveCancelled->store (true);
    saving = false;
    review.setSaving ({});
}

void BouncePanel::discardStems()
{
    // The stems are told to stop before their folder is deleted.
    host.stopStems();

    if (host.armToken != 0)
        BounceController::deleteStemsFolder (StemsLink::stemsFolder (host.armToken));
}

//==============================================================================
void BouncePanel::timerCallback()
{
    switch (state)
    {
        case State::idle:
        case State::done:
            // The upload is tested first because a manual one keeps its take in the engine as
            // finished, which would otherwise read as a take to review. In the done state a
            // finished take is left waiting until the user closes the result; from idle it opens
            // the review.
            if (uploadInFlight())
                leaveForUpload();
            else if (engine.state.load() == CaptureEngine::capturing && ! engine.speculative.load())
                setState (State::recording);
            else if (engine.state.load() == CaptureEngine::finished && state == State::idle)
                setState (State::review);
            else if (state == State::idle)
                showIdleTexts();
            break;

        case State::armed:
        case State::recording:
            tickWhileCapturing();
            break;

        case State::review:
            tickInReview();
            break;

        case State::uploading:
            tickWhileUploading();
            break;

        case State::failed:
            break;
    }
}

void BouncePanel::leaveForUpload()
{
    // Rearms the report in tickWhileUploading(), which is made once per upload.
    uploadNotified = false;
    setState (State::uploading);
}

void BouncePanel::tickWhileCapturing()
{
    // Read once, so that the tests below judge the same value even if the engine moves on
    // meanwhile.
    auto s = engine.state.load();

    if (s == CaptureEngine::capturing && engine.speculative.load())
        s = CaptureEngine::idle;

    feedMeter();

    if (s == CaptureEngine::failed)
    {
        failCapture();
        return;
    }

    // While armed, a start of capture is the one change that matters here; an engine that reads
    // idle doesn't end the armed state.
    if (state == State::armed)
    {
        if (s == CaptureEngine::capturing)
            setState (State::recording);
        return;
    }

    if (s == CaptureEngine::finished)
        setState (State::review);
    else if (s == CaptureEngine::idle)
        // The take is gone from the engine without a stop here: sent automatically (the bounce
        // controller released it to the uploader) or dropped with a notice.
        uploadInFlight() ? leaveForUpload() : setState (State::idle);
    else
        showRecordingTexts();
}

void BouncePanel::failCapture()
{
    // Copied first, so that the error text doesn't depend on what discard() leaves in the engine.
    const auto take = engine.getResult();
    controller.discard();
    setState (State::idle);
    setText (title, "The bounce couldn't be saved");
    setText (subtitle, take.error);
}

void BouncePanel::feedMeter()
{
    const auto [left, right] = engine.takePeaks();
    // A louder peak shows at once, while a quieter one lets the bar fall by 15% a tick: 1.0, 0.85,
    // 0.72. At 30 ticks a second it halves in about five, or a sixth of a second.
    displayLevels[0] = juce::jmax (displayLevels[0] * 0.85f, left);
    displayLevels[1] = juce::jmax (displayLevels[1] * 0.85f, right);
    meter.setLevels (displayLevels[0], displayLevels[1]);
}

void BouncePanel::tickInReview()
{
    // Playback that ended by itself has to turn the button back. previewPlaying records what the
    // user asked for, and the player tells what is happening.
    if (previewPlaying && (! player.playing.load() || ! player.hasSource() || player.atEnd()))
    {
        previewPlaying = false;
        player.pause();
        review.setPreviewPlaying (false);
    }

    // A send that waited for the cut of the take's start went once the cut ended (an upload that
    // failed at once included), or was refused then.
    const bool waitedSendWent = sendsBeforeTrimEnd >= 0 && controller.sendsStarted != sendsBeforeTrimEnd;

    // Holds the controller's count of sends from when Send was pressed during a cut, or -1 when
    // none waits. With 3 stored, a count of 4 means the send went; if the cut has ended and it is
    // still 3, the send was refused and the review stays open.
    if (sendsBeforeTrimEnd >= 0 && (waitedSendWent || ! controller.trimming()))
        sendsBeforeTrimEnd = -1;

    // An upload that failed at once is no longer in flight, so the count is needed too. The
    // uploading state then finds the failure on its first tick and shows it.
    if (uploadInFlight() || waitedSendWent)
    {
        leaveForUpload();
        return;
    }

    // The take left the engine without this panel (dropped by the bounce controller with a notice,
    // which the idle texts show): nothing is left to review.
    if (engine.state.load() != CaptureEngine::finished)
    {
        setState (State::idle);
        return;
    }

    // The bounce controller cut the take's start to its stems: the file and its length changed, so
    // the preview reads it again and the tiles follow.
    if (const auto take = engine.getResult(); take.take != shownTake || take.samples != shownSamples)
    {
        showTakeFacts (take);
        player.load (take.file);
        previewPlaying = false;
        review.setPreviewPlaying (false);
    }

    if (saveAfterTrim != juce::File() && ! controller.trimming())
    {
        // Emptied before saveStems() is called, because that may store a folder here again. The
        // cancel flag is read first for the same reason: a new save makes a new flag.
        const auto folder = std::exchange (saveAfterTrim, juce::File());
        const bool cancelled = saveCancelled->load();
        saving = false;
        review.setSaving ({});

        if (! cancelled)
            saveStems (folder);
    }

    showVersion();
    followStems();
}

void BouncePanel::tickWhileUploading()
{
    // Tested before the stage, so the version is reported even when the upload ends on this very
    // tick. The editor hears of it while the stems are still on their way.
    if (uploader.finalized && ! uploadNotified)
    {
        uploadNotified = true;

        if (onVersionUploaded)
            onVersionUploaded (uploader.versionNumber, uploader.trackID);
    }

    switch (uploader.stage)
    {
        // An uploader gone idle after its version was finalized still counts as a success: the
        // version exists, just the rest was dropped.
        case Uploader::idle:   setState (uploader.finalized ? State::done : State::idle); break;
        case Uploader::done:   setState (State::done); break;
        case Uploader::failed: setState (State::failed); break;
        default:               showUploadStage(); break;
    }
}

//==============================================================================
void BouncePanel::autoSwitchClicked()
{
    // Entering idle again rewrites the hint, which depends on the switch.
    autoSend = autoSwitch.getToggleState();

    if (state == State::idle)
        setState (State::idle);
}

void BouncePanel::armClicked()
{
    switch (state)
    {
        case State::idle:
        {
            const auto s = engine.state.load();

            // An engine that is already armed or recording is left as it is. If it is in a real
            // capture, the next tick moves the panel on from armed to recording.
            if (s == CaptureEngine::idle || s == CaptureEngine::finished || s == CaptureEngine::failed
                || (s == CaptureEngine::capturing && engine.speculative.load()))
                engine.arm();

            host.armTake();
            setState (State::armed);
            break;
        }
        case State::armed:
            engine.disarm();
            host.stopStems();

            if (host.armToken != 0)
                BounceController::deleteStemsFolder (StemsLink::stemsFolder (host.armToken));

            setState (State::idle);
            break;
        case State::recording:
            // The state stays at recording: the engine still has to finish the file, and the tick
            // that sees it finished opens the review.
            engine.requestStop();
            host.stopStems();
            break;
        default:
            break;
    }
}

void BouncePanel::previewClicked (bool play)
{
    if (play)
        player.play();
    else
        player.pause();

    previewPlaying = play;
    review.setPreviewPlaying (play);
}

// Through the bounce controller, which lets go of the take at once also while its start is being
// cut, and deletes it once the cut has ended.
void BouncePanel::discardClicked()
{
    // The player lets go of the file first, since discarding may delete it.
    stopPreview();
    controller.discard();
    setState (State::idle);
}

void BouncePanel::sendClicked (const juce::String& notes)
{
    // A refused send leaves the review open, and the stems line is refreshed at once to show the
    // controller's notice.
    if (! controller.send (notes, false))
    {
        followStems();
        return;
    }

    // The take's start is still being cut: its upload starts once that has ended, and the review
    // moves on to it then.
    if (controller.trimming())
    {
        sendsBeforeTrimEnd = controller.sendsStarted;
        return;
    }

    uploadNotified = false;
    setState (State::uploading);
}

void BouncePanel::primaryClicked()
{
    if (state == State::done)
    {
        // Clears the finished upload as well as the screen, because a panel built while the
        // uploader's stage is done opens on that result.
        uploader.cancel();
        setState (State::idle);
    }
    else if (state == State::failed)
    {
        // uploadNotified stays as it is: if the version was finalized before the failure, it has
        // been reported already and the retry won't report it twice.
        uploader.retry();
        setState (State::uploading);
    }
}

void BouncePanel::secondaryClicked()
{
    // These stages show no buttons, so this catches a click that arrives just as one of them
    // begins.
    if (uploader.stage == Uploader::finalizing || uploader.stage == Uploader::attachingStems)
        return;

    if (uploader.finalized)
    {
        // "Skip stems": the version stays, its stems stay behind.
        const auto request = uploader.request;
        // The request was copied above because its zip path is still needed after cancel() has
        // ended the upload that owns it.
        uploader.cancel();

        if (request.stems)
            BounceController::deleteStemsFolder (request.stems->zip.getParentDirectory());

        setState (State::done);
    }
    else if (state == State::failed)
    {
        stopPreview();
        controller.discardFailedUpload();
        setState (State::idle);
    }
    else if (state == State::uploading)
    {
        // A manual upload's take is still in the engine and can return to the review. An automatic
        // one was handed over, so cancelling it discards the take.
        if (! uploader.request.automatic)
        {
            uploader.cancel();
            setState (State::review);
        }
        else
        {
            controller.discardFailedUpload();
            setState (State::idle);
        }
    }
}

//==============================================================================
void BouncePanel::showIdleTexts()
{
    // Texts are chosen in layers, the later ones replacing the earlier: the manual hint, the
    // automatic one, then a recent notice. As idle ticks call this twice a second, an old notice
    // gives way without a click.
    auto titleText = "Tap to bounce " + versionText();
    juce::String subtitleText = "Put Velmora Bounce last on your master or print track, press Arm, then bounce as usual.";

    if (autoSend.load() && forApproval)
    {
        subtitleText = "Automatic sending is for artist members. Your bounces wait in Review.";
    }
    else if (autoSend.load())
    {
        // The title promises an automatic send just when the engine is armed in the background;
        // with the switch on but the engine not ready, the manual title stays.
        if (engine.backgroundArmed.load())
            titleText = "Ready: your next export goes to Velmora";

        switch (hostFamily())
        {
            case HostFamily::live:
                subtitleText = "Export as usual. If an export from Live isn't sent, press Arm before exporting.";
                break;
            case HostFamily::supported:
                subtitleText = "Export as usual from your DAW. Stems included.";
                break;
            case HostFamily::other:
                subtitleText = "Export as usual from your DAW, stems included. Do one test export to check your DAW is supported.";
                break;
        }
    }

    if (noticeIsRecent())
        subtitleText = controller.noticeText();

    setText (title, titleText);
    setText (subtitle, subtitleText);
}

void BouncePanel::showArmedTexts()
{
    setText (title, "Armed, waiting for your bounce");
    setText (subtitle, "Start playback or an offline bounce in your DAW.\nPress Armed again to cancel.");
}

void BouncePanel::showRecordingTexts()
{
    const auto rate = engine.sampleRate.load();
    // The rate can still be 0, which would divide by zero. With 96000 samples at 48000 Hz the
    // title reads "00:02.0".
    const auto seconds = rate > 0.0 ? (double) engine.samplesCaptured.load() / rate : 0.0;
    setText (title, "Recording  " + formatTime (seconds));
    setText (subtitle, engine.offline.load() ? "Offline bounce" : "Real-time bounce");
}

void BouncePanel::followStems()
{
    const auto status = controller.stemsStatus();

    review.setStemsReady (! status.waiting);
    // Saving is offered once the stems have settled and at least one is ready.
    review.setSaveVisible (! status.ready.isEmpty() && ! status.waiting);

    // The worker writes this number and the review ticks read it, so it is an atomic value shared
    // by both.
    if (saving)
        review.setSaving (saveProgress->load());

    review.setStatus (stemsLine (status));
}

juce::String BouncePanel::stemsLine (const BounceController::StemsStatus& status)
{
    using Notice = BounceController::Notice;
    // From here on the first text that applies wins: a notice about the take, the automatic send,
    // the outcome of a save, the wait for stems, and last the list of stems. The order is the
    // priority.
    const auto n = controller.notice;

    if ((n == Notice::silent || n == Notice::noStorage || n == Notice::forApproval || n == Notice::sameTrack
         || n == Notice::noStems || n == Notice::exportPaused || n == Notice::gaps || n == Notice::notSignedIn
         || n == Notice::signInUnreadable || n == Notice::notRecorded || n == Notice::exportPausedUnclear
         || n == Notice::exportWentOn) && noticeIsRecent())
        return controller.noticeText();

    // The stems to finish: those still recording, and those of Stems plug-ins not heard from yet.
    const auto finishing = "Finishing " + count (status.pending + status.unheard, "stem");

    if (autoSend.load() && ! controller.handled && engine.state.load() == CaptureEngine::finished)
        return status.waiting ? finishing + ", then sending automatically..." : juce::String ("Sending automatically...");

    // The difference is read as signed, so it holds across a wrap of the counter: with now() at
    // 4294967290 the end is 5994, and their difference is still 6000.
    if (saveMessage.isNotEmpty() && (juce::int32) (saveMessageUntil - now()) > 0)
        return saveMessage;

    if (status.waiting)
        return finishing + "...";

    // The wait is over: a stem not finished by now goes only if it finishes before the send.
    const auto unfinished = status.unfinished.isEmpty() ? juce::String() : controller.unfinishedText (status, true) + ", not sent";

    if (status.ready.isEmpty())
        return unfinished;

    const auto andUnfinished = unfinished.isEmpty() ? juce::String() : ". " + unfinished;

    const auto names = status.ready.joinIntoString (", ");
    // The token is part of the key because two takes can have stems of the same names but
    // different sizes. While the key is unchanged, the ticks reuse the plan instead of opening the
    // files again.
    const auto key = names + "\n" + juce::String::toHexString (host.armToken);

    if (key != stemsKey)
        planStems (key);

    // plannedBytes is 0 until the plan is known, so the plain count below is shown in the
    // meantime.
    if (plannedBytes > StemsPackager::maxZipBytes)
        return "Stems too big to send (" + StemsPackager::formatSize (plannedBytes) + ", max "
             + StemsPackager::formatSize (StemsPackager::maxZipBytes) + "), the version goes alone: " + names + andUnfinished;

    return count (status.ready.size(), "stem") + ": " + names + andUnfinished;
}

// The size of the stems' zip, worked out on a thread of its own (it opens every stem file); until
// it is known the line counts the stems.
void BouncePanel::planStems (const juce::String& key)
{
    // The key is set and the old size cleared before the job starts, so the size of an earlier set
    // can't be shown for this one.
    stemsKey = key;
    plannedCount = 0;
    plannedBytes = 0;

    const auto stems = controller.stemsToSend (engine.getResult(), false);

    if (! stems)
        return;

    juce::WeakReference<juce::Component> self (this);
    auto job = [self, key, input = *stems]
    {
        const auto plan = StemsPackager::plan (input);

        juce::MessageManager::callAsync ([self, key, plan]
        {
            auto* panel = dynamic_cast<BouncePanel*> (self.get());

            // The stems may have changed while the files were read; a plan for an older set is
            // dropped, as a newer one has been asked for.
            if (panel == nullptr || panel->stemsKey != key)
                return;

            panel->plannedCount = plan.count;
            panel->plannedBytes = plan.bytes;

            // Redraws the line with the size. The key already matches, so this doesn't start
            // another plan.
            if (panel->state == State::review)
                panel->followStems();
        });
    };

    // Without a thread the plan is made right here, and stemsLine() uses its size as soon as this
    // returns.
    if (! workers.launch ("Velmora plan", job))
    {
        const auto plan = StemsPackager::plan (*stems);
        plannedCount = plan.count;
        plannedBytes = plan.bytes;
    }
}

void BouncePanel::showUploadStage()
{
    const auto stage = uploader.stage;
    // The first stage shows an empty bar, and the two that wait for the service to complete a step
    // show a full one; the others read the uploader's own progress.
    const auto progress = stage == Uploader::presigningAudio ? 0.0
                        : (stage == Uploader::finalizing || stage == Uploader::attachingStems) ? 1.0
                        : uploader.progress->load();

    // Within one stage just the bar moves, so the texts and buttons are written once per stage and
    // not on each of the 15 ticks a second.
    if (stage == lastShownStage)
    {
        result.setProgress (progress);
        return;
    }

    lastShownStage = stage;
    const auto& request = uploader.request;
    const int n = request.stems ? (int) request.stems->stems.size() : 0;
    // True for the stages that come after the version exists. The finalizing stage isn't among
    // them, so it keeps the texts about sending the bounce.
    const bool finalized = stage == Uploader::packagingStems || stage == Uploader::sendingStems || stage == Uploader::attachingStems;
    const auto version = "v" + juce::String (uploader.versionNumber);

    result.setBadge (ResultView::progress);

    if (! finalized)
    {
        result.setTitle ("Sending " + request.label + " to " + request.target.trackTitle);
        result.setMessage (n > 0 ? "Then its " + count (n, "stem") + ". You can close this window, the upload continues."
                                 : juce::String ("You can close this window, the upload continues."));
    }
    else
    {
        result.setTitle (uploader.pending ? juce::String ("Sending the stems for approval") : "Sending the stems of " + version);
        result.setMessage ((uploader.pending ? juce::String ("Your version is waiting for approval. ") : version + " is in Velmora. ")
                           + (stage == Uploader::packagingStems ? "Preparing " : "Uploading ") + count (n, "stem")
                           + ", lined up with the bounce.");
    }

    // Matches the test at the top of secondaryClicked(), which ignores clicks in these two stages.
    if (stage == Uploader::finalizing || stage == Uploader::attachingStems)
        result.setButtons ({}, {}, {});
    else
        result.setButtons ({}, uploader.finalized ? "Skip stems" : "Cancel", {});

    result.setProgress (progress);
}

void BouncePanel::showDoneTexts()
{
    const auto& request = uploader.request;
    juce::String titleText, line;

    if (uploader.pending)
        titleText = "Sent for approval";
    else if (uploader.versionNumber >= 1)
        titleText = "Uploaded as v" + juce::String (uploader.versionNumber);
    else
        titleText = "Uploaded";

    line = uploader.pending ? "A member of " + request.target.artistName + " will review it in Velmora."
                            : request.target.trackTitle + " is up to date in Velmora.";

    // At most one remark about stems is made. Three attached stems extend the title to "Uploaded
    // as v4 with 3 stems"; stems that were too big or were left out add a sentence to the message
    // instead.
    if (uploader.stemsAttached)
        titleText += " with " + count (uploader.stemCount, "stem");
    else if (request.stemsTooBig)
        line += " Its stems were too big to send.";
    else if (request.hasStems() || request.withoutStemsLink)
        line += " Without its stems.";

    result.setBadge (ResultView::success);
    result.setTitle (titleText);
    result.setMessage (line + (uploader.pending ? "\nYou'll be notified when it's approved." : "\nYour team has been notified."));
    result.setButtons ("Done", {}, {});
}

void BouncePanel::showFailedTexts()
{
    result.setBadge (ResultView::warning);

    // What failed depends on whether the version was finalized: before that the whole bounce is
    // still to be sent, after it just the stems are, and the second button changes from discarding
    // to skipping.
    if (! uploader.finalized)
    {
        result.setTitle ("Upload failed");
        result.setMessage (uploader.error, "Your bounce is saved on this computer, nothing is lost.");
        result.setButtons ("Try again", "Discard", {});
    }
    else
    {
        result.setTitle ("The stems weren't sent");
        result.setMessage (uploader.error,
                           (uploader.pending ? juce::String ("Your version is waiting for approval")
                                             : "v" + juce::String (uploader.versionNumber) + " is in Velmora")
                               + ", its stems are saved on this computer.");
        result.setButtons ("Try again", "Skip stems", {});
    }
}

//==============================================================================
juce::File BouncePanel::stemsFolderToOpen()
{
    // The remembered folder may have been deleted or unmounted since the last save.
    if (lastStemsFolder != juce::File() && lastStemsFolder.isDirectory())
        return lastStemsFolder;

    // Many Linux desktops have no Desktop folder.
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    return desktop.isDirectory() ? desktop : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

void BouncePanel::chooseStemsFolder()
{
    if (saving)
        return;

    // Held in a member because the dialog runs asynchronously and its chooser must live until the
    // callback. The window can close first, which the weak reference in the callback detects.
    chooser = std::make_unique<juce::FileChooser> ("Choose where to save the stems", stemsFolderToOpen(), "", true);
    juce::WeakReference<juce::Component> self (this);

    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [self] (const juce::FileChooser& chosen)
    {
        auto* panel = dynamic_cast<BouncePanel*> (self.get());

        if (panel == nullptr)
            return;

        if (const auto folder = folderOf (chosen.getURLResults()); folder.isDirectory())
            panel->saveStems (folder);
    });
}

void BouncePanel::saveStems (const juce::File& folder)
{
    // The dialog may have been open for a while, and by now the take may have been sent or
    // discarded.
    if (state != State::review)
        return;

    // Comes before the stems are collected, because it can start a cut of the take, and stems
    // saved now would line up with a start that is about to move.
    controller.alignStartWithStems();

    // The take's start is being cut: the stems are saved to go with the cut take once that has ended.
    if (controller.trimming())
    {
        // Looks like a save at 0% until the cut has ended. The fresh flag gives cancelSave()
        // something to set meanwhile, and tickInReview() obeys it before it starts the real save.
        saveAfterTrim = folder;
        saving = true;
        saveMessage = {};
        saveProgress = std::make_shared<std::atomic<double>> (0.0);
        saveCancelled = std::make_shared<std::atomic<bool>> (false);
        review.setSaving (0.0);
        return;
    }

    const auto stems = controller.stemsToSend (engine.getResult(), false);

    if (! stems)
        return;

    lastStemsFolder = folder;
    auto destination = folder.getChildFile (stems->name);

    // An existing folder of that name is left alone and the stems go into a new one beside it.
    if (destination.exists())
        destination = destination.getNonexistentSibling (false);

    saving = true;
    saveMessage = {};
    // Each save gets its own pair of shared values, so a cancelled job that is still winding down
    // can't move the bar of the next one or be revived by it.
    saveProgress = std::make_shared<std::atomic<double>> (0.0);
    saveCancelled = std::make_shared<std::atomic<bool>> (false);
    review.setSaving (0.0);

    // The job may outlive this panel but not the processor's workers, which stop it (a save stopped
    // that way removes what it wrote) before the plug-in goes.
    juce::WeakReference<juce::Component> self (this);
    auto job = [self, input = *stems, destination, progress = saveProgress, cancelled = saveCancelled, owner = &workers]() mutable
    {
        // Works on the job's own copy of the stems, off the message thread.
        BounceController::readTimelines (input);
        auto output = StemsPackager::exportToFolder (input, destination, [progress, cancelled, owner] (double fraction)
        {
            progress->store (fraction);
            // A false return stops the export, either for this save's own cancel flag or because
            // the workers are shutting down.
            return ! cancelled->load() && ! owner->stopping();
        });

        juce::MessageManager::callAsync ([self, output, cancelled]
        {
            auto* panel = dynamic_cast<BouncePanel*> (self.get());

            // Checked once more here, because the user may have cancelled after the export ended
            // but before this call ran.
            if (panel != nullptr && ! cancelled->load())
                panel->saveEnded (output);
        });
    };

    if (! launchWorker (std::move (job)))
    {
        // Nothing was written: the buttons come back with a message instead of a save that never moves.
        saving = false;
        review.setSaving ({});
        showSaveMessage ("The stems couldn't be saved: the save couldn't be started.");
    }
}

void BouncePanel::saveEnded (const StemsPackager::Output& output)
{
    saving = false;
    review.setSaving ({});

    if (output.error.isNotEmpty())
    {
        showSaveMessage ("The stems couldn't be saved: " + output.error);
        return;
    }

    // Reads for example "3 stems saved in" and the folder's name, which may differ from the
    // planned one when that was taken.
    showSaveMessage (count (output.count, "stem") + " saved in " + output.folder.getFileName());

    if (revealFolder)
        revealFolder (output.folder);
}

void BouncePanel::showSaveMessage (const juce::String& text)
{
    saveMessage = text;
    saveMessageUntil = now() + saveMessageMs;

    // Shows the message at once instead of on the next tick; later ticks replace it when its time
    // is over.
    if (state == State::review)
        followStems();
}

//==============================================================================
void BouncePanel::resized()
{
    const int w = getWidth(), h = getHeight();
    const int column = juce::jmin (w, 460);
    const int left = (w - column) / 2;

    // The content is 240 high: the arm button's 148, then 92 for the texts and the automatic-sending
    // row. A panel lower than that (the smallest windows) takes what it lacks from the arm button's
    // area, down to 100, so that the row and its switch stay whole and within reach.
    const int arm = juce::jlimit (100, 148, 148 - (240 - h));
    // At a height of 300 the arm area is 148 and the content starts at 30. At 210 the area shrinks
    // to 118 and the content fills the panel from 0.
    const int top = (h - (arm + 92)) / 2;
    const int below = top + arm;   // the texts' top: 148 below the content's top at full size

    review.setBounds (getLocalBounds());
    result.setBounds (getLocalBounds());

    armButton.setBounds (left + (column - arm) / 2, top, arm, arm);
    // 284 is the whole row: 230 for the label, a gap of 8 and 46 for the switch.
    const int labelX = left + (column - 284) / 2;
    autoLabel.setBounds (labelX, below + 66, 230, 26);
    autoSwitch.setBounds (labelX + 238, below + 66, 46, 26);

    if (state != State::recording)
    {
        title.setBounds (left, below, column, 20);
        subtitle.setBounds (left, below + 22, column, 34);
        meter.setBounds (left + (column - 240) / 2, below + 43, 240, 12);
        return;
    }

    // A group centred in the column, as wide as the longest time it can show.
    const juce::Font font (Theme::font (Theme::Text::heading));
    // Measured with a fixed sample instead of the running time, so the group doesn't shift as
    // digits change. Of the added 18 pixels, 16 are the dot with its gap and 2 are spare.
    const int group = juce::jmin ((int) std::ceil (font.getStringWidthFloat ("Recording  88:88.8")) + 18, column);
    const int x = left + (column - group) / 2;
    const int inner = juce::jmax (0, group - 16);
    // Stored for paint(), which draws the dot directly because it isn't a component. It is placed
    // just while recording, so entering that state must run this layout before the repaint.
    recordingDot = juce::Rectangle<int> (x, below + 6, 8, 8).toFloat();
    title.setBounds (x + 16, below, inner, 20);
    subtitle.setBounds (x + 16, below + 22, inner, 34);
    meter.setBounds (x + 16, below + 42, inner, 12);
}

void BouncePanel::paint (juce::Graphics& g)
{
    if (state != State::recording)
        return;

    g.setColour (Theme::Colours::destructive);
    g.fillEllipse (recordingDot);
}
