#include "host/HeadlessHost.h"

#include <gtest/gtest.h>

#include <thread>

void HeadlessHost::add (juce::AudioProcessor& processor, SignalSource source, std::function<void (bool)> bounceNotifier)
{
    Slot slot;
    slot.processor = &processor;
    slot.source = source ? std::move (source) : Signals::silence();
    slot.bounceNotifier = std::move (bounceNotifier);
    slots.push_back (std::move (slot));
}

void HeadlessHost::prepare (double sampleRate, int maximumBlockSize, int numChannels)
{
    rate = sampleRate;
    blockSize = maximumBlockSize;
    channels = numChannels;

    auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    for (auto& slot : slots)
    {
        auto& p = *slot.processor;
        p.setBusesLayout (layout);
        p.setPlayHead (&playHead);
        p.setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
        p.prepareToPlay (sampleRate, maximumBlockSize);
        slot.buffer.setSize (numChannels, juce::jmax (4096, maximumBlockSize));
    }
}

void HeadlessHost::setOffline (bool offline, ExportStyle style, bool reprepare)
{
    for (auto& slot : slots)
    {
        if (style == ExportStyle::hostBounce)
        {
            if (slot.bounceNotifier)
                slot.bounceNotifier (offline);
            continue;
        }

        slot.processor->setNonRealtime (offline);

        if (reprepare)
            slot.processor->prepareToPlay (rate, blockSize);
    }
}

void HeadlessHost::runBlock (Slot& slot, int index, int numSamples, bool cleared, juce::int64 start)
{
    juce::AudioBuffer<float> block (slot.buffer.getArrayOfWritePointers(), slot.buffer.getNumChannels(), numSamples);

    block.clear();

    if (! cleared)
        slot.source (block, start, playHead.current);

    AudioThreadGuard::Counts counts;

    {
        const AudioThreadGuard::Scope guard (audioThreadRules);
        slot.processor->processBlock (block, midi);
        counts = guard.counts();
    }

    if (counts.any())
        ADD_FAILURE() << "processBlock of " << slot.processor->getName() << " at sample " << start << ": "
                      << counts.allocations << " allocations, " << counts.locks << " locks on the audio thread";

    if (onOutput)
        onOutput (index, block, start);
}

void HeadlessHost::render (const RenderOptions& options)
{
    const auto style = options.exportStyle;
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    const auto renderedBefore = rendered.load();

    if (style == ExportStyle::auStyle || style == ExportStyle::hostBounce)
        setOffline (true, style, false);
    else if (style == ExportStyle::vst3Style)
        setOffline (true, style, true);

    juce::int64 done = 0;

    for (int index = 0; done < options.totalSamples; ++index)
    {
        auto n = options.blockSize ? options.blockSize (index) : blockSize;
        n = (int) juce::jmin ((juce::int64) n, options.totalSamples - done);

        if (beforeBlock)
            beforeBlock (index, done);

        playHead.current = options.timeline (done, index);

        if (style == ExportStyle::lv2Style || style == ExportStyle::vst3Style)
            setOffline (true, style, false);

        const bool cleared = options.clearedBlock && options.clearedBlock (index);

        for (size_t i = 0; i < slots.size(); ++i)
            runBlock (slots[i], (int) i, n, cleared, done);

        done += n;
        rendered = renderedBefore + done;

        if (options.speed > 0.0)
        {
            auto dueMs = (double) done * 1000.0 / rate / options.speed;
            auto aheadMs = dueMs - (juce::Time::getMillisecondCounterHiRes() - startMs);

            if (aheadMs > 0.5)
                std::this_thread::sleep_for (std::chrono::microseconds ((juce::int64) (aheadMs * 1000.0)));
        }
    }

    if (style == ExportStyle::auStyle || style == ExportStyle::hostBounce || style == ExportStyle::lv2Style)
        setOffline (false, style, false);
    else if (style == ExportStyle::vst3Style)
        setOffline (false, style, true);
}

void HeadlessHost::setNonRealtime (bool offline, ExportStyle style)
{
    setOffline (offline, style, false);
}

void HeadlessHost::prepareAgain()
{
    for (auto& slot : slots)
        slot.processor->prepareToPlay (rate, blockSize);
}

void HeadlessHost::release()
{
    for (auto& slot : slots)
        slot.processor->releaseResources();
}

void HeadlessHost::renderOnThread (const RenderOptions& options)
{
    runOnThread ([&] { render (options); });
}

void HeadlessHost::runOnThread (const std::function<void()>& hostBehaviour)
{
    std::atomic<bool> finished { false };
    std::thread renderer ([&] {
        hostBehaviour();
        finished = true;
    });

    while (! finished)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    renderer.join();
}

//==============================================================================
namespace Signals
{
float sineValue (double sampleRate, int channel, juce::int64 sample, float gain)
{
    auto frequency = channel == 0 ? 440.0 : 660.0;
    auto phase = std::fmod ((double) sample * frequency / sampleRate, 1.0);
    return gain * (float) std::sin (juce::MathConstants<double>::twoPi * phase);
}

SignalSource sine (double sampleRate, float gain)
{
    return [=] (juce::AudioBuffer<float>& block, juce::int64 rendered, const HostPosition& position)
    {
        auto start = position.timeInSamples ? *position.timeInSamples : rendered;

        for (int ch = 0; ch < block.getNumChannels(); ++ch)
        {
            auto* out = block.getWritePointer (ch);

            for (int i = 0; i < block.getNumSamples(); ++i)
                out[i] = sineValue (sampleRate, ch, start + i, gain);
        }
    };
}

SignalSource silence()
{
    return [] (juce::AudioBuffer<float>&, juce::int64, const HostPosition&) {};
}

SignalSource impulses (std::vector<juce::int64> timelineSamples, float height)
{
    return [=] (juce::AudioBuffer<float>& block, juce::int64 rendered, const HostPosition& position)
    {
        auto start = position.timeInSamples ? *position.timeInSamples : rendered;

        for (auto t : timelineSamples)
            if (t >= start && t < start + block.getNumSamples())
                for (int ch = 0; ch < block.getNumChannels(); ++ch)
                    block.setSample (ch, (int) (t - start), height);
    };
}
} // namespace Signals
