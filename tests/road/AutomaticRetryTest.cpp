#include "road/RoadFixture.h"

// Failed uploads against the stand-in's injected faults: an automatic upload that failed for want
// of an answer, a busy service or a failed transfer is tried again after each delay, three times,
// then given up with one notice and one report; any other refusal is given up at once; an upload
// the user started is never tried again by itself.
namespace
{
using Fault = FakeCloud::Fault;
using Notice = BounceController::Notice;

class Retry : public RoadTest
{
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        daw.add (*bounce, Signals::sine (rate));
        daw.prepare (rate, blockSize);
    }

    // The user arms and plays two seconds: a take that is sent as soon as it is finished.
    void recordArmedTake()
    {
        bounce->capture.arm();
        RenderOptions play;
        play.totalSamples = 2 * 48000;
        play.timeline = Timelines::continuous (rate, exportStart);
        daw.renderOnThread (play);
        RenderOptions stop;
        stop.totalSamples = 1024;
        daw.render (stop);
    }

    // Wall-clock times of the calls of a function.
    std::vector<juce::int64> timesOf (const juce::String& function) const
    {
        std::vector<juce::int64> times;

        for (auto& r : cloud.requestsTo (function))
            times.push_back (r.timeMs);

        return times;
    }

    int longestDelay() const { return bounce->controller.retryDelaysMs[2]; }
};
} // namespace

TEST_F (Retry, AutomaticUploadsAreRetriedOnlyForFailuresThatMayPass)
{
    struct Case
    {
        const char* name;
        const char* function;
        Fault fault;
        int times;
        size_t attempts;     // calls of `function` in all
        bool sent;
    };

    const Case cases[] = {
        { "503 every time", "pluginFinalizeUpload", Fault::reply (503, "The service is busy."), FakeCloud::always, 4, false },
        { "403", "pluginFinalizeUpload", Fault::reply (403, "Not allowed."), FakeCloud::always, 1, false },
        { "dropped connection once", "pluginPresignUpload", Fault::drop(), 1, 2, true },
        { "429 once", "pluginFinalizeUpload", Fault::reply (429, "Slow down."), 1, 2, true },
    };

    signInAndLink();

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        cloud.clearFaults();
        cloud.clearRequests();
        const auto reportsBefore = cloud.reports().size();
        const auto versionsBefore = cloud.versions ("t1").size();
        bounce->controller.notice = Notice::none;
        cloud.inject (c.function, c.fault, c.times);

        recordArmedTake();
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return callsTo (c.function) >= c.attempts; }, 30000))
            << callsTo (c.function) << " calls";
        ASSERT_TRUE (TestSupport::pumpUntil ([&] {
            return bounce->uploader.stage == Uploader::done || bounce->controller.notice == Notice::sendFailed;
        }, 30000));

        // Each retry waits for its delay after the failure before it.
        auto times = timesOf (c.function);
        for (size_t i = 1; i < times.size(); ++i)
            EXPECT_GE (times[i] - times[i - 1], bounce->controller.retryDelaysMs[i - 1]) << "retry " << i;

        // Nothing more happens afterwards.
        TestSupport::pump (longestDelay() + 600);
        EXPECT_EQ (callsTo (c.function), c.attempts);
        EXPECT_EQ (uploadsStarted, 1);
        uploadsStarted = 0;

        if (c.sent)
        {
            EXPECT_EQ (bounce->uploader.stage, Uploader::done);
            EXPECT_EQ (cloud.versions ("t1").size(), versionsBefore + 1);
            EXPECT_EQ (cloud.reports().size(), reportsBefore);
            EXPECT_EQ (bounce->controller.notice, Notice::none);
            EXPECT_FALSE (sent.audioFile.exists());
        }
        else
        {
            EXPECT_EQ (bounce->uploader.stage, Uploader::failed);
            ASSERT_EQ (cloud.reports().size(), reportsBefore + 1);
            const auto report = cloud.reports().back();
            EXPECT_EQ (report.reason, "failed");
            EXPECT_EQ (report.neededBytes, 0);
            EXPECT_EQ (report.trackID, "t1");
            EXPECT_EQ (bounce->controller.notice, Notice::sendFailed);
            EXPECT_EQ (bounce->controller.noticeText(), "The bounce couldn't be sent: " + bounce->uploader.error);
            EXPECT_TRUE (bounce->uploader.error.isNotEmpty());
            EXPECT_TRUE (sent.audioFile.existsAsFile()) << "the take stays for the user to retry or discard";
            EXPECT_TRUE (logHas ("not sent automatically: " + bounce->controller.noticeText()));
            bounce->controller.discardFailedUpload();
            EXPECT_FALSE (sent.audioFile.exists());
        }

        int scheduled = 0;
        for (auto& m : logMessages())
            scheduled += m.startsWith ("the upload failed (") && m.contains ("), trying again in ") ? 1 : 0;
        EXPECT_EQ (scheduled, (int) c.attempts - 1);
        exportLog().deleteFile();
    }
}

// An upload the user sent from the review fails: it waits for the user, whatever the failure.
TEST_F (Retry, AManualUploadIsNeverRetriedOrReported)
{
    signInAndLink();
    bounce->autoSend = false;
    cloud.inject ("pluginFinalizeUpload", Fault::reply (503, "The service is busy."), FakeCloud::always);

    recordArmedTake();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return bounce->capture.state.load() == CaptureEngine::finished; }, 20000));
    ASSERT_TRUE (bounce->controller.send ("Louder drums", false));
    ASSERT_TRUE (waitForUploadEnd());
    ASSERT_EQ (bounce->uploader.stage, Uploader::failed);

    TestSupport::pump (bounce->controller.retryDelaysMs[0] + longestDelay() + 600);
    EXPECT_EQ (callsTo ("pluginFinalizeUpload"), 1u);
    EXPECT_EQ (bounce->uploader.stage, Uploader::failed);
    EXPECT_TRUE (cloud.reports().empty());
    EXPECT_EQ (bounce->controller.notice, Notice::none);
    EXPECT_EQ (bounce->capture.state.load(), CaptureEngine::finished) << "the review keeps the take";
    EXPECT_TRUE (sent.audioFile.existsAsFile());
}
