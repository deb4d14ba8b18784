/*
 * Passes a track's audio through untouched while a capture engine records it, either on a Bounce
 * plug-in's command or by itself during an export. The audio thread only raises peaks and feeds
 * the engine; the 10 Hz timer does the coordination: it keeps the link slot, follows the link's
 * state, publishes names and applies requests. Separate capture ids track the take the member
 * reports under, the one prepared for an export, the one the engine's file belongs to and the last
 * one with a report, because these can differ. Names and colour are shared between threads under
 * trackLock.
 */
#include "stems/StemsProcessor.h"
#include "engine/JsonWriter.h"
#include "engine/StateBlob.h"
#include "stems/StemsEditor.h"

namespace
{
constexpr juce::uint32 watchdogMs = 10000;

void raisePeak (std::atomic<float>& peak, float value) noexcept
{
    auto current = peak.load();

    while (value > current && ! peak.compare_exchange_weak (current, value))
    {
    }
}

int statusOf (int engineState, bool speculative)
{
    // A speculative capture is not shown to the Bounce plug-in as a recording. Stopping still
    // counts as recording, since the result is read only once the engine has finished.
    switch (engineState)
    {
        case CaptureEngine::armed:     return StemsLink::CaptureStatus::armed;
        case CaptureEngine::capturing: return speculative ? StemsLink::CaptureStatus::none : StemsLink::CaptureStatus::recording;
        case CaptureEngine::stopping:  return StemsLink::CaptureStatus::recording;
        case CaptureEngine::finished:  return StemsLink::CaptureStatus::finished;
        case CaptureEngine::failed:    return StemsLink::CaptureStatus::failed;
        default:                       return StemsLink::CaptureStatus::none;
    }
}
} // namespace

StemsProcessor::StemsProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    startTimerHz (10);
}

StemsProcessor::~StemsProcessor()
{
    stopTimer();
}

//==============================================================================
const juce::String StemsProcessor::getName() const { return "Velmora Stems"; }
void StemsProcessor::releaseResources()
{
    // Whatever the host renders next is another export.
    capture.rearmExportRecognition();
}
double StemsProcessor::getTailLengthSeconds() const { return 0.0; }
bool StemsProcessor::acceptsMidi() const { return false; }
bool StemsProcessor::producesMidi() const { return false; }
bool StemsProcessor::isMidiEffect() const { return false; }
bool StemsProcessor::hasEditor() const { return true; }
int StemsProcessor::getNumPrograms() { return 1; }
int StemsProcessor::getCurrentProgram() { return 0; }
void StemsProcessor::setCurrentProgram (int) {}
const juce::String StemsProcessor::getProgramName (int) { return {}; }
void StemsProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* StemsProcessor::createEditor()
{
    return new StemsEditor (*this);
}

bool StemsProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Input and output must match because the block is handed back as it came, with no channel
    // conversion.
    auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

void StemsProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // Kept only for the report that writeReport() puts beside the recording.
    preparedBlockSize = samplesPerBlock;
    capture.prepare (sampleRate, getTotalNumInputChannels());
}

//==============================================================================
void StemsProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    if (numChannels == 0 || numSamples == 0)
        return;

    // A buffer flagged as cleared is known to be silent, so its samples need not be scanned. In
    // mono, channel 0 supplies both peaks.
    const bool silent = buffer.hasBeenCleared();
    const auto left = silent ? 0.0f : buffer.getMagnitude (0, 0, numSamples);
    const auto right = silent ? 0.0f : buffer.getMagnitude (numChannels < 2 ? 0 : 1, 0, numSamples);
    raisePeak (editorPeaks[0], left);
    raisePeak (editorPeaks[1], right);
    member.raisePeaks (left, right);

    auto info = CaptureEngine::BlockInfo::fromPlayHead (getPlayHead());
    // The host's bounce flag counts only while the transport plays; non-realtime rendering counts
    // either way.
    info.renderingOffline = isNonRealtime() || (hostBouncing.load() && info.playing);

    // Reads the buffer only: the track sounds exactly as without the plug-in.
    capture.process (buffer, info);
}

