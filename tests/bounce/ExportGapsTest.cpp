#include "bounce/ControllerFixture.h"
#include "host/HeadlessHost.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// Audio that the writer could not take in time (a disk that stalls, a machine too busy) leaves holes
// in a take or a stem: neither is ever sent as a whole version, and the window and the export log
// say why.
namespace
{
constexpr auto gapsText = "Part of the export couldn't be recorded in time, so this bounce has gaps";

class ExportGaps : public ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        setTarget();
        bounce->autoSend = true;
        bounce->session.uid = "u1";
        bounce->session.idToken = "id";
        bounce->session.refreshToken = "refresh";
        bounce->session.expiresAtMs = juce::Time::currentTimeMillis() + 3600000;
        controller().settleMs = 150;
    }

    void TearDown() override
    {
        TestSupport::pumpUntil ([this] { return ! controller().quota.inFlight; }, 10000);
        ControllerTest::TearDown();
    }

    // Ticks until the settle time of a take that finished now has passed.
    void tickPastTheSettleTime()
    {
        const auto settled = juce::Time::getMillisecondCounter() + (juce::uint32) controller().settleMs + 50;

        while ((juce::int32) (settled - juce::Time::getMillisecondCounter()) > 0)
        {
            controller().timerCallback();
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        controller().timerCallback();
    }

    juce::String log() const { return exportLog().loadFileAsString(); }
};

// Holds the capture writer at its next write to the take (a disk that stalls) until the test opens
// it. Its state outlives the gate: the engine may still call the hook once the test has ended.
class WriteGate
{
public:
    explicit WriteGate (CaptureEngine& engine)
    {
        engine.onWriteForTesting = [s = state] {
            std::unique_lock<std::mutex> lock (s->mutex);
            s->changed.wait (lock, [&] { return s->open; });
        };
    }

    ~WriteGate() { open(); }

    void open()
    {
        {
            const std::lock_guard<std::mutex> lock (state->mutex);
            state->open = true;
        }

        state->changed.notify_all();
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
    };

    std::shared_ptr<State> state = std::make_shared<State>();
};
} // namespace

// The DAW exports 12 seconds flat out into the 10-second FIFO while the writer is held at a write
// past its no-progress limit: the render goes on without it. The take it leaves has holes, so it
// is not sent: it waits in Review with the notice, which the export log also tells.
TEST_F (ExportGaps, AnExportThatLostAudioWaitsInReviewWithItsNotice)
{
    HeadlessHost daw;
    daw.add (*bounce, Signals::sine (rate));
    daw.prepare (rate, 512);
    engine().writerStallMs = 300;
    WriteGate gate (engine());

    controller().timerCallback();
    ASSERT_TRUE (engine().backgroundArmed.load());
    bounce->setNonRealtime (true);
    RenderOptions render;
    render.totalSamples = 12 * 48000;
    render.timeline = Timelines::continuous (rate, 0);
    std::thread renderer ([&] { daw.render (render); });
    const bool lost = TestSupport::pumpUntil ([&] { return engine().droppedAudio.load(); }, 20000);
    gate.open();
    renderer.join();
    ASSERT_TRUE (lost);

    bounce->setNonRealtime (false);
    RenderOptions stop;
    stop.totalSamples = 1024;
    daw.render (stop);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return engine().state.load() == CaptureEngine::finished; }, 20000));
    const auto take = engine().getResult();
    EXPECT_TRUE (take.droppedAudio);
    EXPECT_LT (take.samples, render.totalSamples);

    tickPastTheSettleTime();
    EXPECT_TRUE (uploads.empty()) << "a take with holes was sent";
    EXPECT_EQ (engine().state.load(), CaptureEngine::finished) << "kept for review";
    EXPECT_TRUE (take.file.existsAsFile());
    EXPECT_TRUE (controller().handled);
    EXPECT_EQ (controller().notice, Notice::gaps);
    EXPECT_EQ (controller().noticeText(), juce::String (gapsText));
    EXPECT_TRUE (log().contains (juce::String ("not sent automatically: ") + gapsText)) << log();
}

// What becomes of a finished take and its stems when the take or some of its stems lost audio.
TEST_F (ExportGaps, ATakeWithHolesWaitsInReviewAndAStemWithHolesIsLeftOut)
{
    struct Case
    {
        const char* what;
        bool takeLostAudio;
        std::vector<int> stemsThatLostAudio;   // of two stems
        bool autoStarted;
        bool forApproval;
        bool autoSend;
        int sentStems;                         // -1: not sent
        Notice notice;
        const char* logLine;
    };

    const auto keptLine = juce::String ("not sent automatically: ") + gapsText;
    const Case cases[] {
        { "whole", false, {}, false, false, true, 2, Notice::none, "sent automatically as v4, with 2 stems" },
        { "take armed by the user lost audio", true, {}, false, false, true, -1, Notice::gaps, keptLine.toRawUTF8() },
        { "take of an export lost audio", true, {}, true, false, true, -1, Notice::gaps, keptLine.toRawUTF8() },
        { "take for approval lost audio", true, {}, false, true, true, -1, Notice::gaps, keptLine.toRawUTF8() },
        { "take lost audio, automatic sending off", true, {}, false, false, false, -1, Notice::gaps, nullptr },
        { "one stem lost audio", false, { 0 }, false, false, true, 1, Notice::gaps, "left out the stem Stem 1: Part of the export" },
        { "both stems lost audio", false, { 0, 1 }, false, false, true, 0, Notice::gaps, "left out the stems Stem 1, Stem 2: Part of" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        uploads.clear();
        exportLog().deleteFile();
        controller().notice = Notice::none;
        setTarget ("t1", 4, c.forApproval);
        bounce->autoSend = c.autoSend;

        TakeSetup setup;
        setup.frames = 6 * 48000;
        setup.autoStarted = c.autoStarted;
        const auto take = finishTake (setup);
        engine().updateResult ([&] (Result& r) { r.droppedAudio = c.takeLostAudio; });
        const auto id = finishedStems (2, setup.frames, setup.timelineStart);

        for (auto slot : c.stemsThatLostAudio)
            StemsLink::stemsFolder (id).getChildFile ("slot-" + juce::String (slot) + ".json").replaceWithText (
                "{\"timelineComplete\": true, \"timeline\": [[0, 96000, null]], \"droppedAudio\": true}");

        tickPastTheSettleTime();
        EXPECT_EQ (controller().notice, c.notice);
        EXPECT_TRUE (controller().handled);

        if (c.sentStems < 0)
        {
            EXPECT_TRUE (uploads.empty()) << "a take with holes was sent";
            EXPECT_EQ (engine().state.load(), CaptureEngine::finished) << "kept for review";
            EXPECT_EQ (controller().noticeText(), juce::String (gapsText));
        }
        else
        {
            ASSERT_EQ (uploads.size(), 1u);
            EXPECT_EQ (uploads[0].stems.has_value(), c.sentStems > 0);

            if (c.sentStems > 0)
            {
                ASSERT_EQ ((int) uploads[0].stems->stems.size(), c.sentStems);

                for (const auto& stem : uploads[0].stems->stems)
                    for (auto slot : c.stemsThatLostAudio)
                        EXPECT_NE (stem.name, "Stem " + juce::String (slot + 1)) << "a stem with holes was sent";
            }
        }

        if (c.logLine != nullptr)
            EXPECT_TRUE (log().contains (c.logLine)) << log();
        else
            EXPECT_FALSE (exportLog().exists());

        if (engine().state.load() == CaptureEngine::finished)
            controller().discard();

        controller().timerCallback();
    }
}
