// A 10-minute stereo 48 kHz export captured flat out through the Bounce processor (writer thread
// included), against sox converting the same float WAV to 24 bits. Also prints the peak memory
// after a 1-minute and after the 10-minute export: it must not grow with the take's length.
#include "BenchSupport.h"
#include "engine/AudioPluginAudioProcessor.h"
#include "host/HeadlessHost.h"

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace
{
constexpr double rate = 48000.0;

long peakKilobytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One second of a stereo signal, repeated: cheap to copy, so the host costs next to nothing.
SignalSource repeatingSecond()
{
    auto second = std::make_shared<juce::AudioBuffer<float>> (2, (int) rate);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < (int) rate; ++i)
            second->setSample (ch, i, Signals::sineValue (rate, ch, i));

    return [second] (juce::AudioBuffer<float>& block, juce::int64 rendered, const HostPosition&) {
        for (int i = 0; i < block.getNumSamples();)
        {
            auto offset = (int) ((rendered + i) % (juce::int64) rate);
            auto n = juce::jmin (block.getNumSamples() - i, (int) rate - offset);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, i, *second, ch, offset, n);
            i += n;
        }
    };
}

double exportSeconds (juce::int64 samples, juce::File& take)
{
    AudioPluginAudioProcessor processor;
    HeadlessHost host;
    host.add (processor, repeatingSecond());
    host.prepare (rate, 512);
    processor.controller.stopTimer(); // the capture alone, without automatic sending
    processor.capture.setBackgroundArmed (true);

    RenderOptions options;
    options.totalSamples = samples;
    options.timeline = Timelines::continuous (rate, 0);
    options.exportStyle = ExportStyle::auStyle;

    auto start = std::chrono::steady_clock::now();
    host.render (options);
    while (processor.capture.state.load() != CaptureEngine::finished)
        juce::Thread::sleep (1);
    auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    take = processor.capture.getResult().file;
    if (processor.capture.getResult().droppedAudio || processor.capture.getResult().samples != samples)
        std::printf ("WARNING: the export lost audio\n");
    return elapsed;
}

} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI framework;
    auto folder = juce::File::createTempFile ("velmora-export-bench");
    folder.createDirectory();
    ::setenv ("XDG_DATA_HOME", folder.getFullPathName().toRawUTF8(), 1);

    juce::File take;
    exportSeconds ((juce::int64) (60 * rate), take);
    const auto afterOneMinute = peakKilobytes();
    take.deleteFile();

    const auto ours = exportSeconds ((juce::int64) (600 * rate), take);
    const auto afterTenMinutes = peakKilobytes();
    take.deleteFile();

    auto input = folder.getChildFile ("input.wav");
    auto output = folder.getChildFile ("output.wav");
    timeCommand ({ "sox", "-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", input.getFullPathName(),
                   "synth", "600", "sine", "440", "sine", "660", "vol", "0.5" });
    const auto sox = timeCommand ({ "sox", input.getFullPathName(), "-b", "24", output.getFullPathName() });
    folder.deleteRecursively();

    std::printf ("10-minute stereo export: ours %.2f s, sox float->24-bit %.2f s, ratio %.2fx (goal <= 1.5x)\n", ours, sox, ours / sox);
    std::printf ("peak memory: %.1f MB after a 1-minute export, %.1f MB after the 10-minute export\n",
                 afterOneMinute / 1024.0, afterTenMinutes / 1024.0);
    return 0;
}