//==============================================================================
void StemsProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    AudioProcessor::setNonRealtime (isNonRealtime);

    // exchange() returns the previous value, so this runs only on the step from offline to
    // realtime. A host that repeats false does not stop a take a second time.
    if (offlineFlag.exchange (isNonRealtime) && ! isNonRealtime)
    {
        capture.stopAutoStartedTake();
        capture.rearmExportRecognition();
    }
}

void StemsProcessor::bounceStateChanged (bool isBouncing)
{
    // Acts on the end of a bounce alone, as above; both ways a host can announce an export end in
    // the same two calls.
    if (hostBouncing.exchange (isBouncing) && ! isBouncing)
    {
        capture.stopAutoStartedTake();
        capture.rearmExportRecognition();
    }
}


//==============================================================================
void StemsProcessor::updateTrackProperties (const TrackProperties& properties)
{
    {
        const juce::ScopedLock sl (trackLock);
        trackName = properties.name;
        // 0 stands for no colour: the editor then draws no dot and moves the track line to the
        // left.
        trackColour = properties.colour.isTransparent() ? 0 : properties.colour.getARGB();
    }

    // Raised after the values are in place, so whoever sees the new count finds the new name and
    // colour.
    ++uiChangeCount;
}

juce::String StemsProcessor::getStemName() const
{
    const juce::ScopedLock sl (trackLock);

    // A name the user chose wins over the track's; "Stem" is the last resort, so the result is
    // never empty.
    if (customStemName.isNotEmpty())
        return customStemName;

    return trackName.isNotEmpty() ? trackName : juce::String ("Stem");
}

void StemsProcessor::setCustomStemName (const juce::String& text)
{
    {
        const juce::ScopedLock sl (trackLock);
        const auto trimmed = text.trim();
        // The track's own name keeps the stem following later renames of the track.
        customStemName = trimmed == trackName ? juce::String() : trimmed;
    }

    // Called after the lock is released, so that the host is not notified while trackLock is held.
    markStateChanged();
}

void StemsProcessor::markStateChanged()
{
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

//==============================================================================
void StemsProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state ("VelmoraStems");

    {
        const juce::ScopedLock sl (trackLock);
        // The custom name is saved as it is, empty or not, rather than the name shown: a stem that
        // follows its track still does so after loading.
        state.setProperty ("customStemName", customStemName, nullptr);
    }

    state.setProperty ("included", included.load(), nullptr);

    destData.reset();

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void StemsProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A session file can be corrupt: the blob's framing, size, text and nesting are checked first.
    auto xml = StateBlob::read (data, sizeInBytes, "VelmoraStems");

    // A rejected blob leaves the name and the included flag as they were.
    if (xml == nullptr)
        return;

    auto state = juce::ValueTree::fromXml (*xml);

    if (! state.hasType ("VelmoraStems"))
        return;

    {
        const juce::ScopedLock sl (trackLock);
        customStemName = state.getProperty ("customStemName").toString();
    }

    // A state without this property counts as included. The raised count below makes an open
    // editor read both values again.
    included = (bool) state.getProperty ("included", true);
    ++uiChangeCount;
}

//==============================================================================
void StemsProcessor::timerCallback()
{
    // The slot comes first because the later steps write to it and name files after it. Names are
    // published before requests are applied, so a rename taken in this tick reaches the region at
    // the next one, about 100 ms later.
    member.keepSlot();
    followBounce();
    publishNames();
    applyRequests();
}

void StemsProcessor::publishNames()
{
    juce::String track;
    juce::uint32 colour = 0;

    {
        const juce::ScopedLock sl (trackLock);
        track = trackName;
        colour = trackColour;
    }

    member.publish (track, getStemName(), colour, included.load());
}

void StemsProcessor::applyRequests()
{
    const auto requests = member.takeRequests();

    // The values are optional: a request to leave the stem out arrives as a present false, so the
    // test is for presence and not for the value.
    if (requests.include)
    {
        included.exchange (*requests.include);
        markStateChanged();
    }

    // An empty text removes the custom name and the stem follows its track again.
    // setCustomStemName() notifies the host itself, so only the editor's counter is left to raise.
    if (requests.rename)
        setCustomStemName (*requests.rename);

    if (requests.include || requests.rename)
        ++uiChangeCount;
}

