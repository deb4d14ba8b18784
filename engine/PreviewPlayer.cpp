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
    transport.setSource (readerSource.get(), readAheadSamples, &readThread, sampleRate, numChannels);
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
