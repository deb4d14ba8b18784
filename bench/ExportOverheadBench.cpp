// What the plug-ins add to a DAW's offline export. One DAW session in this process, through the
// headless host: 8 tracks, each with a Stems plug-in last on it, mixed into a master with the Bounce
// plug-in on it, linked through the link region, signed in to the local stand-in of the service with
// automatic sending on (the take is kept, not uploaded). The DAW exports 8 tracks × 5 minutes of
// 48 kHz stereo flat out, once with one render thread and once with as many render threads as cores
// sharing the tracks. Each track's audio costs the render real CPU: a synthetic per-sample DSP load,
// calibrated so that the export without recording runs at about 30× real time on one core. The
// baseline is the same export with the plug-ins passing audio only (automatic sending off: nothing
// records). Runs interleave; the figures are medians. Run at 2 and at 8 cores through taskset.
// With several render threads it measures twice: with the workload calibrated again so that the
// export still runs at about 30× real time (a DAW's export as its users see it), and with the
// one-thread workload (a stress setting several times faster, where the writers must keep up with
// the most audio per second).
//
//   ExportOverheadBench [--runs N] [--minutes M] [--two CPUS] [--eight CPUS] [--stages S]
//                       [--multi-stages S] [--multi-only] [--style au|vst3]
//
// Without --stages it calibrates first, pinned to the first CPU of --two; without --multi-stages
// each setting calibrates its several-thread workload.
#include "BenchSupport.h"
#include "cloud/VelmoraApi.h"
#include "engine/AudioPluginAudioProcessor.h"
#include "host/HeadlessHost.h"
#include "stems/StemsProcessor.h"
#include "tools/fake-cloud/FakeCloud.h"
#include "support/StandInSession.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int numTracks = 8;
constexpr double targetSpeed = 30.0;

double now()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

//==================================================================================================
// The process's threads, by id.
std::set<int> threadIds()
{
    std::set<int> ids;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        ids.insert (task.getFileName().getIntValue());

    return ids;
}

juce::String threadName (int tid)
{
    return juce::File ("/proc/self/task/" + juce::String (tid) + "/comm").loadFileAsString().trim();
}

// Threads started by `construct` that kept the name of the thread that started them: the capture
// writers, whose 22-character name the kernel refuses (it keeps 15), unlike the framework's timer,
// pool and preview threads.
template <typename Construct>
std::vector<int> unnamedThreadsStartedBy (Construct&& construct)
{
    const auto before = threadIds();
    construct();
    const auto inherited = threadName ((int) ::gettid());
    std::vector<int> started;

    for (auto tid : threadIds())
        if (before.count (tid) == 0 && threadName (tid) == inherited)
            started.push_back (tid);

    return started;
}

// What the process and its threads did, from /proc.
struct ProcessCounters
{
    double writerCpu = 0.0;        // seconds, the capture writer threads
    double writerSystemCpu = 0.0;  // seconds of that in the kernel
    double processCpu = 0.0;       // seconds, every thread of the process
    juce::int64 writerSwitches = 0; // context switches of the writer threads (each a wake-up or a preemption)
    juce::int64 writeCalls = 0;    // write system calls of the process
    juce::int64 writtenBytes = 0;  // bytes handed to write system calls

