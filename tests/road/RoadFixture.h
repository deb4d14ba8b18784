#pragma once

#include "cloud/VelmoraApi.h"
#include "engine/AudioPluginAudioProcessor.h"
#include "host/HeadlessHost.h"
#include "road/LateTrack.h"
#include "stems/StemsProcessor.h"
#include "support/Isolation.h"
#include "tools/fake-cloud/FakeCloud.h"
#include "support/StandInSession.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>

// One DAW session on the road of an automatic bounce, in one process: the local stand-in of the
// service (user u1 "Ada", artist a1, project p1, track t1 "Song" with versions 1 and 2), a Bounce
// plug-in on the master and three Stems plug-ins on tracks that the DAW starts processing
// `lateBlocks` blocks into each render (so their stems start after the bounce on the timeline).
// Every track carries impulses at frames of its own; the master carries all of them, as a mix
// would. Nothing here plays the bounce controller's part: its own 5 Hz tick runs.
class RoadTest : public IsolatedTest
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 512;
    static constexpr int numStems = 3;
    static constexpr int lateBlocks = 20;                         // 10,240 samples: not near a sixteenth line
    static constexpr juce::int64 lateSamples = (juce::int64) lateBlocks * blockSize;
    static constexpr juce::int64 exportStart = 480000;            // bar 6 at 120 bpm: on the grid

    void SetUp() override
    {
        IsolatedTest::SetUp();
        ASSERT_TRUE (cloud.isRunning());
        VelmoraApi::setConfigForTesting ({ "velmora-road-test", cloud.functionsBaseUrl(), cloud.webApiKey() },
                                         { cloud.identityHost(), cloud.identityHost() });
        cloud.addUser (FakeCloud::User ("u1", "Ada"));
        cloud.addArtist ({ "a1", "The Artist", "", { "u1" } });
        cloud.addProject ({ "a1", "p1", "First", "", { { "u1", "Owner" } } });
        cloud.addTrack ("p1", "t1", "Song", 2);

        bounce = std::make_unique<AudioPluginAudioProcessor>();
        auto& c = bounce->controller;
        c.settleMs = 1000;
        c.retryDelaysMs[0] = 400;
        c.retryDelaysMs[1] = 800;
        c.retryDelaysMs[2] = 1200;

        // The take as it was handed to the uploader (which deletes it once it is sent).
        c.startUpload = [this] (const Uploader::Request& request)
        {
            sent = request;
            ++uploadsStarted;
            request.audioFile.copyFileTo (sentTake());
            bounce->uploader.start (request);
        };

        const char* names[numStems] = { "Drums", "Bass", "Keys" };

        for (int i = 0; i < numStems; ++i)
        {
            stems[(size_t) i] = std::make_unique<StemsProcessor>();
            juce::AudioProcessor::TrackProperties properties;
            properties.name = names[i];
            stems[(size_t) i]->updateTrackProperties (properties);
            tracks[(size_t) i] = std::make_unique<LateTrack> (*stems[(size_t) i]);
        }
    }

    void TearDown() override
    {
        tracks = {};
        stems = {};
        bounce.reset();
        // Replies still queued for the message thread find their receivers gone.
        TestSupport::pump (50);
        VelmoraApi::resetConfigForTesting();
        IsolatedTest::TearDown();
    }

    //==============================================================================================
    void signInAndLink (bool forApproval = false)
    {
        bounce->session = standInSession (cloud, "u1", "Ada");

        const Model::LinkedTrack link { "a1", "p1", "t1", "The Artist", "First", "Song", "" };
        bounce->setLinkedTrack (link);
        BounceController::Target target;
        target.setLink (link);
        target.nextVersion = 3;
        target.orderIndex = 0;
        target.forApproval = forApproval;
        bounce->controller.setTarget (target);
        bounce->autoSend = true;
    }

    // Impulses of track i at frames (from the start of a render) of its own, all after the frames
    // its late start leaves out; track 0 also at `earlyFrames`.
    std::vector<juce::int64> framesOf (int i) const
    {
        std::vector<juce::int64> frames { lateSamples + 5000 + 1000 * i, 100003 + 7 * i, 200001 + 17 * i };

        if (i == 0)
            frames.insert (frames.end(), earlyFrames.begin(), earlyFrames.end());

        return frames;
    }

    std::set<juce::int64> allFrames() const
    {
        std::set<juce::int64> all;

        for (int i = 0; i < numStems; ++i)
            for (auto f : framesOf (i))
                all.insert (f);

        return all;
    }

    // Master with `master` (the mix of the tracks' impulses unless given), tracks with their own.
    void wire (SignalSource master = {})
    {
        std::vector<juce::int64> mix;

        for (auto f : allFrames())
            mix.push_back (exportStart + f);

        daw.add (*bounce, master ? master : Signals::impulses (mix), [this] (bool b) { bounce->bounceStateChanged (b); });

        for (int i = 0; i < numStems; ++i)
        {
            std::vector<juce::int64> mine;

            for (auto f : framesOf (i))
                mine.push_back (exportStart + f);

            auto* p = stems[(size_t) i].get();
            daw.add (*tracks[(size_t) i], Signals::impulses (mine), [p] (bool b) { p->bounceStateChanged (b); });
        }

        daw.prepare (rate, blockSize);
    }

    // Signed in, linked and automatic: the Bounce plug-in background-arms and announces the next
    // capture id, and every Stems plug-in prepares for it.
    bool waitUntilReady (int timeoutMs = 10000)
    {
        return TestSupport::pumpUntil ([this] {
            auto* region = bounce->stemsHost.region();

            if (region == nullptr || ! bounce->capture.backgroundArmed.load())
                return false;

            const auto announced = region->header.nextCaptureId.load();

            for (auto& s : stems)
                if (announced == 0 || s->preparedCaptureId != announced || ! s->capture.backgroundArmed.load())
                    return false;

            return true;
        }, timeoutMs);
    }

    juce::uint64 announcedId() const { return bounce->stemsHost.region()->header.nextCaptureId.load(); }

    // `count` Stems plug-ins report the status for the announced capture (reads the link region only).
    bool stemsReport (int status, int count = numStems) const
    {
        int reporting = 0;

        for (auto& c : bounce->stemsHost.captures (announcedId()))
            reporting += c.status == status ? 1 : 0;

        return reporting == count;
    }

    // The export's blocks on their own, as a host script renders them between its own flag changes
    // and prepares: `samples` samples continuous from exportStart (or `timeline`).
    static RenderOptions exportBlocks (juce::int64 samples, TimelineScript timeline = {})
    {
        RenderOptions options;
        options.totalSamples = samples;
        options.timeline = timeline ? timeline : Timelines::continuous (rate, exportStart);
        return options;
    }

    // The DAW back in real time with its transport stopped.
    void stopTransport()
    {
        RenderOptions stopped;
        stopped.totalSamples = 2 * blockSize;
        daw.render (stopped);
    }

    // Every frame of both channels of the WAV is what the host rendered: the impulses at `frames`
    // (counted from the file's first frame) and silence everywhere else, to the 24-bit step.
    static void expectImpulsesOnly (const juce::File& wav, const std::set<juce::int64>& frames, juce::int64 length)
    {
        const auto decoded = TestSupport::decodeWithSox (wav);
        ASSERT_EQ (decoded.frames, length) << wav.getFileName();

        for (juce::int64 i = 0; i < decoded.frames; ++i)
            for (int ch = 0; ch < decoded.channels; ++ch)
                ASSERT_NEAR (decoded.at (i, ch), frames.count (i) > 0 ? 0.75f : 0.0f, 1.0f / 8388608.0f)
                    << wav.getFileName() << " frame " << i << " channel " << ch;
    }

    // One export of `samples` samples from exportStart, the tracks starting `lateBlocks` late.
    // After an export with a flag the DAW goes back to processing in real time with the transport
    // stopped (an export without a flag just ends: the offline stall watch stops that take).
    // Midway the DAW waits until `reportingStems` Stems plug-ins report that they record.
    void render (juce::int64 samples, ExportStyle style, double speed = 0.0, int reportingStems = numStems)
    {
        for (auto& t : tracks)
            t->blocksToSkip = lateBlocks;

        RenderOptions options;
        options.totalSamples = samples;
        options.timeline = Timelines::continuous (rate, exportStart);
        options.exportStyle = style;
        options.speed = speed;

        // A real export lasts long enough for the Stems plug-ins to report that they record (they do
        // on their 10 Hz tick); one rendered flat out on a busy machine may not. From midway on, the
        // DAW slows down until they do, while the take records: never more than 100 ms between two
        // blocks, which no plug-in takes for a pause of the export (a pause restarts the render-speed
        // check, and the stall watch ends an export's take).
        daw.beforeBlock = [this, midway = lateSamples + (juce::int64) (3.5 * rate), deadline = juce::uint32 (0), reportingStems] (int, juce::int64 done) mutable
        {
            if (done < midway || bounce->capture.state.load() != CaptureEngine::capturing)
                return;

            if (deadline == 0)
                deadline = juce::Time::getMillisecondCounter() + 10000;

            const auto slice = juce::Time::getMillisecondCounter() + 100;

            while (! stemsReport (StemsLink::CaptureStatus::recording, reportingStems)
                   && juce::Time::getMillisecondCounter() < juce::jmin (slice, deadline))
                juce::Thread::sleep (5);
        };

        daw.renderOnThread (options);
        daw.beforeBlock = nullptr;

        if (style != ExportStyle::none)
        {
            RenderOptions stopped;
            stopped.totalSamples = 2 * blockSize;
            daw.render (stopped);
        }
    }

    bool waitForUploadEnd (int timeoutMs = 60000)
    {
        return TestSupport::pumpUntil ([this] {
            return bounce->uploader.stage == Uploader::done || bounce->uploader.stage == Uploader::failed;
        }, timeoutMs);
    }

    bool waitForNotice (BounceController::Notice n, int timeoutMs = 20000)
    {
        return TestSupport::pumpUntil ([this, n] { return bounce->controller.notice == n; }, timeoutMs);
    }

    juce::File sentTake() const { return root.getChildFile ("sent take.wav"); }
    juce::File exportLog() const { return captures().getParentDirectory().getChildFile ("Export log.txt"); }
    juce::File reports() const { return captures().getParentDirectory().getChildFile ("Reports"); }

    // The messages of the export log (the part after date, time and host description), in order.
    juce::StringArray logMessages() const
    {
        return TestSupport::exportLogMessages (exportLog(), bounce->controller.hostDescription);
    }

    // Frames where both channels hold an impulse.
    static std::set<juce::int64> impulsesIn (const juce::File& wav)
    {
        auto decoded = TestSupport::decodeWithSox (wav);
        std::set<juce::int64> frames;

        for (juce::int64 i = 0; i < decoded.frames; ++i)
            if (decoded.at (i, 0) > 0.5f && decoded.at (i, decoded.channels - 1) > 0.5f)
                frames.insert (i);

        return frames;
    }

    bool logHas (const juce::String& message) const { return logMessages().contains (message); }

    // Every Stems plug-in reports a finished stem for the capture.
    bool waitForStems (juce::uint64 id, int timeoutMs = 20000)
    {
        return TestSupport::pumpUntil ([this, id] {
            int finished = 0;

            for (auto& c : bounce->stemsHost.captures (id))
                finished += c.status == StemsLink::CaptureStatus::finished ? 1 : 0;

            return finished == numStems;
        }, timeoutMs);
    }

    size_t callsTo (const juce::String& function) const { return cloud.requestsTo (function).size(); }

    std::vector<juce::int64> earlyFrames;
    FakeCloud cloud;
    std::unique_ptr<AudioPluginAudioProcessor> bounce;
    std::array<std::unique_ptr<StemsProcessor>, numStems> stems;
    std::array<std::unique_ptr<LateTrack>, numStems> tracks;
    HeadlessHost daw;
    Uploader::Request sent;
    int uploadsStarted = 0;
};
