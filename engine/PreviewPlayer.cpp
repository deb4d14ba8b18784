#include "engine/PreviewPlayer.h"

namespace
{
constexpr int readAheadSamples = 48000;
}

PreviewPlayer::PreviewPlayer()
{
    formatManager.registerBasicFormats();
    readThread.startThread();
}

PreviewPlayer::~PreviewPlayer()
{
    playing = false;
    transport.setSource (nullptr);
    readAhead.reset();
    readThread.stopThread (2000);
}

void PreviewPlayer::load (const juce::File& take)
{
    unload();

    auto* reader = formatManager.createReaderFor (take);

    if (reader == nullptr)
        return;

    auto sampleRate = reader->sampleRate;
    auto numChannels = (int) reader->numChannels;
    readerSource = std::make_unique<juce::AudioFormatReaderSource> (reader, true);
    readAhead = std::make_unique<juce::BufferingAudioSource> (readerSource.get(), readThread, false, readAheadSamples, numChannels);
    transport.setSource (readAhead.get(), 0, nullptr, sampleRate, numChannels);
}

bool PreviewPlayer::waitForReadAhead (int numSamples, int timeoutMs)
{
    if (readAhead == nullptr)
        return false;

    juce::AudioBuffer<float> nothing;
    return readAhead->waitForNextAudioBlockReady (juce::AudioSourceChannelInfo (&nothing, 0, numSamples), (juce::uint32) timeoutMs);
}

bool PreviewPlayer::atEnd() const
{
    return readerSource != nullptr && ! transport.isLooping()
        && transport.getNextReadPosition() >= transport.getTotalLength();
}

void PreviewPlayer::play()
{
    if (atEnd())
        transport.setPosition (0.0);

    transport.start();
    playing = true;
}

void PreviewPlayer::pause()
{
    playing = false;
}

void PreviewPlayer::unload()
{
    playing = false;
    transport.setSource (nullptr);
    readAhead.reset();
    readerSource.reset();
}

void PreviewPlayer::prepare (int samplesPerBlock, double sampleRate)
{
    transport.prepareToPlay (samplesPerBlock, sampleRate);
}

void PreviewPlayer::release()
{
    transport.releaseResources();
}

void PreviewPlayer::render (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! playing)
        return;

    juce::AudioSourceChannelInfo block (&buffer, 0, buffer.getNumSamples());
    transport.getNextAudioBlock (block);
}
