// The bounce panel's tick on the message thread, against its budget of 0.2 ms: while recording
// (time, level meter) and while reviewing a take with eight finished stems (stems status, preview
// state, the take's result read for a trim, the status line). Neither touches the disk: the stems'
// plan is worked out on a thread of its own before the timed ticks. For scale, the one-off costs of
// entering the review (the preview opens the take, the take's report is written) and of the first
// review tick of a new set of stems (the plan's thread started) are printed too.
#include "engine/AudioPluginAudioProcessor.h"
#include "engine/StemsLinkRegion.h"
#include "ui/VelmoraLookAndFeel.h"
#include "ui/bounce/BouncePanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using State = Model::BounceState;
constexpr int ticks = 3000;
constexpr int numStems = 8;
constexpr double rate = 48000.0;
constexpr double budgetMs = 0.2;

double ms (Clock::duration d)
{
    return std::chrono::duration<double, std::milli> (d).count();
}

struct Figures
{
    double median, p99, mean;
};

// Calls the timer callback directly instead of waiting for the timer, so the ticks run back to
// back on the calling thread. beforeTick changes the state the panel will read and stays outside
// the timed span.
Figures timeTicks (BouncePanel& panel, const std::function<void (int)>& beforeTick)
{
    std::vector<double> times;
    times.reserve (ticks);

    for (int i = 0; i < ticks; ++i)
    {
        beforeTick (i);
        const auto start = Clock::now();
        panel.timerCallback();
        times.push_back (ms (Clock::now() - start));
    }

    double sum = 0.0;
    for (auto t : times)
        sum += t;

    std::sort (times.begin(), times.end());
    // The percentiles are picked by index from the sorted times: with 3000 ticks the median is
    // entry 1500 and p99 is entry 2970, which leaves 29 slower ticks above it.
    return { times[times.size() / 2], times[times.size() * 99 / 100], sum / (double) times.size() };
}

// The ratio uses the median, not the mean or p99: 0.05 ms against 0.2 ms prints 0.250. The flush
// gets each line out before the next stage starts, even into a pipe.
void print (const char* what, const Figures& f)
{
    std::printf ("panel tick %s: median %.4f ms, p99 %.4f ms, mean %.4f ms, ratio to the 0.2 ms budget %.3f (goal <= 1)\n",
                 what, f.median, f.p99, f.mean, f.median / budgetMs);
    std::fflush (stdout);
}