    static ProcessCounters read (const std::vector<int>& writers)
    {
        ProcessCounters c;

        for (auto tid : writers)
        {
            std::ifstream schedstat ("/proc/self/task/" + std::to_string (tid) + "/schedstat");
            double ns = 0.0;
            schedstat >> ns;
            c.writerCpu += ns / 1.0e9;

            // Fields 14 and 15 of stat (after the name in brackets): user and system time in ticks.
            const auto stat = juce::File ("/proc/self/task/" + juce::String (tid) + "/stat").loadFileAsString();
            const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
            c.writerSystemCpu += fields[12].getDoubleValue() / (double) sysconf (_SC_CLK_TCK);

            for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/task/" + juce::String (tid) + "/status").loadFileAsString()))
                if (line.contains ("ctxt_switches:"))
                    c.writerSwitches += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        }

        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        c.processCpu = (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1.0e6 + (double) usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1.0e6;

        for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/io").loadFileAsString()))
        {
            if (line.startsWith ("syscw:"))
                c.writeCalls = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
            else if (line.startsWith ("wchar:"))
                c.writtenBytes = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        }

        return c;
    }
};

long peakResidentKilobytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Dirty page cache of the machine, in MB (what writeback still has to write).
double dirtyMegabytes()
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/meminfo").loadFileAsString()))
        if (line.startsWith ("Dirty:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() / 1024.0;

    return 0.0;
}

//==================================================================================================
// The audio a DAW track renders, at a real cost per sample: two detuned oscillators per channel
// through `stages` filter sections with a soft saturation, as a synth and its insert effects would.
class TrackWorkload
{
public:
    TrackWorkload (int track, int numStages)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            increment[ch] = (55.0 * (1 + track) + 3.0 * ch) / rate;
            phase[ch] = 0.1 * track;
        }

        // A gentle low-pass section (normalised so the level stays put).
        const auto w = juce::MathConstants<double>::twoPi * (2000.0 + 500.0 * track) / rate;
        const auto alpha = std::sin (w) / (2.0 * 0.7071);
        const auto a0 = 1.0 + alpha;
        b0 = (1.0 - std::cos (w)) / 2.0 / a0;
        b1 = (1.0 - std::cos (w)) / a0;
        b2 = b0;
        a1 = -2.0 * std::cos (w) / a0;
        a2 = (1.0 - alpha) / a0;
        setStages (numStages);
    }

    // Between exports only: the render threads read it.
    void setStages (int numStages)
    {
        stages = numStages;
        state.assign ((size_t) (2 * juce::jmax (1, stages)), { 0.0, 0.0 });
    }

    void render (juce::AudioBuffer<float>& block)
    {
        juce::ScopedNoDenormals noDenormals;

        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            double x[2];

            for (int ch = 0; ch < 2; ++ch)
            {
                phase[ch] += increment[ch];
                phase[ch] -= std::floor (phase[ch]);
                x[ch] = 0.5 * (2.0 * phase[ch] - 1.0) + 0.3 * (phase[ch] < 0.5 ? 1.0 : -1.0);
            }

            // Both channels through the same sections side by side.
            for (int s = 0; s < stages; ++s)
            {
                auto& l = state[(size_t) (2 * s)];
                auto& r = state[(size_t) (2 * s + 1)];
                const auto yl = b0 * x[0] + l[0];
                const auto yr = b0 * x[1] + r[0];
                l[0] = b1 * x[0] - a1 * yl + l[1];
                r[0] = b1 * x[1] - a1 * yr + r[1];
                l[1] = b2 * x[0] - a2 * yl;
                r[1] = b2 * x[1] - a2 * yr;
                x[0] = yl - yl * yl * yl * 0.05;
                x[1] = yr - yr * yr * yr * 0.05;
            }

            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                block.setSample (ch, i, (float) (0.2 * x[juce::jmin (ch, 1)]));
        }
    }

private:
    int stages = 0;
    double increment[2] {}, phase[2] {};
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    std::vector<std::array<double, 2>> state;
};

//==================================================================================================
// The figures of one export.
struct Figures
{
    double seconds = 0.0;        // wall time of the render
    double renderCpu = 0.0;      // CPU time of the render threads
    double fifoWait = 0.0;       // the render threads' time spent waiting for FIFO room
    double writerCpu = 0.0;      // the writer threads' CPU time, from the render's start to the takes' end
    double writerSystemCpu = 0.0;
    double writerCpuInRender = 0.0;   // the part of it until the render's end
    double writerSystemCpuInRender = 0.0;
    double processCpu = 0.0;     // the whole process's CPU time, the same span
    double otherCpu = 0.0;       // of that, neither render nor writer threads
    double tail = 0.0;           // from the render's end until every take was finished
    juce::int64 takeBytes = 0;   // bytes of the nine takes
    juce::int64 writeCalls = 0;
    juce::int64 writtenBytes = 0;
    double writerSwitches = 0.0;
    double peakDirty = 0.0;      // MB of dirty page cache, the highest seen during the render
    bool complete = true;        // every take holds every frame, nothing dropped
    juce::String problem;
};

