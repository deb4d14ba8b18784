#include "engine/AudioPluginAudioProcessor.h"
#include "cloud/VelmoraApi.h"
#include "engine/StateBlob.h"
#include "engine/TakeRepair.h"
#include "platform/FileHandle.h"
#include "ui/AudioPluginAudioProcessorEditor.h"

namespace
{
constexpr juce::int64 keepCapturesMs = 259200000; // 72 hours
const char* const defaultServer = "velmora-debug";
} // namespace

AudioPluginAudioProcessor::AudioPluginAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    startTimerHz (2);
    cleanUpCaptures (juce::Time::currentTimeMillis() - keepCapturesMs);
    // Takes and stems a killed DAW left with a header that says less than the file holds are put
    // right before anything reads them (a take still being written elsewhere is locked and left).
    TakeRepair::repairCaptures (CaptureEngine::capturesFolder());
    capture.alignToTimeline = true;
    controller.hostDescription = describeHost (wrapperType);
    controller.preview = &preview;
    client.onSessionLost = [this] { sessionLost(); };
    uploader.onFinalized = [this] { relinkAfterUpload(); };
}

AudioPluginAudioProcessor::~AudioPluginAudioProcessor()
{
    masterReference.clear();
    stopTimer();
    controller.stopTimer();

    // A save still running stops at its next block and removes what it wrote, a cut of a take's
    // start between two pieces, leaving the take as it was; a report or a plan ends on its own
    // shortly.
    workers.stopAll();

    // Every network job is told to stop and its threads are waited for here, while everything a
    // job may touch still exists, however long a busy machine takes to run them: a thread killed
    // by force takes the host down with it. Jobs stop within about a second of being told (every
    // exchange and the packager poll their stop check); queued jobs never start.
    networkPool.stop();
}

// The identity service revoked the session: forget it here and in the session store, then let an
// open editor show the sign-in. Automatic sending stops with the session (the controller needs
// one): the export log and the window say so rather than going quiet.
void AudioPluginAudioProcessor::sessionLost()
{
    session.clear();
    sessionStore.clear();

    if (autoSend.load())
    {
        signedOutWhileSending = true;
        controller.sessionLost();
    }

    if (onSignedOut)
        onSignedOut();
}

// The upload created the track this plug-in's link named by its title only: link to the real track
// from now on, so later uploads add versions to it. Nothing changes when the upload was for an
// existing track or the user has linked something else in the meantime.
void AudioPluginAudioProcessor::relinkAfterUpload()
{
    const auto& sent = uploader.request;

    if (sent.target.trackId.isNotEmpty())
        return;

    auto link = getLinkedTrack();

    if (link.artistId.isEmpty() || link.projectId.isEmpty() || link.trackId.isNotEmpty() || link.trackTitle.isEmpty()
        || link.projectId != sent.target.projectId || link.trackTitle != sent.target.trackTitle)
        return;

    auto relinked = sent.target;
    relinked.trackId = uploader.trackID;

    if (sent.newTrackTitle.isNotEmpty())
        relinked.trackTitle = sent.newTrackTitle;

    setLinkedTrack (relinked);

    // Without a window nothing else tells the controller: its target would go on naming the track
    // by its title, and the next automatic send would create another track of that title.
    auto target = controller.getTarget();

    if (target.trackId.isEmpty() && target.artistId == link.artistId && target.projectId == link.projectId
        && target.trackTitle == link.trackTitle)
    {
        target.setLink (relinked);
        controller.setTarget (target);
    }
}

