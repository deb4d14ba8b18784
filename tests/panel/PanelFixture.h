#pragma once

#include "bounce/ControllerFixture.h"
#include "support/Snapshot.h"
#include "ui/VelmoraLookAndFeel.h"
#include "ui/bounce/BouncePanel.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

// A bounce panel on a Bounce processor whose engines the test sets up directly: the capture
// engine's state and atomics, finished takes and Stems plug-in slots (ControllerTest), the
// uploader's stage and flags. The bounce controller's own tick is stopped and its uploads are
// recorded, not started; the panel's tick is called by the test. Saves run their worker through a
// launcher the test may hold back (else on the processor's workers), and saved folders are recorded
// instead of shown.
class PanelTest : public ControllerTest
{
protected:
    using State = Model::BounceState;

    void SetUp() override
    {
        ControllerTest::SetUp();
        engine().prepare (rate, 2);
    }

    void TearDown() override
    {
        panels.clear();
        ControllerTest::TearDown();
    }

    // A new panel on the processor's engines, as an editor builds it, sized as the editor lays it
    // out beside the side panel (320 × 332) or alone (712 × 332).
    BouncePanel& makePanel (int width = 712, int height = 332)
    {
        panels.push_back (std::make_unique<BouncePanel> (engine(), bounce->preview, uploader(), host(), bounce->autoSend,
                                                         controller(), bounce->workers));
        auto& p = *panels.back();
        p.launchWorker = [this] (std::function<void()> job)
        {
            if (holdWorkers)
            {
                heldJobs.push_back (std::move (job));
                return true;
            }

            return bounce->workers.launch ("Velmora worker", std::move (job));
        };
        p.revealFolder = [this] (const juce::File& folder)
        {
            revealed.push_back (folder);
            return true;
        };
        p.onStateChanged = [this] (State s) { reported.push_back (s); };
        p.onVersionUploaded = [this] (int version, const juce::String& trackId) { versions.push_back ({ version, trackId }); };
        p.setSize (width, height);
        return p;
    }

    BouncePanel& panel() { return *panels.back(); }
    Uploader& uploader() { return bounce->uploader; }

    // A click as the button delivers it, at once rather than as a message (so no timer of the
    // panel runs in between): nothing when disabled, a toggle first for a switch.
    static void click (juce::Button& button)
    {
        if (! button.isEnabled())
            return;

        if (button.getClickingTogglesState())
            button.setToggleState (! button.getToggleState(), juce::dontSendNotification);

        if (button.onClick)
            button.onClick();
    }

    void tick (int times = 1)
    {
        for (int i = 0; i < times; ++i)
            panel().timerCallback();
    }

    static juce::String text (const juce::Label& label) { return label.getText(); }

    // A file with some text in a folder that may not exist yet.
    static bool putFile (const juce::File& folder, const juce::String& name, const juce::String& content)
    {
        return folder.createDirectory() && folder.getChildFile (name).replaceWithText (content);
    }

    // The uploader as it is in the middle of a request: its stage and flags, with the request the
    // bounce controller would have handed over.
    void fakeUpload (int stage, bool automatic = false, int stems = 0, bool finalized = false, bool pending = false)
    {
        Uploader::Request request;
        request.audioFile = captures().getChildFile ("sent.wav");
        request.target = { "a1", "p1", "t1", "The Artist", "First", "Song", "" };
        request.label = "v4";
        request.automatic = automatic;

        if (stems > 0)
        {
            StemsPackager::Input input;
            input.stems.resize ((size_t) stems);
            input.name = "Song v4 stems";
            input.zip = StemsLink::stemsFolder (0x1234567).getChildFile ("Song v4 stems.zip");
            request.stems = input;
        }

        uploader().request = request;
        uploader().stage = stage;
        uploader().finalized = finalized || (stage >= Uploader::packagingStems && stage <= Uploader::done);
        uploader().pending = pending;
        uploader().versionNumber = uploader().finalized ? 4 : 0;
        uploader().trackID = "t1";
    }

    std::vector<std::unique_ptr<BouncePanel>> panels;
    std::vector<State> reported;
    std::vector<std::pair<int, juce::String>> versions;
    std::vector<juce::File> revealed;
    std::vector<std::function<void()>> heldJobs;
    bool holdWorkers = false;
    juce::SharedResourcePointer<VelmoraLookAndFeel> look;
};