// The DAW session: the stand-in of the service, the Bounce plug-in on the master, the Stems plug-ins
// on the tracks, the host.
class Session : private juce::Timer
{
public:
    explicit Session (int workloadStages)
    {
        VelmoraApi::setConfigForTesting ({ "velmora-export-bench", cloud.functionsBaseUrl(), cloud.webApiKey() },
                                         { cloud.identityHost(), cloud.identityHost() });
        cloud.addUser (FakeCloud::User ("u1", "Ada"));
        cloud.addArtist ({ "a1", "The Artist", "", { "u1" } });
        cloud.addProject ({ "a1", "p1", "First", "", { { "u1", "Owner" } } });
        cloud.addTrack ("p1", "t1", "Song", 2);

        writers = unnamedThreadsStartedBy ([this] { bounce = std::make_unique<AudioPluginAudioProcessor>(); });
        auto& c = bounce->controller;
        c.settleMs = 200;
        c.startUpload = [this] (const Uploader::Request& request) {
            sentTakes.push_back (request.audioFile);
            ++uploadsStarted;
        };

        for (int i = 0; i < numTracks; ++i)
        {
            for (auto tid : unnamedThreadsStartedBy ([&] { stems[(size_t) i] = std::make_unique<StemsProcessor>(); }))
                writers.push_back (tid);

            juce::AudioProcessor::TrackProperties properties;
            properties.name = "Track " + juce::String (i + 1);
            stems[(size_t) i]->updateTrackProperties (properties);
            auto workload = std::make_shared<TrackWorkload> (i, workloadStages);
            workloads.push_back (workload);
            auto* p = stems[(size_t) i].get();
            daw.add (*p, [workload] (juce::AudioBuffer<float>& block, juce::int64, const HostPosition&) { workload->render (block); },
                     [p] (bool b) { p->bounceStateChanged (b); });
        }

        daw.addMaster (*bounce, [this] (bool b) { bounce->bounceStateChanged (b); });
        daw.prepare (rate, blockSize);
        signIn();
    }

    ~Session() override
    {
        stopTimer();
        stems = {};
        bounce.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        VelmoraApi::resetConfigForTesting();
    }

    // Automatic sending on (every export records) or off (the plug-ins pass audio only); true once
    // every plug-in is ready for the next export.
    bool setRecording (bool on)
    {
        bounce->autoSend = on;
        return pumpUntil ([this, on] {
            auto* region = bounce->stemsHost.region();

            if (region == nullptr || bounce->capture.backgroundArmed.load() != on)
                return false;

            const auto announced = region->header.nextCaptureId.load();

            for (auto& s : stems)
                if (s->capture.backgroundArmed.load() != on || (on && (announced == 0 || s->preparedCaptureId != announced)))
                    return false;

            return on == (announced != 0);
        }, 20000);
    }

