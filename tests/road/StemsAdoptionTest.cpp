#include "road/RoadFixture.h"

#include <thread>

// The stems that the Stems plug-ins record for the announced capture id belong to the take the
// Bounce plug-in's engine started for the same export, however the controller's tick meets that
// take: capturing, still being written, or already finished.
namespace
{
class StemsAdoption : public RoadTest
{
};
} // namespace

// A host that renders its export on the message thread: no timer runs until the export is over
// and its take finished.
TEST_F (StemsAdoption, AnExportThatEndsBetweenTwoTicksKeepsItsStems)
{
    wire();
    signInAndLink();
    ASSERT_TRUE (waitUntilReady());
    const auto captureId = announcedId();

    for (auto& t : tracks)
        t->blocksToSkip = lateBlocks;

    RenderOptions options;
    options.totalSamples = 6 * 48000;
    options.timeline = Timelines::continuous (rate, exportStart);
    options.exportStyle = ExportStyle::auStyle;
    daw.render (options);

    for (int i = 0; i < 2000 && bounce->capture.state.load() != CaptureEngine::finished; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    ASSERT_EQ (bounce->capture.state.load(), CaptureEngine::finished);
    ASSERT_TRUE (waitForStems (captureId));
    ASSERT_TRUE (waitForUploadEnd());
    ASSERT_EQ (bounce->uploader.stage, Uploader::done) << bounce->uploader.error;
    EXPECT_TRUE (sent.hasStems());
    EXPECT_EQ (sent.stems->zip.getParentDirectory(), StemsLink::stemsFolder (captureId));
    ASSERT_EQ (cloud.versions ("t1").size(), 3u);
    EXPECT_TRUE (cloud.versions ("t1").back().stemsObjectKey.isNotEmpty());
    EXPECT_TRUE (logHas ("sent automatically as v3, with 3 stems")) << logMessages().joinIntoString ("\n");
    // The stems reported after the take was first seen finished: the take still starts where they do.
    EXPECT_TRUE (logHas ("started the version where its stems start: " + juce::String (lateSamples)
                         + " samples the DAW rendered before the bounce dropped"))
        << logMessages().joinIntoString ("\n");
}

// The writer takes long to finish the take (a slow disk) while the stems, finished long before,
// wait in the announced capture's folder: they are the take's stems, not strays.
TEST_F (StemsAdoption, StemsWaitingForATakeStillBeingWrittenAreKept)
{
    bounce->controller.strayMs = 300;
    wire();
    signInAndLink();
    ASSERT_TRUE (waitUntilReady());
    const auto captureId = announcedId();

    {
        // The writer can't publish the take while this thread holds the result lock.
        const juce::ScopedLock heldBack (bounce->capture.resultLock);
        render (6 * 48000, ExportStyle::auStyle);
        ASSERT_TRUE (waitForStems (captureId));
        TestSupport::pump (bounce->controller.strayMs * 4);
        EXPECT_EQ (bounce->capture.state.load(), CaptureEngine::stopping);
        EXPECT_TRUE (StemsLink::stemsFolder (captureId).isDirectory());
    }

    ASSERT_TRUE (waitForUploadEnd());
    ASSERT_EQ (bounce->uploader.stage, Uploader::done) << bounce->uploader.error;
    EXPECT_TRUE (sent.hasStems());
    ASSERT_EQ (cloud.versions ("t1").size(), 3u);
    EXPECT_TRUE (cloud.versions ("t1").back().stemsObjectKey.isNotEmpty());
    EXPECT_TRUE (logHas ("sent automatically as v3, with 3 stems")) << logMessages().joinIntoString ("\n");
}