//==============================================================================
int StemsProcessor::linkedEngineState() const
{
    const auto s = capture.state.load();
    // A speculative capture looks idle to the coordination code, so an arm command or a new
    // announcement may replace it.
    return s == CaptureEngine::capturing && capture.speculative ? (int) CaptureEngine::idle : s;
}

// Needs a held slot; both callers check that first. For capture 7 in slot 3 the engine records
// into "slot-3.wav" in that capture's folder, and the slot is remembered so that followSlotMove()
// can notice a change.
void StemsProcessor::targetEngine (juce::uint64 id)
{
    targetSlot = member.slot.load();
    capture.setTargetFile (StemsLink::stemFile (id, targetSlot));
    targetCaptureId = id;
}

// The member lost its slot (its heartbeat went stale and another instance took it) and holds
// another now: the Bounce plug-in finds a stem by the slot it is listed in, and a newcomer in the
// old slot records into the old slot's name, so the take (to come, running or finished) and its
// report move to the new slot's name.
void StemsProcessor::followSlotMove()
{
    const auto slot = member.slot.load();

    // Nothing moves without a target or while no slot is held; in the latter case the old name
    // stays until a new slot is claimed.
    if (targetCaptureId == 0 || slot < 0 || targetSlot < 0 || slot == targetSlot)
        return;

    const auto from = StemsLink::stemFile (targetCaptureId, targetSlot);

    // A rename that failed is tried again at the next tick.
    if (! capture.moveTake (from, StemsLink::stemFile (targetCaptureId, slot)))
        return;

    targetSlot = slot;

    // The report names its slot inside, so after a move from slot 3 to 5 it is written anew beside
    // the moved recording and the old one is deleted. A take not reported yet gets its report
    // later from reportCapture().
    if (reportedCaptureId == targetCaptureId)
    {
        from.withFileExtension (".json").deleteFile();
        writeReport (capture.getResult());
    }
}

void StemsProcessor::followBounce()
{
    // Comes first so that the rest of the tick, including the report, works with the file name of
    // the slot now held.
    followSlotMove();

    auto* region = member.region();
    // Without a region the link reads as idle with token 0, so a member that loses its link
    // disarms like one whose Bounce plug-in went idle.
    auto t = region != nullptr ? region->header.linkState.load() : (std::uint32_t) StemsLink::LinkState::idle;
    const auto u = region != nullptr ? region->header.armToken.load() : 0;
    const auto v = linkedEngineState();
    const bool present = region != nullptr && StemsLink::Member::isBouncePresent (*region);

    if (present && t == StemsLink::LinkState::armed)
    {
        armForTake (u, v);
    }
    else
    {
        // Without a Bounce plug-in nobody will ever stop what it armed.
        if (t == StemsLink::LinkState::armed)
            t = StemsLink::LinkState::idle;

        if (v == CaptureEngine::armed && t == StemsLink::LinkState::idle)
            capture.disarm();

        // A speculative capture was not started by the link's command, so the link's stop does not
        // end it.
        if (t == StemsLink::LinkState::stop && ! capture.speculative)
            capture.requestStop();
    }

    runWatchdog (present);
    // Runs after the commands, so an id that armForTake() has just joined already counts as the
    // current take.
    prepareForExport (present ? region->header.nextCaptureId.load() : 0, u);

    if (captureId != 0)
        reportCapture();
}

void StemsProcessor::armForTake (juce::uint64 armToken, int engineState)
{
    // The link stays armed over many ticks but a token is acted on once. Without a slot the token
    // is not noted, so the next tick tries again.
    if (armToken == captureId || member.slot.load() < 0)
        return;

    // Noted before the checks below: a stem that does not take part still answers under this id,
    // with the status none, because its engine's target belongs to another capture. Including the
    // stem later does not arm it for the same token.
    captureId = armToken;
    preparedCaptureId = 0;

    // An engine still finishing its previous recording, or a stem left out, records nothing here.
    if (engineState == CaptureEngine::capturing || engineState == CaptureEngine::stopping || ! included)
        return;

    capture.reset (false);
    targetEngine (armToken);
    capture.arm();
}