    Figures exportOnce (juce::int64 samples, int renderThreads, bool recording, ExportStyle style = ExportStyle::auStyle)
    {
        Figures f;

        if (! setRecording (recording))
        {
            f.complete = false;
            f.problem = "the plug-ins did not get ready";
            return f;
        }

        ::sync(); // what earlier runs left for writeback does not fall into this one
        const auto announced = bounce->stemsHost.region()->header.nextCaptureId.load();
        const auto sentBefore = uploadsStarted;
        const auto before = ProcessCounters::read (writers);
        const auto renderCpuBefore = daw.renderCpuNanoseconds.load();
        const auto waitBefore = fifoWaitMicroseconds();

        RenderOptions options;
        options.totalSamples = samples;
        options.timeline = Timelines::continuous (rate, 0);
        options.exportStyle = style;
        options.renderThreads = renderThreads;

        peakDirty = 0.0;
        startTimer (100);
        const auto start = now();
        daw.renderOnThread (options);
        const auto end = now();
        stopTimer();
        const auto atEnd = ProcessCounters::read (writers);
        f.writerCpuInRender = atEnd.writerCpu - before.writerCpu;
        f.writerSystemCpuInRender = atEnd.writerSystemCpu - before.writerSystemCpu;
        f.writerSwitches = (double) (atEnd.writerSwitches - before.writerSwitches);

        f.seconds = end - start;
        f.renderCpu = (double) (daw.renderCpuNanoseconds.load() - renderCpuBefore) / 1.0e9;
        f.fifoWait = (double) (fifoWaitMicroseconds() - waitBefore) / 1.0e6;
        f.peakDirty = peakDirty;

        // The DAW back in real time with its transport stopped, as after every export.
        RenderOptions stopped;
        stopped.totalSamples = 2 * blockSize;
        daw.render (stopped);

        if (recording)
        {
            if (! pumpUntil ([this] { return allFinished(); }, 120000))
                f.problem = "the takes did not finish";

            f.tail = now() - end;
            const auto finished = ProcessCounters::read (writers);
            f.writerCpu = finished.writerCpu - before.writerCpu;
            f.writerSystemCpu = finished.writerSystemCpu - before.writerSystemCpu;
            f.processCpu = finished.processCpu - before.processCpu;
            check (f, samples);

            if (! pumpUntil ([this, sentBefore] { return uploadsStarted > sentBefore; }, 60000))
                f.problem = "the take was not sent";

            cleanUp (announced);
        }
        else
        {
            const auto finished = ProcessCounters::read (writers);
            f.writerCpu = finished.writerCpu - before.writerCpu;
            f.processCpu = finished.processCpu - before.processCpu;
        }

        const auto after = ProcessCounters::read (writers);
        f.writeCalls = after.writeCalls - before.writeCalls;
        f.writtenBytes = after.writtenBytes - before.writtenBytes;
        f.otherCpu = f.processCpu - f.renderCpu - f.writerCpu;
        f.complete = f.complete && f.problem.isEmpty();
        return f;
    }

    // Every take's frames, counted by soxi.
    bool lastTakesCountedBySoxi (juce::int64 samples, juce::String& problem)
    {
        for (auto& file : lastFiles)
        {
            const auto answer = TestCommand::output ({ "soxi", "-s", file.getFullPathName() });

            if (answer.trim() != juce::String (samples))
            {
                problem = file.getFileName() + ": soxi counts " + answer.trim() + " frames";
                return false;
            }
        }

        return true;
    }

    // The cost per sample of every track, between exports.
    void setWorkload (int stages)
    {
        for (auto& w : workloads)
            w->setStages (stages);
    }

    bool keepFiles = false;

private:
    struct TestCommand
    {
        static juce::String output (const juce::StringArray& command)
        {
            juce::ChildProcess process;
            return process.start (command) ? process.readAllProcessOutput() : juce::String();
        }
    };

    void signIn()
    {
        bounce->session = standInSession (cloud, "u1", "Ada");

        const Model::LinkedTrack link { "a1", "p1", "t1", "The Artist", "First", "Song", "" };
        bounce->setLinkedTrack (link);
        BounceController::Target target;
        target.setLink (link);
        target.nextVersion = 3;
        bounce->controller.setTarget (target);
    }

