#include "ui/bounce/BouncePanel.h"
#include "ui/Theme.h"

using State = Model::BounceState;

BouncePanel::BouncePanel (CaptureEngine& e, PreviewPlayer& p, Uploader& u, StemsLink::Host& h, std::atomic<bool>& a,
                          BounceController& c)
    : engine (e), player (p), uploader (u), host (h), autoSend (a), controller (c)
{
    // A version finalized before this panel existed is never reported again.
    uploadNotified = uploader.finalized;

    auto initial = State::idle;

    if (uploadInFlight())
        initial = State::uploading;
    else if (uploader.stage == Uploader::done)
        initial = State::done;
    else if (uploader.stage == Uploader::failed)
        initial = State::failed;
    else
    {
        switch (engineState())
        {
            case CaptureEngine::armed:     initial = State::armed; break;
            case CaptureEngine::capturing:
            case CaptureEngine::stopping:  initial = State::recording; break;
            case CaptureEngine::finished:  initial = State::review; break;
            default:                       break;
        }
    }

    setState (initial);
}

BouncePanel::~BouncePanel()
{
    stopTimer();
}

int BouncePanel::engineState() const
{
    const auto s = engine.state.load();
    return s == CaptureEngine::capturing && engine.speculative.load() ? (int) CaptureEngine::idle : s;
}

bool BouncePanel::uploadInFlight() const
{
    return uploader.stage >= Uploader::presigningAudio && uploader.stage <= Uploader::attachingStems;
}

void BouncePanel::setState (State newState)
{
    const auto previous = state;

    if (newState == State::review && state == State::uploading)
    {
        controller.handled = true;
        state = State::review;
    }
    else
    {
        state = newState;

        if (newState != State::review)
            player.unload();
    }

    stopTimer();

    switch (state)
    {
        case State::idle:
            if (previous != State::idle && previous != State::done)
                cleanUpForIdle (previous);
            startTimerHz (2);
            break;
        case State::armed:
        case State::recording:  startTimerHz (30); break;
        case State::review:     startTimerHz (10); break;
        case State::uploading:  startTimerHz (15); break;
        case State::done:
            if (! uploader.request.automatic && engine.state.load() == CaptureEngine::finished)
                engine.reset (true);
            startTimerHz (2);
            break;
        case State::failed:     break;
    }

    repaint();

    if (onStateChanged)
        onStateChanged (state);
}

// What leaving a state for idle at the editor's request undoes: a manual upload, an armed or manual
// capture, a take waiting for review.
void BouncePanel::cleanUpForIdle (State previous)
{
    if (uploadInFlight() && ! uploader.request.automatic)
        uploader.cancel();

    const auto s = engine.state.load();

    if (s == CaptureEngine::armed)
    {
        engine.disarm();
        host.stopStems();

        if (host.armToken != 0)
            BounceController::deleteStemsFolder (StemsLink::stemsFolder (host.armToken));
    }
    else if (s == CaptureEngine::capturing && ! engine.speculative.load() && ! engine.autoStarted.load())
    {
        engine.requestStop();
        host.stopStems();

        if (host.armToken != 0)
            BounceController::deleteStemsFolder (StemsLink::stemsFolder (host.armToken));
    }
    else if (s == CaptureEngine::finished && previous == State::review)
    {
        controller.discard();
    }
}

void BouncePanel::timerCallback()
{
    switch (state)
    {
        case State::idle:
        case State::done:
            if (uploadInFlight())
            {
                uploadNotified = false;
                setState (State::uploading);
            }
            else if (engine.state.load() == CaptureEngine::capturing && ! engine.speculative.load())
                setState (State::recording);
            else if (engine.state.load() == CaptureEngine::finished && state == State::idle)
                setState (State::review);
            break;

        case State::armed:
        case State::recording:
        {
            const auto s = engineState();

            if (s == CaptureEngine::failed)
            {
                controller.handled = true;
                engine.reset (true);
                controller.releaseStems();
                setState (State::idle);
            }
            else if (state == State::armed && s == CaptureEngine::capturing)
                setState (State::recording);
            else if (state == State::recording && s == CaptureEngine::finished)
                setState (State::review);
            break;
        }

        case State::review:
            if (uploadInFlight())
            {
                uploadNotified = false;
                setState (State::uploading);
            }
            break;

        case State::uploading:
            if (uploader.finalized && ! uploadNotified)
            {
                uploadNotified = true;

                if (onVersionUploaded)
                    onVersionUploaded (uploader.versionNumber, uploader.trackID);
            }

            if (uploader.stage == Uploader::idle)
                setState (uploader.finalized ? State::done : State::idle);
            else if (uploader.stage == Uploader::done)
                setState (State::done);
            else if (uploader.stage == Uploader::failed)
                setState (State::failed);
            break;

        case State::failed:
            break;
    }
}

void BouncePanel::paint (juce::Graphics& g)
{
    static const char* const names[] = { "Ready to bounce", "Armed", "Recording", "Review your bounce", "Uploading",
                                         "Sent", "The upload failed" };
    g.setColour (Theme::Colours::textSecondary);
    g.setFont (juce::Font (Theme::font (Theme::Text::heading)));
    g.drawText (names[(int) state], getLocalBounds(), juce::Justification::centred, true);
}
