#pragma once

#include "engine/StemsLinkHost.h"
#include "host/ScriptedPlayHead.h"
#include "stems/StemsProcessor.h"
#include "support/Isolation.h"

// A Stems processor test: own folders and link file, the link's clock pinned where the test says
// and given back afterwards, and a play head to drive blocks through a processor by hand.
class StemsTest : public IsolatedTest
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr juce::int64 t0 = 1700000000000;

    void SetUp() override
    {
        IsolatedTest::SetUp();
        StemsLink::pinClock (t0);
    }

    void TearDown() override
    {
        StemsLink::pinClock (0);
        IsolatedTest::TearDown();
    }

    void prepare (StemsProcessor& p, int channels = 2)
    {
        auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        p.setBusesLayout (layout);
        p.setPlayHead (&head);
        p.setRateAndBufferSizeDetails (rate, 512);
        p.prepareToPlay (rate, 512);
    }

    // `count` blocks of a 0.5 sine, continuous on the timeline from `start`.
    void play (StemsProcessor& p, int count, bool playing = true, juce::int64 start = 0)
    {
        juce::AudioBuffer<float> buffer (p.getTotalNumInputChannels(), 512);
        juce::MidiBuffer midi;

        for (int b = 0; b < count; ++b)
        {
            head.current = Timelines::positionAt (rate, start + b * 512, 120.0, playing);

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.5f * std::sin ((float) (b * 512 + i) * 0.05f));

            p.processBlock (buffer, midi);
        }
    }

    // A prepared member on a track of this name (its timer stopped: the test ticks it), armed by the
    // Bounce plug-in, records `blocks` blocks from `start`, stops, and reports at its next tick.
    bool recordArmedTake (StemsProcessor& p, StemsLink::Host& bounce, const juce::String& track, int blocks, juce::int64 start = 0)
    {
        prepare (p);
        p.stopTimer();
        juce::AudioProcessor::TrackProperties properties;
        properties.name = track;
        p.updateTrackProperties (properties);
        p.timerCallback();
        bounce.armTake();
        p.timerCallback();
        play (p, blocks, true, start);
        play (p, 1, false);

        if (! TestSupport::pumpUntil ([&] { return p.capture.state.load() == CaptureEngine::finished; }, 10000))
            return false;

        p.timerCallback();
        return true;
    }

    ScriptedPlayHead head;
};