void StemsProcessor::runWatchdog (bool bouncePresent)
{
    // An offline render that ends without notice while no Bounce plug-in is there to stop it.
    if (bouncePresent || capture.state.load() != CaptureEngine::capturing || capture.speculative || ! capture.offline)
        return;

    // With the last block more than 10,000 ms ago the take is stopped; at exactly 10,000 ms it
    // still waits for the next tick.
    if (CaptureEngine::millisecondsSince (capture.lastBlockMs.load(), juce::Time::getMillisecondCounter()) > watchdogMs)
        capture.requestStop();
}

void StemsProcessor::prepareForExport (juce::uint64 announcedId, juce::uint64 armToken)
{
    const auto n = linkedEngineState();

    // The id is 0 when no Bounce plug-in is present. Then, as for a stem left out or without a
    // slot, no export may start a recording.
    if (announcedId == 0 || ! included || member.slot.load() < 0)
    {
        capture.setBackgroundArmed (false);
        return;
    }

    // Still in the Bounce plug-in's current take: nothing new is prepared.
    const bool inTake = captureId != 0 && captureId == armToken;
    const bool busy = n == CaptureEngine::armed || n == CaptureEngine::capturing || n == CaptureEngine::stopping;

    // Runs once per announced id. While the engine is busy the preparation waits, since a reset
    // and a new target would hit the running take; a later tick makes up for it.
    if (preparedCaptureId != announcedId && ! busy && ! inTake)
    {
        capture.reset (false);
        targetEngine (announcedId);
        preparedCaptureId = announcedId;
    }

    // Armed only when the engine's file belongs to the announced capture: with a preparation still
    // waiting, an export would otherwise record into the previous capture's file.
    capture.setBackgroundArmed (! inTake && preparedCaptureId == announcedId);

    // A recording that started by itself joins the announced capture here. A speculative one
    // counts as idle, so the member takes on the id only when the engine drops that mark or has
    // moved past capturing.
    if (capture.autoStarted && preparedCaptureId == announcedId && n != CaptureEngine::idle && captureId != announcedId)
        captureId = announcedId;
}

void StemsProcessor::reportCapture()
{
    const auto s = capture.state.load();
    auto status = statusOf (s, capture.speculative);
    juce::int64 timelineStart = StemsLink::notFinished, samples = 0;

    if (s == CaptureEngine::finished)
    {
        const auto result = capture.getResult();

        // Once per recorded capture, whichever capture the member reports under by now.
        if (targetCaptureId != 0 && targetCaptureId != reportedCaptureId)
        {
            reportedCaptureId = targetCaptureId;
            writeReport (result);
        }

        timelineStart = result.timelineStartSamples;
        samples = result.samples;
    }

    // The engine's take belongs to another capture (or to none): reporting it under this id would
    // make a stem of this capture out of a recording that is not in its folder.
    if (targetCaptureId != captureId)
    {
        status = StemsLink::CaptureStatus::none;
        timelineStart = StemsLink::notFinished;
        samples = 0;
    }

    // Sent at every tick while a capture is joined, so a newly claimed slot, whose capture fields
    // start out cleared, soon carries the status again.
    member.publishCapture (captureId, status, timelineStart, samples, (int) capture.sampleRate.load());
}

void StemsProcessor::writeReport (const CaptureEngine::Result& result)
{
    if (result.file == juce::File())
        return;

    juce::String track;

    {
        const juce::ScopedLock sl (trackLock);
        track = trackName;
    }

    auto json = result.toJson();
    auto* object = json.getDynamicObject();
    object->setProperty ("plugin", "Velmora Stems");
    object->setProperty ("stemName", getStemName());
    object->setProperty ("trackName", track);
    object->setProperty ("slot", member.slot.load());
    object->setProperty ("blockSize", preparedBlockSize.load());
    object->setProperty ("hostLatencySamples", getLatencySamples());

    // A failed write is not retried: the report is written once per capture.
    JsonWriter::writeFile (result.file.withFileExtension (".json"), json);
}
