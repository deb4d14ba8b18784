#pragma once

#include "engine/CaptureEngine.h"
#include "host/ScriptedPlayHead.h"
#include "support/Isolation.h"

// Feeds a capture engine blocks directly, as the processor would, with a clock of its own: every
// block advances the engine's clock by the block's duration divided by `speed`, so real time
// (speed 1) and faster-than-real-time rendering (speed 10) are exact and independent of the machine.
class EngineDriver
{
public:
    EngineDriver (CaptureEngine& engineToDrive, double sampleRate, int channels = 2)
        : engine (engineToDrive), rate (sampleRate), buffer (channels, 65536)
    {
        engine.clock = [this] { return now(); };
        engine.prepare (sampleRate, channels);
    }

    ~EngineDriver() { engine.clock = [] { return juce::Time::getMillisecondCounterHiRes(); }; }

    double now() const
    {
        if (beforeClockRead)
            beforeClockRead();
        return nowMs;
    }

    // One block of `n` samples of the sine test signal at the info's timeline position.
    void block (int n, CaptureEngine::BlockInfo info, double speed = 1.0)
    {
        auto start = info.timeInSamples != CaptureEngine::noPosition ? info.timeInSamples : rendered;
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);

        for (int ch = 0; ch < view.getNumChannels(); ++ch)
            for (int i = 0; i < n; ++i)
                view.setSample (ch, i, value (ch, start + i));

        // What the engine is handed, in order: a take's file is a run of these samples.
        if (recording)
            for (int ch = 0; ch < view.getNumChannels(); ++ch)
                fed[(size_t) ch].insert (fed[(size_t) ch].end(), view.getReadPointer (ch), view.getReadPointer (ch) + n);

        engine.process (view, info);
        rendered += n;
        nowMs += n * 1000.0 / rate / speed;
    }

    // `count` blocks of `n`, continuous on the timeline from `timelineStart` (or without position
    // when timelineStart is noPosition).
    void play (int count, int n, juce::int64 timelineStart, bool playing, bool offline, double speed = 1.0, double bpm = 120.0)
    {
        for (int i = 0; i < count; ++i)
        {
            auto info = blockInfo (timelineStart == CaptureEngine::noPosition ? CaptureEngine::noPosition
                                                                               : timelineStart + (juce::int64) i * n,
                                   playing, offline, bpm);
            block (n, info, speed);
        }
    }

    CaptureEngine::BlockInfo blockInfo (juce::int64 position, bool playing, bool offline, double bpm = 120.0) const
    {
        CaptureEngine::BlockInfo info;
        info.playing = playing;
        info.renderingOffline = offline;

        if (position != CaptureEngine::noPosition)
        {
            info.timeInSamples = position;
            info.timeInSeconds = (double) position / rate;
            info.ppq = (double) position / rate * bpm / 60.0;
            info.bpm = bpm;
        }

        return info;
    }

    float value (int channel, juce::int64 timelineSample) const
    {
        auto frequency = channel == 0 ? 440.0 : 660.0;
        return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * std::fmod ((double) timelineSample * frequency / rate, 1.0));
    }

    // Waits (pumping messages) until the writer has published a result.
    bool waitForFinish (int timeoutMs = 20000)
    {
        return TestSupport::pumpUntil ([this] {
            auto s = engine.state.load();
            return s == CaptureEngine::finished || s == CaptureEngine::failed;
        }, timeoutMs);
    }

    CaptureEngine& engine;
    double rate;
    double nowMs = 1000.0;
    juce::int64 rendered = 0;
    juce::AudioBuffer<float> buffer;
    std::function<void()> beforeClockRead;
    bool recording = true;
    std::vector<float> fed[2];
};