void AudioPluginAudioProcessor::cleanUpCaptures (juce::int64 limitMs)
{
    auto folder = CaptureEngine::capturesFolder();

    if (! folder.isDirectory())
        return;

    auto isOld = [limitMs] (const juce::File& f) { return f.getLastModificationTime().toMilliseconds() < limitMs; };

    for (auto& stems : folder.findChildFiles (juce::File::findDirectories, false, "Stems *"))
        if (isOld (stems))
            stems.deleteRecursively (false);

    for (auto& take : folder.findChildFiles (juce::File::findFiles, false, "Velmora Bounce *.wav"))
        if (isOld (take))
            take.deleteFile();

    // A take's report is written beside its stems folder under a hidden name and then moved in: one
    // whose move never came (the DAW ended in between) goes with the stems it was for, and so does
    // the temporary file that name is written through, left by a DAW that ended while writing it.
    for (auto* pattern : { ".Stems * master.json", ".Stems * master.json.partial" })
        for (auto& report : folder.findChildFiles (juce::File::findFiles, false, pattern))
            if (isOld (report))
                report.deleteFile();

    // A take or stem file is made under a hidden name and then linked into place: a DAW that ended
    // in between leaves the hidden file. Only one nobody holds goes, since a live writer may still
    // be about to link it.
    auto removePrivateFiles = [&] (const juce::File& in)
    {
        for (auto& file : in.findChildFiles (juce::File::findFiles, false, ".*.new"))
            if (FileHandle::isPrivateName (file.getFileName().toStdString()) && isOld (file))
                FileHandle::removeLocked (file.getFullPathName().toStdString(), {});
    };

    // The reports inside a stems folder (the take's, each stem's) are written through a temporary
    // file renamed into place, which a DAW that ended while writing one leaves behind.
    auto removePartialReports = [&] (const juce::File& in)
    {
        for (auto& file : in.findChildFiles (juce::File::findFiles, false, "*.json.partial"))
            if (isOld (file))
                file.deleteFile();
    };

    removePrivateFiles (folder);

    for (auto& stems : folder.findChildFiles (juce::File::findDirectories, false, "Stems *"))
    {
        if (! stems.isSymbolicLink())
        {
            removePrivateFiles (stems);
            removePartialReports (stems);
        }
    }
}

juce::String AudioPluginAudioProcessor::describeHost (juce::AudioProcessor::WrapperType wrapper)
{
    juce::PluginHostType host;
    auto application = juce::File (juce::PluginHostType::getHostPath()).getFileNameWithoutExtension();
    return juce::String (host.getHostDescription()) + " (" + application + ") "
         + juce::AudioProcessor::getWrapperTypeDescription (wrapper);
}

//==============================================================================
const juce::String AudioPluginAudioProcessor::getName() const { return "Velmora Bounce"; }
bool AudioPluginAudioProcessor::acceptsMidi() const { return false; }
bool AudioPluginAudioProcessor::producesMidi() const { return false; }
bool AudioPluginAudioProcessor::isMidiEffect() const { return false; }
double AudioPluginAudioProcessor::getTailLengthSeconds() const { return 0.0; }
int AudioPluginAudioProcessor::getNumPrograms() { return 1; }
int AudioPluginAudioProcessor::getCurrentProgram() { return 0; }
void AudioPluginAudioProcessor::setCurrentProgram (int) {}
const juce::String AudioPluginAudioProcessor::getProgramName (int) { return {}; }
void AudioPluginAudioProcessor::changeProgramName (int, const juce::String&) {}
bool AudioPluginAudioProcessor::hasEditor() const { return true; }

juce::AudioProcessorEditor* AudioPluginAudioProcessor::createEditor()
{
    return new AudioPluginAudioProcessorEditor (*this);
}

bool AudioPluginAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
void AudioPluginAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    capture.prepare (sampleRate, getTotalNumInputChannels());
    preview.prepare (samplesPerBlock, sampleRate);
}

void AudioPluginAudioProcessor::releaseResources()
{
    preview.release();
    // Whatever the host renders next is another export.
    capture.rearmExportRecognition();
}

void AudioPluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    for (auto ch = getTotalNumInputChannels(); ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());

    auto info = CaptureEngine::BlockInfo::fromPlayHead (getPlayHead());
    info.renderingOffline = isNonRealtime() || (hostBouncing.load() && info.playing);

    capture.process (buffer, info);
    preview.render (buffer);
}

//==============================================================================
void AudioPluginAudioProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    AudioProcessor::setNonRealtime (isNonRealtime);

    if (offlineFlag.exchange (isNonRealtime) && ! isNonRealtime)
    {
        capture.stopAutoStartedTake();
        capture.rearmExportRecognition();
    }
}

void AudioPluginAudioProcessor::bounceStateChanged (bool isBouncing)
{
    if (hostBouncing.exchange (isBouncing) && ! isBouncing)
    {
        capture.stopAutoStartedTake();
        capture.rearmExportRecognition();
    }
}


//==============================================================================
Model::LinkedTrack AudioPluginAudioProcessor::getLinkedTrack() const
{
    const juce::ScopedLock sl (linkLock);
    return linkedTrack;
}

juce::uint64 AudioPluginAudioProcessor::linkHashOf (const Model::LinkedTrack& link)
{
    if (link.artistId.isEmpty())
        return 0;

    auto key = link.artistId + "/" + link.projectId + "/"
             + (link.trackId.isNotEmpty() ? link.trackId : "new:" + link.trackTitle);

    // juce::String holds valid UTF-8 only (invalid bytes were replaced when it was made), so its
    // code points are the key's.
    juce::uint64 hash = 0;

    for (auto p = key.getCharPointer(); ! p.isEmpty();)
        hash = 101u * hash + (juce::uint64) p.getAndAdvance();

    return hash;
}

