#pragma once

#include "cloud/MemorySessionBackend.h"
#include "cloud/SessionStore.h"
#include "cloud/VelmoraApi.h"
#include "engine/AudioPluginAudioProcessor.h"
#include "support/Isolation.h"
#include "support/Snapshot.h"
#include "tools/fake-cloud/FakeCloud.h"
#include "ui/AudioPluginAudioProcessorEditor.h"
#include "support/StandInSession.h"

#include <gtest/gtest.h>

#include <memory>

// A Bounce processor talking to the local stand-in of the service, and its window. The world:
// user u1 "Ada Lovelace" (plan "pro", 2 GB of 10 GB used), artist a1 "The Artist", project p1
// "First" where u1 is Owner (tracks t1 "Song" with 2 versions, t2 "Other" with 1), project p2
// "Second" where u1 is Creative (track t3 "Demo"). The session store lives in memory. The bounce
// controller's timer is stopped: tests tick it by hand when it matters.
class EditorTest : public IsolatedTest
{
protected:
    using Editor = AudioPluginAudioProcessorEditor;
    using Screen = Editor::Screen;
    using State = Model::BounceState;

    void SetUp() override
    {
        IsolatedTest::SetUp();
        cloud = std::make_unique<FakeCloud>();
        store = std::make_shared<MemorySessionBackend>();
        ASSERT_TRUE (cloud->isRunning());
        VelmoraApi::setConfigForTesting ({ "velmora-ui-test", cloud->functionsBaseUrl(), cloud->webApiKey() },
                                         { cloud->identityHost(), cloud->identityHost() });
        SessionStore::setBackendForTesting (store);

        cloud->addUser (FakeCloud::User ("u1", "Ada Lovelace", "", "pro", 2000000000, 10000000000));
        cloud->addArtist ({ "a1", "The Artist", "", { "u1" } });
        cloud->addProject ({ "a1", "p1", "First", "", { { "u1", "Owner" } } });
        cloud->addTrack ("p1", "t1", "Song", 2);
        cloud->addTrack ("p1", "t2", "Other", 1);
        cloud->addProject ({ "a1", "p2", "Second", "", { { "u1", "Creative" } } });
        cloud->addTrack ("p2", "t3", "Demo", 1);

        processor = std::make_unique<AudioPluginAudioProcessor>();
        processor->controller.stopTimer();
    }

    void TearDown() override
    {
        editor.reset();
        // The stand-in goes first: calls it still holds back (injected delays) end at once, so the
        // processor's network pool has nothing to wait for.
        cloud.reset();
        processor.reset();
        // Replies still queued for the message thread find their receivers gone.
        TestSupport::pump (50);
        SessionStore::setBackendForTesting (nullptr);
        VelmoraApi::resetConfigForTesting();
        IsolatedTest::TearDown();
    }

    // The processor signed in as u1 (as a window, or the restored state, would leave it).
    void signInProcessor()
    {
        processor->session = standInSession (*cloud, "u1", "Ada Lovelace");
    }

    // The processor's session, as the keyring keeps it.
    void storeSession() { store->put (SessionStore::serviceName(), SessionStore::textOf (processor->session)); }

    // Every keyring call asked so far has run.
    bool keyringSettled() { return waitFor ([this] { return processor->sessionStore.isIdle(); }); }

    void linkSong() { processor->setLinkedTrack ({ "a1", "p1", "t1", "The Artist", "First", "Song", "" }); }

    Editor& open()
    {
        editor.reset (dynamic_cast<Editor*> (processor->createEditor()));
        return *editor;
    }

    // The window signed in and linked to "Song", once the service has answered for the track.
    Editor& openOnSong()
    {
        signInProcessor();
        linkSong();
        auto& e = open();
        EXPECT_TRUE (waitFor ([&] { return e.trackCard.versionLine.getText() == "Next bounce: v3"; }));
        return e;
    }

    void close() { editor.reset(); }

    static bool waitFor (const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        return TestSupport::pumpUntil (condition, timeoutMs);
    }

    // A finished take as the capture engine leaves it, waiting for review, with its file on disk.
    juce::File finishTake()
    {
        auto file = captures().getChildFile ("Velmora Bounce 2024-01-01 10.00.00.wav");
        file.getParentDirectory().createDirectory();
        {
            auto stream = std::make_unique<juce::FileOutputStream> (file);
            std::unique_ptr<juce::AudioFormatWriter> writer (
                juce::WavAudioFormat().createWriterFor (stream.get(), 48000.0, 2, 24, {}, 0));
            stream.release();
            juce::AudioBuffer<float> block (2, 48000);
            block.clear();
            block.setSample (0, 100, 0.5f);
            writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
        }

        auto& engine = processor->capture;
        engine.updateResult ([&file] (CaptureEngine::Result& r)
        {
            r.file = file;
            r.take = 1;
            r.sampleRate = 48000.0;
            r.channels = 2;
            r.samples = 48000;
            r.seconds = 1.0;
            r.peak = 0.5f;
            r.detectedBy = "arm";
        });
        engine.adoptFileForTesting (file);
        engine.state = CaptureEngine::finished;
        return file;
    }

    // A take sent by hand to the linked track, held at its first call (the presign) for a while.
    void startUpload (const juce::String& trackId = "t1", const juce::String& title = "Song")
    {
        cloud->inject ("pluginPresignUpload", FakeCloud::Fault::delay (1500));
        Uploader::Request request;
        request.audioFile = finishTake();
        processor->capture.reset (false);   // the uploader has the take now
        request.target = { "a1", "p1", trackId, "The Artist", "First", title, "" };
        request.label = "v3";
        processor->uploader.start (request);
        ASSERT_EQ (processor->uploader.stage, (int) Uploader::presigningAudio);
    }

    // Which views of the window are visible, in a fixed order, for tables.
    juce::String visibleViews() const
    {
        juce::StringArray shown;
        const std::pair<const juce::Component*, const char*> views[] = {
            { &editor->header, "header" },        { &editor->footer, "footer" },
            { &editor->loginView, "login" },      { &editor->projectPicker, "projects" },
            { &editor->newProjectForm, "newProject" }, { &editor->trackPicker, "tracks" },
            { &editor->trackCard, "card" },       { &editor->bouncePanel, "bounce" },
            { &editor->sidePanel, "side" },       { &editor->updateRequired, "update" },
            { &editor->signedOutNotice, "notice" }, { &editor->storeNotice, "storeNotice" },
        };

        for (auto& [view, name] : views)
            if (view->isVisible())
                shown.add (name);

        return shown.joinIntoString (" ");
    }

    std::unique_ptr<FakeCloud> cloud;
    std::shared_ptr<MemorySessionBackend> store;
    std::unique_ptr<AudioPluginAudioProcessor> processor;
    std::unique_ptr<Editor> editor;
};
