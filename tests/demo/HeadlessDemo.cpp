// A short export through the headless host, for machines without a display: the Bounce plug-in
// recognises the export by itself, records it, and the demo prints where the take and its report
// went.
#include "engine/AudioPluginAudioProcessor.h"
#include "engine/JsonWriter.h"
#include "host/HeadlessHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

int main()
{
    juce::ScopedJuceInitialiser_GUI framework;
    constexpr double rate = 48000.0;

    AudioPluginAudioProcessor bounce;
    HeadlessHost host;
    host.add (bounce, Signals::sine (rate));
    host.prepare (rate, 512);
    bounce.controller.stopTimer(); // the capture alone: nobody is signed in here
    bounce.capture.setBackgroundArmed (true);

    std::printf ("Rendering a 6-second offline export through %s...\n", bounce.getName().toRawUTF8());
    RenderOptions options;
    options.totalSamples = (juce::int64) (6 * rate);
    options.timeline = Timelines::continuous (rate, 0);
    options.exportStyle = ExportStyle::auStyle;
    host.renderOnThread (options);

    auto finished = [&] { return bounce.capture.state.load() >= CaptureEngine::finished; };
    for (int i = 0; i < 2000 && ! finished(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    auto result = bounce.capture.getResult();

    if (! finished() || result.error.isNotEmpty())
    {
        std::printf ("The export was not recorded: %s\n", result.error.toRawUTF8());
        return 1;
    }

    auto json = result.toJson();
    json.getDynamicObject()->setProperty ("plugin", "Velmora Bounce");
    auto report = result.file.withFileExtension ("json");
    JsonWriter::writeFile (report, json);

    std::printf ("Take:   %s (%.2f s, %d channels, 24-bit, detected by %s)\n", result.file.getFullPathName().toRawUTF8(),
                 result.seconds, result.channels, result.detectedBy.toRawUTF8());
    std::printf ("Report: %s\n", report.getFullPathName().toRawUTF8());
    return 0;
}