    static bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return condition();

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        return true;
    }

    void timerCallback() override { peakDirty = juce::jmax (peakDirty, dirtyMegabytes()); }

    juce::int64 fifoWaitMicroseconds() const
    {
        auto total = bounce->capture.fifoWaitMicroseconds.load();

        for (auto& s : stems)
            total += s->capture.fifoWaitMicroseconds.load();

        return total;
    }

    bool allFinished() const
    {
        auto done = [] (const CaptureEngine& e) {
            const auto s = e.state.load();
            return s == CaptureEngine::finished || s == CaptureEngine::failed || s == CaptureEngine::idle;
        };

        if (! done (bounce->capture) || bounce->capture.getResult().file == juce::File())
            return false;

        for (auto& s : stems)
            if (! done (s->capture))
                return false;

        return true;
    }

    void check (Figures& f, juce::int64 samples)
    {
        lastFiles.clear();
        auto checkResult = [&] (const CaptureEngine::Result& r, const juce::String& who) {
            lastFiles.push_back (r.file);
            f.takeBytes += r.file.getSize();

            if (r.error.isNotEmpty() || r.droppedAudio || r.samples != samples)
            {
                f.complete = false;
                f.problem << who << ": " << juce::String (r.samples) << " of " << juce::String (samples) << " frames"
                          << (r.droppedAudio ? ", audio dropped" : "") << (r.error.isNotEmpty() ? ", " + r.error : juce::String()) << "; ";
            }
        };

        checkResult (bounce->capture.getResult(), "Bounce");

        for (int i = 0; i < numTracks; ++i)
            checkResult (stems[(size_t) i]->capture.getResult(), "Stems " + juce::String (i + 1));
    }

    void cleanUp (juce::uint64 captureId)
    {
        if (keepFiles)
            return;

        for (auto& file : sentTakes)
            file.deleteFile();

        sentTakes.clear();
        StemsLink::stemsFolder (captureId).deleteRecursively();
    }

    FakeCloud cloud;

public:
    std::unique_ptr<AudioPluginAudioProcessor> bounce;
    std::array<std::unique_ptr<StemsProcessor>, numTracks> stems;
    HeadlessHost daw;

private:
    std::vector<juce::File> sentTakes, lastFiles;
    std::vector<int> writers;
    std::vector<std::shared_ptr<TrackWorkload>> workloads;
    int uploadsStarted = 0;
    double peakDirty = 0.0;
};

//==================================================================================================
struct Options
{
    int runs = 5;
    double minutes = 5.0;
    juce::String two = "0-1", eight = "0-7";
    int stages = 0;
    int multiStages = 0;     // the workload with several render threads; 0: calibrated to targetSpeed
    int cores = 0;           // set in a child: the core count of its taskset
    bool child = false;
    bool multiOnly = false;  // only the render with several render threads
    juce::String style = "au";  // au: the host raises the offline flag before and lowers it after;
                                // vst3: also prepares every plug-in again when the mode changes
};

Options parse (int argc, char** argv)
{
    Options o;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const juce::String value (i + 1 < argc ? argv[i + 1] : "");

        if (arg == "--runs") { o.runs = value.getIntValue(); ++i; }
        else if (arg == "--minutes") { o.minutes = value.getDoubleValue(); ++i; }
        else if (arg == "--two") { o.two = value; ++i; }
        else if (arg == "--eight") { o.eight = value; ++i; }
        else if (arg == "--stages") { o.stages = value.getIntValue(); ++i; }
        else if (arg == "--multi-stages") { o.multiStages = value.getIntValue(); ++i; }
        else if (arg == "--style") { o.style = value; ++i; }
        else if (arg == "--multi-only") { o.multiOnly = true; }
        else if (arg == "--child") { o.child = true; }
    }

    return o;
}

// A temporary home for the session's files: captures, link region, temporary files.
struct Sandbox
{
    Sandbox()
    {
        folder = juce::File::createTempFile ("velmora-export-overhead");
        folder.createDirectory();
        auto runtime = folder.getChildFile ("runtime");
        runtime.createDirectory();
        runtime.setExecutePermission (true);
        ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
        ::setenv ("XDG_DATA_HOME", folder.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);
    }

    ~Sandbox() { folder.deleteRecursively(); }

    juce::File folder;
};

// Workload stages for which the export without recording runs at about 30× real time with this
// many render threads, starting from a guess.
int calibrate (Session& session, int threads, int stages)
{
    const auto samples = (juce::int64) (20 * rate);

    for (int round = 0; round < 4; ++round)
    {
        session.setWorkload (stages);
        std::vector<double> speeds;

        for (int r = 0; r < 3; ++r)
            speeds.push_back ((double) samples / rate / session.exportOnce (samples, threads, false).seconds);

        const auto speed = median (speeds);
        std::printf ("calibration, %d render thread%s: %d stages per sample, %.1fx real time\n", threads,
                     threads == 1 ? "" : "s", stages, speed);
        std::fflush (stdout);

        if (std::abs (speed / targetSpeed - 1.0) < 0.05)
            break;

        stages = juce::jmax (1, (int) std::lround (stages * speed / targetSpeed));
    }

    return stages;
}