// Writes a stereo 24-bit sine with a peak of 0.25, the right channel at twice the left's
// frequency. The whole length is held in one buffer, so this suits short files. The header is
// completed when the writer is destroyed on return.
void writeWav (const juce::File& file, juce::int64 frames)
{
    file.getParentDirectory().createDirectory();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), rate, 2, 24, {}, 0));
    // The writer owns the stream now; without the release it would be deleted twice.
    stream.release();
    juce::AudioBuffer<float> block (2, (int) frames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < (int) frames; ++i)
            block.setSample (ch, i, 0.25f * std::sin ((float) i * 0.01f * (float) (ch + 1)));
    writer->writeFromAudioSampleBuffer (block, 0, (int) frames);
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI framework;
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("velmora-panel-bench", {}, false);
    // Both folders must exist before the environment points at them, and the variables are set
    // before the processor is created, so what looks them up from then on lands in the bench's
    // folder, which is deleted at the end.
    folder.getChildFile ("data").createDirectory();
    folder.getChildFile ("tmp").createDirectory();
    ::setenv ("XDG_DATA_HOME", folder.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
    ::setenv ("TMPDIR", folder.getChildFile ("tmp").getFullPathName().toRawUTF8(), 1);

    {
        // The scope destroys the processor before the last message loop and the clean-up. Holding
        // the look here keeps the one shared instance alive across both panels.
        juce::SharedResourcePointer<VelmoraLookAndFeel> look;
        AudioPluginAudioProcessor bounce;
        // Stopped so that the controller's own timer can't fire while the message loop runs below.
        bounce.controller.stopTimer();
        bounce.capture.prepare (rate, 2);

        // Recording.
        bounce.capture.state = CaptureEngine::capturing;
        // The state is set first, so the panel is already built for a running recording.
        auto recording = std::make_unique<BouncePanel> (bounce.capture, bounce.preview, bounce.uploader, bounce.stemsHost,
                                                        bounce.autoSend, bounce.controller, bounce.workers);
        recording->setSize (320, 332);
        // Each tick sees new values: the time moves on by 1600 samples (1/30 s at 48 kHz) and the
        // two peaks cycle with periods of 7 and 5, so a pair of levels returns only after 35
        // ticks.
        print ("while recording", timeTicks (*recording, [&] (int i) {
            bounce.capture.samplesCaptured = (juce::int64) i * 1600;
            bounce.capture.peakLeft = (float) (i % 7) / 7.0f;
            bounce.capture.peakRight = (float) (i % 5) / 5.0f;
        }));
        // Gone before the state changes, so only the review panel reacts to the finished take.
        recording.reset();

        // A finished take of 30 s with eight finished stems.
        auto& host = bounce.stemsHost;
        host.armTake();
        // Read after armTake(), because this token names the stems folder and goes into every
        // member's captureId, which ties the stems to the take.
        const auto id = host.armToken;
        const auto stemsFolder = StemsLink::stemsFolder (id);

        for (int i = 0; i < numStems; ++i)
        {
            const auto wav = stemsFolder.getChildFile ("slot-" + juce::String (i) + ".wav");
            writeWav (wav, 48000);
            wav.withFileExtension ("json").replaceWithText ("{\"timelineComplete\": true, \"timeline\": [[0, 96000, null]]}");
            // The bench fills the shared region's slots itself, in place of running stem plug-ins.
            // The start and length repeat what the files say: 48000 samples from timeline position
            // 96000.
            auto& m = host.region()->members[i];
            m.memberId = StemsLink::randomId();
            m.heartbeat = StemsLink::nowMs();
            StemsLink::writeText (m.stemName, "Track " + juce::String (i + 1));
            StemsLink::writeText (m.trackName, "Track " + juce::String (i + 1));
            m.captureId = id;
            m.captureStatus = StemsLink::CaptureStatus::finished;
            m.timelineStartSamples = 96000;
            m.samples = 48000;
            m.sampleRate = 48000;
        }

        // Describes the file written here: 48000 samples at 48 kHz are 1.0 s, and 0.25 is the
        // sine's peak. It starts at 96000 like the stems, so they line up.
        CaptureEngine::Result take;
        take.file = CaptureEngine::capturesFolder().getChildFile ("Velmora Bounce bench.wav");
        writeWav (take.file, 48000);
        take.take = 1;
        take.sampleRate = rate;
        take.channels = 2;
        take.samples = 48000;
        take.seconds = 1.0;
        take.peak = 0.25f;
        take.timeline = { { 0, 96000 } };
        take.ppq = { 4.0 };
        take.timelineStartSamples = 96000;
        // The result goes in before the state turns to finished, so whoever sees that state finds
        // the take.
        bounce.capture.updateResult ([&] (CaptureEngine::Result& r) { r = take; });
        bounce.capture.state = CaptureEngine::finished;

        auto start = Clock::now();
        // Only the construction counts as entering the review; the layout in setSize comes after
        // the reading.
        auto review = std::make_unique<BouncePanel> (bounce.capture, bounce.preview, bounce.uploader, bounce.stemsHost,
                                                     bounce.autoSend, bounce.controller, bounce.workers);
        const auto entry = ms (Clock::now() - start);
        review->setSize (712, 332);

        // Every shown heartbeat stays live through the timed ticks.
        const auto keepAlive = [&] (int)
        {
            for (int i = 0; i < numStems; ++i)
                host.region()->members[i].heartbeat = StemsLink::nowMs();
        };

        // Writing the files and building the panel took time since the heartbeats were set, so
        // they are renewed before the first tick.
        keepAlive (0);
        start = Clock::now();
        // Timed alone, since it starts the plan's thread and would distort the repeated ticks.
        review->timerCallback();
        const auto firstTick = ms (Clock::now() - start);

        // Ends once all eight stems are planned. The message loop runs in slices of 5 ms
        // meanwhile, so that whatever is posted to this thread gets delivered.
        while (review->getStemsPlan().count != numStems)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        print ("in review, eight stems", timeTicks (*review, keepAlive));
        std::printf ("one-off: entering the review %.3f ms; first review tick of new stems (plan's thread started) %.3f ms\n",
                     entry, firstTick);
        // Shows which state the timed panel was really in.
        std::printf ("review status line: %s\n", review->review.status.getText().toRawUTF8());
        review->setState (State::idle);
    }

    // Lets messages still queued by the destroyed objects run out while the framework is alive.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    folder.deleteRecursively();
    return 0;
}
