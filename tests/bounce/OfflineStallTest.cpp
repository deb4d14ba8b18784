#include "bounce/ControllerFixture.h"
#include "host/HeadlessHost.h"

#include <csignal>
#include <ctime>
#include <pthread.h>
#include <thread>

// The controller stops an offline capture whose audio stopped arriving for more than stallMs, but
// not one whose current block is waiting for the writer to make room in the FIFO (a slow disk).
namespace
{
std::atomic<bool> holdWriter { false };
std::atomic<bool> writerHeld { false };

// Runs on the writer thread in place of its work until the test lets it go.
void holdHere (int)
{
    writerHeld = true;

    while (holdWriter.load())
    {
        timespec oneMs { 0, 1000000 };
        ::nanosleep (&oneMs, nullptr);
    }

    writerHeld = false;
}

// The capture engine's writer thread (the engine is a juce::Thread, privately).
pthread_t writerOf (CaptureEngine& engine)
{
    return (pthread_t) ((juce::Thread*) &engine)->getThreadId();
}

class OfflineStall : public ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        daw.add (*bounce, Signals::sine (rate));
        daw.prepare (rate, 512);
    }

    void stopTransport()
    {
        RenderOptions stop;
        stop.totalSamples = 1024;
        daw.render (stop);
    }

    static juce::uint32 now() { return juce::Time::getMillisecondCounter(); }

    HeadlessHost daw;
};
} // namespace

// The DAW stops delivering an offline render without lowering its flag: after stallMs the tick
// stops the take and tells the Stems plug-ins to stop.
TEST_F (OfflineStall, AnOfflineCaptureWhoseAudioStopsIsStopped)
{
    ASSERT_TRUE (host().isLeader());
    engine().arm();
    host().armTake();
    bounce->setNonRealtime (true);
    RenderOptions render;
    render.totalSamples = 48000;
    render.timeline = Timelines::continuous (rate, 0);
    daw.render (render);
    const auto lastBlock = engine().lastBlockMs.load();
    ASSERT_EQ (engine().state.load(), CaptureEngine::capturing);
    ASSERT_TRUE (engine().offline.load());

    while (now() - lastBlock <= (juce::uint32) controller().stallMs - 200)
    {
        controller().timerCallback();
        ASSERT_EQ (engine().state.load(), CaptureEngine::capturing);
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    std::this_thread::sleep_for (std::chrono::milliseconds (400));
    controller().timerCallback();
    EXPECT_EQ (host().region()->header.linkState.load(), StemsLink::LinkState::stop);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return engine().state.load() == CaptureEngine::finished; }, 10000));
    EXPECT_EQ (engine().getResult().samples, 48000);
    bounce->setNonRealtime (false);
}

// The writer is held back (a disk that stalls) while the DAW renders an export faster than it can
// be written: once the FIFO is full a block waits for room, longer than stallMs. The take is not
// stopped for it and holds the whole export.
TEST_F (OfflineStall, ABlockWaitingForRoomIsNoStall)
{
    struct sigaction action {}, previous {};
    action.sa_handler = holdHere;
    sigemptyset (&action.sa_mask);
    ASSERT_EQ (::sigaction (SIGUSR2, &action, &previous), 0);

    // Armed before the hold: arming wakes the writer, and nothing wakes it while it is held.
    engine().arm();
    holdWriter = true;

    struct Release
    {
        ~Release()
        {
            holdWriter = false;

            if (renderer.joinable())
                renderer.join();

            ::sigaction (SIGUSR2, &previous, nullptr);
        }

        std::thread renderer;
        struct sigaction previous;
    } release { {}, previous };

    ASSERT_EQ (::pthread_kill (writerOf (engine()), SIGUSR2), 0);
    ASSERT_TRUE (TestSupport::pumpUntil ([] { return writerHeld.load(); }, 5000));

    // 12 seconds, flat out, into a FIFO of 10 seconds.
    const juce::int64 total = 12 * 48000;
    std::atomic<bool> rendered { false };
    RenderOptions options;
    options.totalSamples = total;
    options.timeline = Timelines::continuous (rate, 0);
    options.exportStyle = ExportStyle::auStyle;
    release.renderer = std::thread ([&] { daw.render (options); rendered = true; });

    juce::int64 lastCount = -1;
    auto lastProgress = now();
    juce::uint32 longestWait = 0;
    const auto waitBeforeRelease = (juce::uint32) controller().stallMs + 150;

    while (! rendered)
    {
        if (const auto count = daw.totalRendered(); count != lastCount)
        {
            lastCount = count;
            lastProgress = now();
        }

        longestWait = juce::jmax (longestWait, now() - lastProgress);
        controller().timerCallback();
        const auto state = engine().state.load();
        ASSERT_TRUE (state == CaptureEngine::armed || state == CaptureEngine::capturing)
            << "state " << state << " after " << lastCount << " samples";

        if (holdWriter && now() - lastProgress >= waitBeforeRelease)
            holdWriter = false;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    EXPECT_GE (longestWait, waitBeforeRelease) << "the render never waited for the writer";
    release.renderer.join();
    stopTransport();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return engine().state.load() == CaptureEngine::finished; }, 20000));
    const auto result = engine().getResult();
    EXPECT_FALSE (result.droppedAudio);
    EXPECT_EQ (result.samples, total);
    EXPECT_EQ (TestSupport::soxi (result.file, "-s"), juce::String (total));
}