void AudioPluginAudioProcessor::setLinkedTrack (const Model::LinkedTrack& link)
{
    {
        // The hash is published under the same lock as the link, so a restore racing a relink
        // can't leave the slot announcing one link while the processor holds the other.
        const juce::ScopedLock sl (linkLock);
        linkedTrack = link;
        stemsHost.setLinkHash (linkHashOf (link));
    }

    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void AudioPluginAudioProcessor::timerCallback()
{
    stemsHost.heartbeat();
}

//==============================================================================
void AudioPluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto link = getLinkedTrack();
    juce::XmlElement state ("VelmoraBounce");
    state.setAttribute ("artistId", link.artistId);
    state.setAttribute ("projectId", link.projectId);
    state.setAttribute ("trackId", link.trackId);
    state.setAttribute ("artistName", link.artistName);
    state.setAttribute ("projectName", link.projectName);
    state.setAttribute ("trackTitle", link.trackTitle);
    state.setAttribute ("coverUrl", link.coverUrl);
    state.setAttribute ("editorWidth", editorWidth.load());
    state.setAttribute ("editorHeight", editorHeight.load());
    state.setAttribute ("autoSend", autoSend.load() ? "1" : "0");
    state.setAttribute ("forApproval", controller.forApproval.load() ? "1" : "0");
    state.setAttribute ("server", VelmoraApi::config().projectId);
    copyXmlToBinary (state, destData);
}

bool AudioPluginAudioProcessor::flagOf (const juce::String& text)
{
    const auto trimmed = text.trim();
    return text.getIntValue() != 0 || trimmed.equalsIgnoreCase ("true") || trimmed.equalsIgnoreCase ("yes");
}

void AudioPluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A session file can be corrupt: the blob's framing, size, text and nesting are checked first.
    const auto state = StateBlob::read (data, sizeInBytes, "VelmoraBounce");

    if (state == nullptr)
        return;

    // A state saved against another cloud project keeps no link.
    if (state->getStringAttribute ("server", defaultServer) == VelmoraApi::config().projectId)
        setLinkedTrack ({ state->getStringAttribute ("artistId"), state->getStringAttribute ("projectId"),
                          state->getStringAttribute ("trackId"), state->getStringAttribute ("artistName"),
                          state->getStringAttribute ("projectName"), state->getStringAttribute ("trackTitle"),
                          state->getStringAttribute ("coverUrl") });

    editorWidth = state->getStringAttribute ("editorWidth", "760").getIntValue();
    editorHeight = state->getStringAttribute ("editorHeight", "600").getIntValue();
    autoSend = flagOf (state->getStringAttribute ("autoSend", "0"));

    // Hosts restore the state on a thread of their own: the controller and the session are touched
    // only in the step that follows on the message thread.
    const auto forApproval = flagOf (state->getStringAttribute ("forApproval", "0"));
    juce::WeakReference<AudioPluginAudioProcessor> self (this);
    juce::MessageManager::callAsync ([self, link = getLinkedTrack(), forApproval] {
        if (auto* processor = self.get())
            processor->restoreOnMessageThread (link, forApproval);
    });
}

void AudioPluginAudioProcessor::restoreOnMessageThread (const Model::LinkedTrack& link, bool forApproval)
{
    auto target = controller.getTarget();

    if (target.artistId.isEmpty() || target.projectId.isEmpty())
    {
        target.setLink (link);
        target.forApproval = forApproval;
        controller.setTarget (target);
    }

    // Automatic sending works before the window is ever opened: the session comes from the store,
    // whose answer may take a while (a locked keyring); a sign-in meanwhile is kept. A keyring that
    // can't be read raises the store's notice, which the next window shows (and that window asks
    // the keyring again). An export the DAW starts meanwhile is recorded and waits for the answer.
    if (autoSend.load() && link.artistId.isNotEmpty() && link.projectId.isNotEmpty() && ! session.isSignedIn())
    {
        controller.signInReadStarted();
        juce::WeakReference<AudioPluginAudioProcessor> self (this);
        sessionStore.load ([self] (const SessionStore::Loaded& stored) {
            auto* processor = self.get();

            if (processor == nullptr)
                return;

            if (stored.session.has_value() && ! processor->session.isSignedIn())
                processor->session = *stored.session;

            processor->controller.signInReadEnded (stored.unavailable);
        });
    }

    // DAWs export right after opening a session: armed now rather than at the next tick.
    controller.upkeepArming();
}
