#include "engine/PreviewPlayer.h"

#include <thread>

namespace
{
constexpr int readAheadSamples = 48000;
// Samples the reading thread pulls from the transport at a time.
constexpr int readChunk = 2048;
} // namespace

// The message thread's side of the hand-over: the lock keeps the reading thread out; the flag keeps
// the audio thread out, and a render already under way is waited for (one block at most). The
// audio thread raises `rendering` before it reads the flag, so one of the two always sees the other.
class PreviewPlayer::HeldOff
{
public:
    explicit HeldOff (PreviewPlayer& p) : player (p), sl (p.sourceLock)
    {
        player.audioHeldOff = true;

        while (player.rendering.load())
            std::this_thread::yield();
    }

    ~HeldOff() { player.audioHeldOff = false; }

private:
    PreviewPlayer& player;
    const juce::ScopedLock sl;

    JUCE_DECLARE_NON_COPYABLE (HeldOff)
};

PreviewPlayer::PreviewPlayer()
{
    formatManager.registerBasicFormats();
    readAhead.setSize (SampleFifo::maxChannels, readAheadSamples + 1);
    readThread.addTimeSliceClient (this);
    readThread.startThread();
}

PreviewPlayer::~PreviewPlayer()
{
    playing = false;
    // Waits for a slice under way.
    readThread.removeTimeSliceClient (this);
    unload();

    // Told to stop and waited for without a time-out: with no client left it ends at once, and a
    // thread killed by force could take the host down.
    readThread.signalThreadShouldExit();
    readThread.notify();
    readThread.waitForThreadToExit (-1);
}

void PreviewPlayer::load (const juce::File& take)
{
    unload();

    std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (take));

    if (reader == nullptr)
        return;

    const auto sampleRate = reader->sampleRate;
    const auto numChannels = (int) reader->numChannels;
    auto source = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);

    {
        const HeldOff heldOff (*this);
        readerSource = std::move (source);
        loadedFile = take;
        readBuffer.setSize (juce::jlimit (1, SampleFifo::maxChannels, numChannels), readChunk);
        transport.setSource (readerSource.get(), 0, nullptr, sampleRate, numChannels);
        // Started here, so the read-ahead is full when play comes; nothing is heard before that.
        transport.start();
        seek (0);
        loaded = true;
    }

    readThread.moveToFrontOfQueue (this);
}

bool PreviewPlayer::waitForReadAhead (int numSamples, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        if (! loaded.load())
            return false;

        if (readAhead.samplesReady() >= numSamples)
            return true;

        const auto now = juce::Time::getMillisecondCounter();

        if (now >= deadline)
            return false;

        readThread.notify();
        readAheadGrew.wait ((int) juce::jmin<juce::uint32> (deadline - now, 10));
    }
}

bool PreviewPlayer::atEnd() const
{
    return loaded.load() && position.load() >= totalLength.load();
}

void PreviewPlayer::play()
{
    if (atEnd())
    {
        // Started before the reading thread may read again: a transport still stopped at the end
        // would put silence at the head of the read-ahead, and the take would play late.
        const HeldOff heldOff (*this);
        transport.start();
        seek (0);
    }

    transport.start();
    playing = true;
    readThread.moveToFrontOfQueue (this);
}

void PreviewPlayer::pause()
{
    playing = false;
}

void PreviewPlayer::unload()
{
    playing = false;
    const HeldOff heldOff (*this);
    loaded = false;
    transport.setSource (nullptr);
    readerSource.reset();
    loadedFile = juce::File();
    seek (0);
}

void PreviewPlayer::prepare (int samplesPerBlock, double sampleRate)
{
    const HeldOff heldOff (*this);
    // The position heard so far, in seconds: it survives a change of the output rate.
    const auto seconds = outputRate > 0.0 ? (double) position.load() / outputRate : 0.0;
    blockSize = juce::jmax (samplesPerBlock, readChunk);
    outputRate = sampleRate;
    transport.prepareToPlay (blockSize, sampleRate);
    seek ((juce::int64) std::llround (seconds * sampleRate));
}

void PreviewPlayer::release()
{
    const HeldOff heldOff (*this);
    transport.releaseResources();
    outputRate = 0.0;
}

// Under HeldOff.
void PreviewPlayer::seek (juce::int64 frame)
{
    if (readerSource != nullptr)
        transport.setNextReadPosition (frame);

    readAhead.reset();
    position = readerSource != nullptr ? frame : 0;
    totalLength = readerSource != nullptr ? transport.getTotalLength() : 0;
}

// The reading thread: tops the read-ahead up from the transport.
int PreviewPlayer::useTimeSlice()
{
    const juce::ScopedLock sl (sourceLock);

    if (readerSource == nullptr || outputRate <= 0.0)
        return 50;

    // A few chunks per slice: the message thread may be waiting for the lock to change the source.
    for (int chunk = 0; chunk < 8; ++chunk)
    {
        const auto n = juce::jmin (readChunk, readAhead.freeSpace());

        if (n <= 0)
            break;

        readBuffer.clear();
        transport.getNextAudioBlock (juce::AudioSourceChannelInfo (&readBuffer, 0, n));
        float peaks[SampleFifo::maxChannels] {};
        readAhead.write (readBuffer, n, false, peaks);
        readAheadGrew.signal();
    }

    // Again at once while there is room; else soon (the audio thread takes a block every few
    // milliseconds at most).
    return readAhead.freeSpace() > 0 ? 0 : 5;
}

void PreviewPlayer::render (juce::AudioBuffer<float>& buffer) noexcept
{
    rendering = true;

    if (! playing.load())
    {
        rendering = false;
        return;
    }

    const auto numSamples = buffer.getNumSamples();

    // The message thread is changing the source or the position: a block of silence.
    if (audioHeldOff.load())
    {
        buffer.clear();
        rendering = false;
        return;
    }

    // What the read-ahead holds; a shortfall (a disk too slow) is silence, and the take goes on from
    // where it stopped.
    const auto available = juce::jmin (numSamples, readAhead.samplesReady());
    const auto pieces = readAhead.read (available);

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto from = juce::jmin (ch, SampleFifo::maxChannels - 1);
        auto* out = buffer.getWritePointer (ch);

        if (pieces.firstSize > 0)
            juce::FloatVectorOperations::copy (out, pieces.first[from], pieces.firstSize);

        if (pieces.secondSize > 0)
            juce::FloatVectorOperations::copy (out + pieces.firstSize, pieces.second[from], pieces.secondSize);

        if (available < numSamples)
            juce::FloatVectorOperations::clear (out + available, numSamples - available);
    }

    readAhead.release (available);
    position += available;
    rendering = false;
}
