// The Bounce window: opening it (construct + first paint at 760 x 600, signed in with a linked
// track, the local stand-in of the service answering) against a plain editor that only paints a
// text, and the message thread's time per second while an opened window sits idle (its timers and
// the replies it asked for) against the processor alone with no window. Goals: open <= 50 ms,
// idle <= 1 % of one core.
#include "cloud/VelmoraApi.h"
#include "engine/AudioPluginAudioProcessor.h"
#include "tools/fake-cloud/FakeCloud.h"
#include "ui/AudioPluginAudioProcessorEditor.h"
#include "PluginInfoEditor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

// Milliseconds to construct the editor and paint it once.
template <typename Make>
double openOnce (Make&& make)
{
    const auto start = Clock::now();
    std::unique_ptr<juce::AudioProcessorEditor> editor (make());
    editor->setSize (760, 600);
    auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    const auto ms = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);   // its replies land with no window
    return ms;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

// The message thread's CPU time as a share of the wall time while it runs its loop for `seconds`.
double idleShare (double seconds)
{
    const auto cpu = threadCpuSeconds();
    const auto start = Clock::now();
    juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) (seconds * 1000.0));
    const auto wall = std::chrono::duration<double> (Clock::now() - start).count();
    return (threadCpuSeconds() - cpu) / wall;
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI framework;
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("velmora-editor-bench", {});
    folder.createDirectory();
    ::setenv ("XDG_DATA_HOME", folder.getFullPathName().toRawUTF8(), 1);

    FakeCloud cloud;
    cloud.addUser ({ "u1", "Ada Lovelace", "", "pro", 2000000000, 10000000000 });
    cloud.addArtist ({ "a1", "The Artist", "", { "u1" } });
    cloud.addProject ({ "a1", "p1", "First", "", { { "u1", "Owner" } } });
    cloud.addTrack ("p1", "t1", "Song", 2);
    VelmoraApi::setConfigForTesting ({ "velmora-bench", cloud.functionsBaseUrl(), cloud.webApiKey() },
                                     { cloud.identityHost(), cloud.identityHost() });

    {
        AudioPluginAudioProcessor processor;
        auto tokens = cloud.signInDirectly ("u1");
        processor.session.uid = "u1";
        processor.session.userName = "Ada Lovelace";
        processor.session.idToken = tokens.idToken;
        processor.session.refreshToken = tokens.refreshToken;
        processor.session.expiresAtMs = juce::Time::currentTimeMillis() + 3600000;
        processor.setLinkedTrack ({ "a1", "p1", "t1", "The Artist", "First", "Song", "" });

        auto makeOurs = [&] { return new AudioPluginAudioProcessorEditor (processor); };
        auto makePlain = [&] { return new PluginInfoEditor (processor, "A plain editor"); };

        // The first window of a process also loads the fonts (the look-and-feel is made with it).
        const auto first = openOnce (makeOurs);
        std::vector<double> ours, plain;

        for (int i = 0; i < 15; ++i)
        {
            plain.push_back (openOnce (makePlain));
            ours.push_back (openOnce (makeOurs));
        }

        std::printf ("open the editor (construct + first paint, 760 x 600, signed in, linked): first %.1f ms, "
                     "then median %.1f ms; plain editor %.1f ms; ratio %.1fx (goal <= 50 ms)\n",
                     first, median (ours), median (plain), median (ours) / median (plain));

        // Alternating rounds without and with a window: the machine's other load falls on both alike.
        std::vector<double> alone, withWindows;

        for (int round = 0; round < 4; ++round)
        {
            alone.push_back (idleShare (2.0));
            AudioPluginAudioProcessorEditor editor (processor);
            editor.setSize (760, 600);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (300);   // the replies land
            withWindows.push_back (idleShare (2.0));
        }

        const auto baseline = median (alone), withWindow = median (withWindows);
        std::printf ("idle open editor (headless): message thread %.3f %% of one core, processor alone %.3f %%, "
                     "the window's part %.3f %% (goal <= 1 %%)\n",
                     withWindow * 100.0, baseline * 100.0, (withWindow - baseline) * 100.0);
    }

    VelmoraApi::resetConfigForTesting();
    folder.deleteRecursively();
    return 0;
}
