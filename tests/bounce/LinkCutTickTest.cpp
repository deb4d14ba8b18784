#include "bounce/ControllerFixture.h"
#include "support/ForkedChild.h"

#include <unistd.h>

// The link file cut short right before a tick of the bounce controller: whatever access of the
// tick meets the cut first (the leadership test, often), the tick goes on without a link, and the
// user is told once, in the window and in the export log.
namespace
{
class LinkCutTick : public ControllerTest
{
};
} // namespace

TEST_F (LinkCutTick, BothTicksGoOnWithoutALinkAfterACut)
{
    struct Case
    {
        const char* name;
        bool stalled;   // an offline capture whose blocks stopped arriving
    };

    for (auto c : { Case { "stall tick", true }, Case { "regular tick", false } })
    {
        SCOPED_TRACE (c.name);
        exportLog().deleteFile();   // the previous child's
        bounce->autoSend = true;
        setTarget();
        ASSERT_TRUE (host().isLeader());
        host().armTake();
        ASSERT_NE (host().armToken, 0u);

        if (c.stalled)
        {
            engine().offline = true;
            engine().speculative = false;
            engine().lastBlockMs = juce::Time::getMillisecondCounter() - (juce::uint32) controller().stallMs - 1000;
            engine().state = CaptureEngine::capturing;
        }

        // The child's own process id names no link file: its parent's is cut.
        const auto link = StemsLink::linkFile().getFullPathName();
        const auto expected = "Stems can't be recorded: " + link + " was cut short by another program";

        const auto outcome = TestSupport::runInChild ([&]
        {
            if (::truncate (link.toRawUTF8(), 0) != 0)
                return juce::String ("the link file could not be cut");

            juce::StringArray failures;

            for (int i = 0; i < 4; ++i)
                controller().timerCallback();

            if (c.stalled && engine().state.load() != CaptureEngine::stopping)
                failures.add ("the stalled capture was not stopped");

            if (host().region() != nullptr)
                failures.add ("the region is still handed out");

            if (controller().notice != Notice::noStems || controller().noticeText() != expected)
                failures.add ("the window tells: " + controller().noticeText());

            const auto log = exportLog().loadFileAsString();

            if (log.indexOf (expected) < 0 || log.indexOf (expected) != log.lastIndexOf (expected))
                failures.add ("the log tells: " + log);

            return failures.joinIntoString ("; ");
        });

        EXPECT_TRUE (outcome.passed()) << outcome.describe();

        // The parent's own mapping was cut too: the next processor maps the file afresh.
        bounce.reset();
        bounce = std::make_unique<AudioPluginAudioProcessor>();
        controller().stopTimer();
        controller().startUpload = [this] (const Uploader::Request& r) { uploads.push_back (r); };
        ASSERT_NE (host().region(), nullptr) << "the next processor has a link again";
    }
}