// The audio thread stamps its block time after the tick has read its clock (a busy machine, small
// blocks): that block is no older than the tick, not 49 days old. Neither the take nor the
// stem-export hold ends for it.
TEST_F (OfflineStall, ABlockStampedAfterTheTicksClockIsNoStall)
{
    engine().arm();
    bounce->setNonRealtime (true);
    RenderOptions render;
    render.totalSamples = 48000;
    render.timeline = Timelines::continuous (rate, 0);
    daw.render (render);
    ASSERT_EQ (engine().state.load(), CaptureEngine::capturing);

    for (int i = 0; i < 20; ++i)
    {
        engine().lastBlockMs = now() + 50;
        controller().timerCallback();
        ASSERT_EQ (engine().state.load(), CaptureEngine::capturing) << "tick " << i;
    }

    bounce->setNonRealtime (false);
    stopTransport();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return engine().state.load() == CaptureEngine::finished; }, 10000));
    EXPECT_EQ (engine().getResult().samples, 48000);
}

// A busy machine renders an export in 64-sample blocks flat out while the controller ticks as fast
// as it can: the audio thread often stamps a block between a tick's clock and its look at the
// stamp. The take is never stopped and holds the whole export.
TEST_F (OfflineStall, ASmallBlockExportIsNeverTakenForAStall)
{
    engine().arm();
    bounce->setNonRealtime (true);
    RenderOptions options;
    options.totalSamples = 20 * 48000;
    options.timeline = Timelines::continuous (rate, 0);
    options.blockSize = [] (int) { return 64; };

    // The machine is busy: threads that compete with the renderer and the ticks for every core.
    std::atomic<bool> rendered { false };
    std::vector<std::thread> busy;
    for (unsigned i = 0; i < juce::jmax (2u, std::thread::hardware_concurrency()); ++i)
        busy.emplace_back ([&] { while (! rendered) std::this_thread::yield(); });

    std::thread renderer ([&] { daw.render (options); rendered = true; });
    int stoppedAt = -1;

    for (int tick = 0; ! rendered; ++tick)
    {
        controller().timerCallback();

        if (stoppedAt < 0 && engine().state.load() != CaptureEngine::capturing && engine().state.load() != CaptureEngine::armed)
            stoppedAt = tick;
    }

    renderer.join();
    for (auto& b : busy)
        b.join();
    EXPECT_EQ (stoppedAt, -1) << "stopped as stalled mid-export";
    bounce->setNonRealtime (false);
    stopTransport();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return engine().state.load() == CaptureEngine::finished; }, 20000));
    EXPECT_EQ (engine().getResult().samples, options.totalSamples);
}

