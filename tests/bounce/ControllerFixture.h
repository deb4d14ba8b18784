#pragma once

#include "cloud/VelmoraApi.h"
#include "engine/AudioPluginAudioProcessor.h"
#include "engine/StemsLinkRegion.h"
#include "support/Isolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

// A Bounce processor whose bounce controller the test ticks by hand (its timer is stopped), with
// finished takes and Stems plug-in slots made up directly: a 24-bit WAV written by the framework's
// writer (as the capture engine writes its takes) and the engine's result describing it, and member
// slots in the link region. Uploads are recorded, not started; cloud calls go to a closed port on
// 127.0.0.1 and fail there.
class ControllerTest : public IsolatedTest
{
protected:
    static constexpr double rate = 48000.0;
    using Result = CaptureEngine::Result;
    using Notice = BounceController::Notice;

    void SetUp() override
    {
        IsolatedTest::SetUp();
        VelmoraApi::setConfigForTesting ({ "velmora-controller-test", "http://127.0.0.1:1/functions/", "key" },
                                         { "127.0.0.1:1", "127.0.0.1:1" });
        bounce = std::make_unique<AudioPluginAudioProcessor>();
        controller().stopTimer();
        controller().startUpload = [this] (const Uploader::Request& r) { uploads.push_back (r); };
    }

    void TearDown() override
    {
        bounce.reset();
        TestSupport::pump (50);
        VelmoraApi::resetConfigForTesting();
        IsolatedTest::TearDown();
    }

    BounceController& controller() { return bounce->controller; }
    CaptureEngine& engine() { return bounce->capture; }
    StemsLink::Host& host() { return bounce->stemsHost; }

    void setTarget (const juce::String& trackId = "t1", int nextVersion = 4, bool forApproval = false)
    {
        BounceController::Target t;
        t.artistId = "a1";
        t.projectId = "p1";
        t.trackId = trackId;
        t.artistName = "The Artist";
        t.projectName = "First";
        t.trackTitle = "Song";
        t.coverUrl = "https://velmora.example/cover.png";
        t.nextVersion = nextVersion;
        t.orderIndex = 2;
        t.forApproval = forApproval;
        controller().setTarget (t);
    }

    // A distinct value in every frame and channel: a ramp, as far as 24 bits tell.
    static void writeWav (const juce::File& file, int channels, juce::int64 frames, double sampleRate = rate, float gain = 1.0f)
    {
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, (unsigned) channels, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        juce::AudioBuffer<float> block (channels, 4096);

        for (juce::int64 done = 0; done < frames;)
        {
            const auto n = (int) juce::jmin ((juce::int64) block.getNumSamples(), frames - done);

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                    block.setSample (ch, i, gain * ((float) (((done + i) * 7 + ch * 3) % 4000) / 8000.0f - 0.25f));

            writer->writeFromAudioSampleBuffer (block, 0, n);
            done += n;
        }
    }

    struct TakeSetup
    {
        int channels = 2;
        juce::int64 frames = 48000;
        juce::int64 timelineStart = 96000;   // where the file's first sample lies on the host timeline
        double bpm = 0.0;                    // 0: no tempo (no beat positions)
        bool autoStarted = false;
        float peak = 0.5f;
        bool timelineComplete = true;
        juce::int64 silenceInFront = 0;      // samples of silence the writer put before the first block
    };

    // A finished take as the capture engine leaves it, with its file on disk.
    Result finishTake (const TakeSetup& setup)
    {
        Result r;
        r.file = captures().getChildFile ("Velmora Bounce take " + juce::String (++takeNumber) + ".wav");
        writeWav (r.file, setup.channels, setup.frames, rate, setup.peak > 0.0f ? 1.0f : 0.0f);
        r.take = takeNumber;
        r.exportStartsAtStart = engine().exportStarts.load();
        r.sampleRate = rate;
        r.channels = setup.channels;
        r.samples = setup.frames;
        r.seconds = (double) setup.frames / rate;
        r.peak = setup.peak;
        r.offline = setup.autoStarted;
        r.startSeconds = (double) setup.timelineStart / rate;
        const auto firstBlock = setup.timelineStart + setup.silenceInFront;
        r.timeline = { { setup.silenceInFront, firstBlock } };
        r.ppq = { setup.bpm > 0.0 ? (double) firstBlock / (60.0 / setup.bpm * rate) : std::numeric_limits<double>::quiet_NaN() };
        r.bpm = setup.bpm;
        r.timelineComplete = setup.timelineComplete;
        r.timelineStartSamples = setup.timelineStart;
        r.detectedBy = setup.autoStarted ? "offline flag" : "arm";
        engine().updateResult ([&r] (Result& result) { result = r; });
        engine().adoptFileForTesting (r.file);
        engine().autoStarted = setup.autoStarted;
        engine().state = CaptureEngine::finished;
        return r;
    }

    // The take's capture id: the one the Stems plug-ins report their stems under.
    juce::uint64 armTake()
    {
        host().armTake();
        return host().armToken;
    }

    // A live Stems plug-in in member slot `slot`, reporting a capture.
    void addStem (int slot, const juce::String& name, juce::uint64 captureId, int status, juce::int64 timelineStart,
                  juce::int64 samples = 48000, int sampleRate = 48000)
    {
        auto& m = host().region()->members[slot];
        m.memberId = StemsLink::randomId();
        m.heartbeat = StemsLink::nowMs();
        StemsLink::writeText (m.stemName, name);
        StemsLink::writeText (m.trackName, name);
        m.captureId = captureId;
        m.captureStatus = status;
        m.timelineStartSamples = timelineStart;
        m.samples = samples;
        m.sampleRate = sampleRate;
    }

    // `count` finished stems of a new take's capture, with their files (stereo WAVs that start with
    // the take, and reports with a complete timeline).
    juce::uint64 finishedStems (int count, juce::int64 samples = 48000, juce::int64 timelineStart = 96000)
    {
        const auto id = armTake();

        for (int i = 0; i < count; ++i)
        {
            const auto wav = StemsLink::stemsFolder (id).getChildFile ("slot-" + juce::String (i) + ".wav");
            writeWav (wav, 2, samples);
            wav.withFileExtension ("json").replaceWithText (
                "{\"timelineComplete\": true, \"timeline\": [[0, " + juce::String (timelineStart) + ", null]]}");
            addStem (i, "Stem " + juce::String (i + 1), id, StemsLink::CaptureStatus::finished, timelineStart, samples);
        }

        return id;
    }

    juce::File exportLog() const { return captures().getParentDirectory().getChildFile ("Export log.txt"); }

    static juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    }

    std::unique_ptr<AudioPluginAudioProcessor> bounce;
    std::vector<Uploader::Request> uploads;
    int takeNumber = 0;
};