void printFigures (const char* setting, int cores, int threads, const std::vector<Figures>& off, const std::vector<Figures>& on, double audioSeconds)
{
    auto med = [] (const std::vector<Figures>& v, double Figures::*field) {
        std::vector<double> values;
        for (auto& f : v)
            values.push_back (f.*field);
        return median (values);
    };

    std::vector<double> ratios;
    for (size_t i = 0; i < juce::jmin (off.size(), on.size()); ++i)
        ratios.push_back (on[i].seconds / off[i].seconds);

    const auto plain = med (off, &Figures::seconds);
    const auto recording = med (on, &Figures::seconds);
    std::vector<double> bytesPerSecond, calls, written, takeBytes;
    bool complete = true;

    for (auto& f : on)
    {
        bytesPerSecond.push_back ((double) f.takeBytes / f.seconds);
        calls.push_back ((double) f.writeCalls);
        written.push_back ((double) f.writtenBytes);
        complete = complete && f.complete;
    }

    const auto blocks = audioSeconds * rate / blockSize;
    std::printf ("%d cores, %d render thread%s, %s: without recording %.2f s (%.0fx real time), recording %.2f s, ratio %.3fx "
                 "(median of pairs %.3fx; goal <= 1.10x)%s\n",
                 cores, threads, threads == 1 ? "" : "s", setting, plain, audioSeconds / plain, recording, recording / plain,
                 median (ratios), complete ? "" : " [A TAKE IS INCOMPLETE]");
    std::printf ("    render threads: CPU %.2f s without recording, %.2f s recording; waiting for FIFO room %.3f s. "
                 "Whole process: CPU %.2f s without recording, %.2f s recording; other threads (message thread with the "
                 "controller's and the Stems plug-ins' ticks, timers, the stand-in) %.2f s and %.2f s\n",
                 med (off, &Figures::renderCpu), med (on, &Figures::renderCpu), med (on, &Figures::fifoWait),
                 med (off, &Figures::processCpu), med (on, &Figures::processCpu), med (off, &Figures::otherCpu), med (on, &Figures::otherCpu));
    std::printf ("    writer threads: CPU %.2f s (%.2f s in the kernel), %.2f s (%.2f s) of it during the render; %.1f MB/s of takes written (%.0f MB); %.0f write calls (%.2f per block), "
                 "%.0f MB through write(); %.0f context switches of the writers during the render; dirty page cache up to %.0f MB; "
                 "takes finished %.2f s after the render\n",
                 med (on, &Figures::writerCpu), med (on, &Figures::writerSystemCpu), med (on, &Figures::writerCpuInRender),
                 med (on, &Figures::writerSystemCpuInRender), median (bytesPerSecond) / 1.0e6, median (written) / 1.0e6 > 0 ? (double) on.front().takeBytes / 1.0e6 : 0.0,
                 median (calls), median (calls) / blocks, median (written) / 1.0e6, med (on, &Figures::writerSwitches),
                 med (on, &Figures::peakDirty), med (on, &Figures::tail));

    for (auto& f : on)
        if (! f.complete)
            std::printf ("    problem: %s\n", f.problem.toRawUTF8());

    std::fflush (stdout);
}

// The CPUs taskset left this process: a set that names more CPUs than the machine has gets fewer.
int coresOfThisProcess()
{
    cpu_set_t set;
    CPU_ZERO (&set);
    return sched_getaffinity (0, sizeof (set), &set) == 0 ? CPU_COUNT (&set) : 1;
}