// The DAW pauses in the middle of an export with its flag up (a plug-in loading samples, a network
// drive, a busy machine): the stall rule ends the take. A take cut that way is never sent as the
// version, nor dropped as too short, while its export may go on: when that export's blocks come
// again, however long the pause, it waits in Review with a notice; when the DAW lowers its flag
// first, the export has ended and the take is the whole export, decided as any other. A DAW that
// does neither leaves the take in Review with the notice once the settle time has run out. The
// controller lives through each pause tick by tick on its own clock, from the block stamps of the
// pause's start up to now, then the rest of the export is rendered.
TEST_F (OfflineStall, ATakeCutByAPauseIsNeverSentWhileItsExportMayGoOn)
{
    enum class After { goesOn, lowersFlag, nothing };

    struct Case
    {
        const char* what;
        int pauseMs;
        double firstSeconds;
        bool armedByUser;
        After after;
        bool sent;
        Notice notice;
    };
    const Case cases[] {
        { "paused 2 s, then went on", 2000, 6.0, false, After::goesOn, false, Notice::exportPaused },
        { "paused 6 s, then went on", 6000, 6.0, false, After::goesOn, false, Notice::exportPaused },
        { "paused 15 s, then went on", 15000, 6.0, false, After::goesOn, false, Notice::exportPaused },
        { "paused early for 15 s, then went on", 15000, 3.2, false, After::goesOn, false, Notice::exportPaused },
        { "armed by the user, paused 6 s, then went on", 6000, 6.0, true, After::goesOn, false, Notice::exportPaused },
        { "ended: the DAW lowered its flag", 6000, 6.0, false, After::lowersFlag, true, Notice::none },
        { "armed by the user, ended: the DAW lowered its flag", 6000, 6.0, true, After::lowersFlag, true, Notice::none },
        { "nothing more, the flag left up", 15000, 6.0, false, After::nothing, false, Notice::exportPaused },
    };

    setTarget();
    bounce->autoSend = true;
    bounce->session.uid = "u1";
    bounce->session.idToken = "id";
    bounce->session.refreshToken = "refresh";
    bounce->session.expiresAtMs = juce::Time::currentTimeMillis() + 3600000;
    juce::uint32 clock = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        uploads.clear();
        controller().notice = Notice::none;
        controller().clockForTesting = nullptr;
        controller().timerCallback();

        if (c.armedByUser)
            engine().arm();
        else
            ASSERT_TRUE (engine().backgroundArmed.load());

        bounce->setNonRealtime (true);
        const auto first = (juce::int64) (c.firstSeconds * rate);
        RenderOptions before;
        before.totalSamples = first;
        before.timeline = Timelines::continuous (rate, 0);
        daw.render (before);
        ASSERT_EQ (engine().state.load(), CaptureEngine::capturing);
        ASSERT_EQ (engine().autoStarted.load(), ! c.armedByUser);

        // The last block before the pause.
        const auto resumeAt = now();
        const auto pausedSince = resumeAt - (juce::uint32) c.pauseMs;
        engine().lastBlockMs = pausedSince;
        engine().lastProcessMs = pausedSince;
        controller().clockForTesting = [&clock] { return clock; };
        bool flagLowered = false;

        for (clock = pausedSince + 200; (juce::int32) (resumeAt - clock) > 0; clock += 200)
        {
            controller().timerCallback();
            ASSERT_TRUE (TestSupport::pumpUntil ([&] { return engine().state.load() != CaptureEngine::stopping; }, 10000));

            if (c.after == After::lowersFlag && ! flagLowered && engine().state.load() == CaptureEngine::finished)
            {
                flagLowered = true;
                bounce->setNonRealtime (false);
            }
        }

        controller().clockForTesting = nullptr;
        ASSERT_NE (engine().state.load(), CaptureEngine::capturing) << "the stall rule never ended the take";

        if (c.after == After::goesOn)
        {
            RenderOptions rest;
            rest.totalSamples = first;
            rest.timeline = Timelines::continuous (rate, first);
            daw.render (rest);
        }

        for (int i = 0; i < 3; ++i)
            controller().timerCallback();

        EXPECT_EQ (uploads.size(), c.sent ? 1u : 0u);
        EXPECT_EQ (controller().notice, c.notice) << controller().noticeText();
        EXPECT_TRUE (controller().handled);
        const auto take = c.sent ? uploads.front().audioFile : engine().getResult().file;
        EXPECT_TRUE (take.existsAsFile());

        if (! c.sent)
        {
            EXPECT_EQ (engine().state.load(), CaptureEngine::finished) << "kept for review";
            EXPECT_EQ (engine().getResult().samples, first);
            EXPECT_EQ (controller().noticeText(), "The export paused, so this bounce may be incomplete: it waits in Review");
        }

        bounce->setNonRealtime (false);
        stopTransport();
        engine().reset (true);
        take.deleteFile();
        controller().timerCallback();
    }
}
