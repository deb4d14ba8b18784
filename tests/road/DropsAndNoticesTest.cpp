#include "road/RoadFixture.h"

#include "engine/StemsPackager.h"


namespace
{
using Notice = BounceController::Notice;

class Drops : public RoadTest
{
};
} // namespace

// An export that is silent, or shorter than 5 seconds, is deleted with its stems and a notice.
TEST_F (Drops, SilentAndShortExportsAreDeletedWithTheirStems)
{
    struct Case
    {
        const char* name;
        bool silent;
        juce::int64 samples;
        Notice notice;
        const char* text;
    };

    const Case cases[] = {
        { "silent", true, 6 * 48000, Notice::silent, "Silent bounce: not sent automatically" },
        { "4.9 s", false, 4 * 48000 + 43200, Notice::tooShort, "Export shorter than 5 s: not sent to Velmora" },
    };

    // The master is silent until the second case's render begins.
    std::atomic<bool> masterSilent { true };
    auto mix = Signals::impulses ({ exportStart + 100000, exportStart + 200000 });
    wire ([&] (juce::AudioBuffer<float>& block, juce::int64 rendered, const HostPosition& position) {
        if (! masterSilent)
            mix (block, rendered, position);
    });
    signInAndLink();

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        masterSilent = c.silent;
        bounce->controller.notice = Notice::none;
        ASSERT_TRUE (waitUntilReady());
        const auto stemsFolder = StemsLink::stemsFolder (announcedId());

        render (c.samples, ExportStyle::auStyle);

        ASSERT_TRUE (waitForNotice (c.notice)) << "notice " << (int) bounce->controller.notice;
        EXPECT_EQ (bounce->controller.noticeText(), c.text);
        EXPECT_TRUE (bounce->controller.handled);
        EXPECT_EQ (bounce->capture.state.load(), CaptureEngine::idle);
        EXPECT_FALSE (bounce->capture.getResult().file.exists());
        EXPECT_FALSE (stemsFolder.exists());
        EXPECT_EQ (bounce->stemsHost.armToken, 0u);
        EXPECT_TRUE (logHas ("not sent automatically: " + juce::String (c.text))) << logMessages().joinIntoString ("\n");
    }

    EXPECT_EQ (uploadsStarted, 0);
    EXPECT_EQ (callsTo ("pluginPresignUpload"), 0u);
    EXPECT_TRUE (cloud.reports().empty());
}

// The DAW exports its stems one after another: the take of the first export is deleted as soon as
// the next export begins, and no take starts until the DAW has rendered nothing for a while.
TEST_F (Drops, AStemExportIsDeletedAndArmingWaitsForQuiet)
{
    // The next stem follows the drop well within the quiet time, also when a busy machine delays
    // the tick that drops the take.
    bounce->controller.settleMs = 3000;
    wire();
    signInAndLink();
    ASSERT_TRUE (waitUntilReady());
    const auto stemsFolder = StemsLink::stemsFolder (announcedId());

    render (6 * 48000, ExportStyle::auStyle);
    render (6 * 48000, ExportStyle::auStyle);

    ASSERT_TRUE (waitForNotice (Notice::stemExport));
    EXPECT_EQ (bounce->controller.noticeText(), "Stem export from your DAW: not sent to Velmora");
    EXPECT_FALSE (bounce->capture.getResult().file.exists());
    EXPECT_FALSE (stemsFolder.exists());
    EXPECT_EQ (bounce->capture.state.load(), CaptureEngine::idle);

    // The next stem of the export records nothing.
    std::atomic<int> armedBlocks { 0 };
    daw.beforeBlock = [&] (int, juce::int64) { armedBlocks += bounce->capture.backgroundArmed.load() ? 1 : 0; };
    render (6 * 48000, ExportStyle::auStyle);
    daw.beforeBlock = nullptr;
    EXPECT_EQ (armedBlocks.load(), 0);
    EXPECT_EQ (bounce->capture.state.load(), CaptureEngine::idle);

    // Quiet for settleMs: armed again, with a next capture id announced.
    const auto lastExportBlock = bounce->capture.lastProcessMs.load();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return bounce->capture.backgroundArmed.load(); }, 10000));
    EXPECT_GE (juce::Time::getMillisecondCounter() - lastExportBlock, (juce::uint32) bounce->controller.settleMs);
    EXPECT_NE (announcedId(), 0u);

    EXPECT_EQ (uploadsStarted, 0);
    EXPECT_TRUE (logHas ("not sent automatically: Stem export from your DAW: not sent to Velmora"));
}