int runChild (Options o)
{
    o.cores = coresOfThisProcess();
    Sandbox sandbox;
    Session session (o.stages);
    const auto samples = (juce::int64) (o.minutes * 60.0 * rate);

    // A one-minute export first: the take checked by soxi, and the memory it took.
    const auto warmUpSamples = (juce::int64) (60 * rate);
    session.keepFiles = true;
    auto warmUp = session.exportOnce (warmUpSamples, 1, true);
    juce::String problem;

    if (! warmUp.complete || ! session.lastTakesCountedBySoxi (warmUpSamples, problem))
        std::printf ("%d cores: the one-minute export lost audio: %s%s\n", o.cores, warmUp.problem.toRawUTF8(), problem.toRawUTF8());

    session.keepFiles = false;
    const auto memoryAfterOneMinute = peakResidentKilobytes();

    // The export as DAW users see it, at about 30x real time whatever the number of render threads;
    // then a stress setting: the one-thread workload rendered by all the render threads, several
    // times faster, where the writers have to keep up with the most audio per second.
    struct Setting { const char* name; int threads; int stages; };
    std::vector<Setting> settings;

    if (! o.multiOnly)
        settings.push_back ({ "a DAW export at about 30x real time", 1, o.stages });

    if (o.cores > 1)
    {
        const auto multiStages = o.multiStages > 0 ? o.multiStages : calibrate (session, o.cores, o.stages * o.cores);
        settings.push_back ({ "a DAW export at about 30x real time", o.cores, multiStages });
        settings.push_back ({ "stress, the one-thread workload", o.cores, o.stages });
    }

    for (const auto& setting : settings)
    {
        const auto threads = setting.threads;
        session.setWorkload (setting.stages);
        std::vector<Figures> off, on;

        for (int r = 0; r < o.runs; ++r)
        {
            // Interleaved, each variant first in every other pair.
            for (int k = 0; k < 2; ++k)
            {
                const bool recording = (k == 0) == (r % 2 == 1);
                (recording ? on : off).push_back (session.exportOnce (samples, threads, recording, o.style == "vst3" ? ExportStyle::vst3Style : ExportStyle::auStyle));
            }
        }

        printFigures (setting.name, o.cores, threads, off, on, (double) samples / rate);
    }

    std::printf ("%d cores: peak memory %.1f MB after the one-minute export, %.1f MB after the %.0f-minute exports; "
                 "audio-thread guard: %d violations\n",
                 o.cores, memoryAfterOneMinute / 1024.0, peakResidentKilobytes() / 1024.0, o.minutes, session.daw.guardViolations.load());
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    auto o = parse (argc, argv);

    if (o.child)
        return runChild (o);

    if (o.stages <= 0)
    {
        // One core: the first of the two-core set.
        cpu_set_t one;
        CPU_ZERO (&one);
        CPU_SET (juce::StringArray::fromTokens (o.two, ",-", "")[0].getIntValue(), &one);
        sched_setaffinity (0, sizeof (one), &one);
        Sandbox sandbox;
        Session session (24);
        o.stages = calibrate (session, 1, 24);
    }

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    std::printf ("8 tracks x %.1f min of 48 kHz stereo, workload %d stages per sample, %d interleaved pairs per setting\n",
                 o.minutes, o.stages, o.runs);
    std::fflush (stdout);

    for (const auto& cpus : { o.two, o.eight })
    {
        if (cpus == "none")
            continue;

        juce::ChildProcess child;
        juce::StringArray command { "taskset", "-c", cpus, self, "--child",
                                          "--stages", juce::String (o.stages), "--runs", juce::String (o.runs),
                                          "--minutes", juce::String (o.minutes), "--style", o.style,
                                          "--multi-stages", juce::String (o.multiStages) };

        if (o.multiOnly)
            command.add ("--multi-only");

        if (! child.start (command, juce::ChildProcess::wantStdOut))
        {
            std::printf ("could not start %s\n", command.joinIntoString (" ").toRawUTF8());
            continue;
        }

        char buffer[4096];

        for (int n; (n = child.readProcessOutput (buffer, sizeof (buffer))) > 0;)
        {
            std::fwrite (buffer, 1, (size_t) n, stdout);
            std::fflush (stdout);
        }

        child.waitForProcessToFinish (-1);
    }

    return 0;
}