// The DAW exports back to back: its stems one after another, or a range and at once another. The
// export log tells every export in the order things happened, each with the reason that decided:
// the first take is recorded, then found part of a stem export by the next export, which (like any
// later one) is not recorded for being part of it. The window keeps the notice of what happened to
// the take.
TEST_F (Drops, ExportsBackToBackAreLoggedInOrderWithTheReasonThatDecided)
{
    struct Case
    {
        const char* name;
        std::vector<double> seconds;   // each export's length
        const char* log;
    };

    const Case cases[] = {
        { "a stem export of three stems", { 6.0, 6.0, 6.0 },
          "the DAW switched to offline rendering\n"
          "recorded 6.0 s, started by offline flag\n"
          "the DAW switched to offline rendering\n"
          "not sent automatically: Stem export from your DAW: not sent to Velmora\n"
          "the export was not recorded: it was part of a stem export from your DAW\n"
          "the DAW switched to offline rendering\n"
          "the export was not recorded: it was part of a stem export from your DAW" },
        { "two exports", { 10.0, 5.0 },
          "the DAW switched to offline rendering\n"
          "recorded 10.0 s, started by offline flag\n"
          "the DAW switched to offline rendering\n"
          "not sent automatically: Stem export from your DAW: not sent to Velmora\n"
          "the export was not recorded: it was part of a stem export from your DAW" },
    };

    bounce->controller.settleMs = 3000;
    wire();
    signInAndLink();

    auto exportOnce = [this] (double seconds)
    {
        auto options = exportBlocks ((juce::int64) (seconds * rate));
        options.exportStyle = ExportStyle::auStyle;
        daw.renderOnThread (options);
        stopTransport();
    };

    auto notRecordedLines = [this]
    {
        int n = 0;

        for (auto& m : logMessages())
            n += m.startsWith ("the export was not recorded") ? 1 : 0;

        return n;
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (waitUntilReady());
        exportLog().deleteFile();
        bounce->controller.notice = Notice::none;

        // The first two back to back: the second begins before the first take is decided.
        exportOnce (c.seconds[0]);
        exportOnce (c.seconds[1]);
        ASSERT_TRUE (waitForNotice (Notice::stemExport)) << logMessages().joinIntoString ("\n");
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return notRecordedLines() == 1; }, 10000)) << logMessages().joinIntoString ("\n");

        for (size_t i = 2; i < c.seconds.size(); ++i)
        {
            exportOnce (c.seconds[i]);
            ASSERT_TRUE (TestSupport::pumpUntil ([&] { return notRecordedLines() == (int) i; }, 10000))
                << logMessages().joinIntoString ("\n");
        }

        TestSupport::pump (400);
        EXPECT_EQ (logMessages().joinIntoString ("\n"), juce::String (c.log));
        EXPECT_EQ (bounce->controller.notice, Notice::stemExport);
        EXPECT_EQ (bounce->controller.noticeText(), "Stem export from your DAW: not sent to Velmora");
    }

    EXPECT_EQ (uploadsStarted, 0);
}

// Versions of this project go for approval: nothing is armed in the background, and a take the
// user recorded waits in review.
TEST_F (Drops, AForApprovalProjectKeepsTheTakeForReview)
{
    wire();
    signInAndLink (true);
    TestSupport::pump (600);
    EXPECT_FALSE (bounce->capture.backgroundArmed.load());
    EXPECT_EQ (announcedId(), 0u);

    // The bounce panel's Arm.
    bounce->capture.arm();
    bounce->stemsHost.armTake();
    RenderOptions play;
    play.totalSamples = 2 * 48000;
    play.timeline = Timelines::continuous (rate, exportStart);
    daw.renderOnThread (play);
    RenderOptions stop;
    stop.totalSamples = 1024;
    daw.render (stop);

    ASSERT_TRUE (waitForNotice (Notice::forApproval));
    EXPECT_EQ (bounce->controller.noticeText(), "Collaborators send for approval: this bounce waits in Review");
    EXPECT_TRUE (bounce->controller.handled);
    TestSupport::pump (400);
    EXPECT_EQ (bounce->capture.state.load(), CaptureEngine::finished);
    EXPECT_TRUE (bounce->capture.getResult().file.existsAsFile());
    EXPECT_EQ (bounce->uploader.stage, Uploader::idle);
    EXPECT_EQ (uploadsStarted, 0);
}

// Not enough room left in the account: the take and its stems stay, the notice names the sizes,
// and the service hears what the send would have needed: the take plus its stems zip.
TEST_F (Drops, NotEnoughStorageIsReportedWithTheBytesNeeded)
{
    cloud.addUser (FakeCloud::User ("u1", "Ada", {}, "free", 5000000000LL - 100000, 5000000000LL));
    wire();
    signInAndLink();
    ASSERT_TRUE (waitUntilReady());
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return bounce->controller.quota.known; }, 10000));
    const auto captureId = announcedId();

    render (6 * 48000, ExportStyle::auStyle);

    ASSERT_TRUE (waitForNotice (Notice::noStorage));
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return cloud.reports().size() == 1; }, 10000));
    const auto report = cloud.reports()[0];
    const auto take = bounce->capture.getResult();
    ASSERT_TRUE (take.file.existsAsFile());
    EXPECT_EQ (bounce->capture.state.load(), CaptureEngine::finished);
    EXPECT_EQ (bounce->stemsHost.armToken, captureId);

    // The zip those stems make, built for real.
    auto input = bounce->controller.stemsToSend (take);
    ASSERT_TRUE (input.has_value());
    ASSERT_EQ (input->stems.size(), (size_t) numStems);
    input->zip = root.getChildFile ("check.zip");
    auto built = StemsPackager::build (*input, {});
    ASSERT_TRUE (built.error.isEmpty()) << built.error;
    const auto needed = take.file.getSize() + input->zip.getSize();

    EXPECT_EQ (report.reason, "storage");
    EXPECT_EQ (report.neededBytes, needed);
    EXPECT_EQ (report.artistID, "a1");
    EXPECT_EQ (report.projectID, "p1");
    EXPECT_EQ (report.trackID, "t1");
    EXPECT_EQ (report.trackTitle, "Song");
    EXPECT_EQ (bounce->controller.neededBytes, needed);

    const auto megabytes = juce::jmax ((juce::int64) 1, (juce::int64) std::nearbyint ((double) needed / 1.0e6));
    EXPECT_EQ (bounce->controller.noticeText(), "Not enough storage: " + juce::String (megabytes) + " MB needed, 1 MB left");
    EXPECT_EQ (uploadsStarted, 0);
    EXPECT_TRUE (StemsLink::stemsFolder (captureId).isDirectory());
}
