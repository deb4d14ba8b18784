#include "panel/PanelFixture.h"

namespace
{
using State = Model::BounceState;

// The window's background behind the panel, as the editor paints it.
struct Backdrop : juce::Component
{
    explicit Backdrop (juce::Component& content)
    {
        addAndMakeVisible (content);
    }

    void paint (juce::Graphics& g) override { g.fillAll (Theme::Colours::background); }
};

// The window sizes (smallest, default, largest) and the bounce panel's size in each: 320 wide
// beside the side panel while idle, armed or recording, else the whole column.
struct WindowSize
{
    const char* name;
    int width, height;

    int column() const { return width - 48; }
    int panelHeight() const { return height - 268; }
};

constexpr WindowSize windowSizes[] = { { "min", 720, 480 }, { "default", 760, 600 }, { "max", 1600, 1100 } };

class PanelSnapshots : public PanelTest
{
protected:
    juce::Image snap (BouncePanel& p, const WindowSize& size, const juce::String& state)
    {
        const bool narrow = p.getState() == State::idle || p.getState() == State::armed || p.getState() == State::recording;
        Backdrop backdrop (p);
        backdrop.setSize (narrow ? 320 : size.column(), size.panelHeight());
        p.setBounds (backdrop.getLocalBounds());
        auto image = Snapshot::render (backdrop, "panel/" + state + "-" + size.name);
        backdrop.removeChildComponent (&p);
        return image;
    }
};
} // namespace

// The panel in each state the user meets, at the window's three sizes, written as PNGs; a few
// probes check what must be there.
TEST_F (PanelSnapshots, EveryStateAtTheWindowsSizes)
{
    setTarget ("t1", 4);

    for (auto& size : windowSizes)
    {
        SCOPED_TRACE (size.name);

        // Idle, then armed.
        panels.clear();
        engine().state = CaptureEngine::idle;
        uploader().stage = Uploader::idle;
        auto& idle = makePanel();
        idle.nextVersion = 4;
        idle.setState (State::idle);
        auto image = snap (idle, size, "idle");
        EXPECT_TRUE (Snapshot::near (image.getPixelAt (160, idle.armButton.getBounds().getCentreY()), Theme::Colours::accent))
            << "the arm button's dot";

        // Clicked through its callback: a click message would leave the button drawn pressed.
        idle.armButton.onClick();
        ASSERT_EQ (idle.getState(), State::armed);
        snap (idle, size, "armed");

        // Recording an offline bounce for a minute and five seconds, with its level.
        engine().state = CaptureEngine::capturing;
        engine().offline = true;
        engine().samplesCaptured = (juce::int64) (65.34 * rate);
        tick();
        ASSERT_EQ (idle.getState(), State::recording);
        engine().peakLeft = 0.8f;
        engine().peakRight = 0.3f;
        tick();
        image = snap (idle, size, "recording");
        const auto dot = idle.recordingDot.getCentre().toInt();
        EXPECT_TRUE (Snapshot::near (image.getPixelAt (dot.x, dot.y), Theme::Colours::destructive));
        EXPECT_EQ (idle.title.getText(), "Recording  01:05.3");
        idle.armButton.onClick();
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return engine().state.load() == CaptureEngine::finished; }, 5000));
        idle.setState (State::idle);
        engine().offline = false;

        // A take with three stems in review.
        panels.clear();
        const auto id = finishedStems (3);
        finishTake ({});
        controller().timerCallback();
        auto& review = makePanel();
        ASSERT_EQ (review.getState(), State::review);
        review.nextVersion = 4;   // as the editor writes it once the panel exists
        tick();
        EXPECT_EQ (review.review.getVersionLabel(), "v4");
        review.review.notes.setText ("Louder vocals in the chorus");
        ASSERT_EQ (review.review.status.getText(), "3 stems: Stem 1, Stem 2, Stem 3");
        image = snap (review, size, "review");
        EXPECT_TRUE (Snapshot::near (image.getPixelAt (5, review.review.getVersionBox().toNearestInt().getCentreY()), Theme::Colours::textPrimary))
            << "the version box";
        review.setState (State::idle);
        EXPECT_FALSE (StemsLink::stemsFolder (id).exists());

        // Sending, with three stems to follow.
        panels.clear();
        fakeUpload (Uploader::uploadingAudio, false, 3);
        uploader().progress->store (0.42);
        auto& sending = makePanel();
        sending.timerCallback();
        image = snap (sending, size, "sending");
        EXPECT_EQ (sending.result.percent.getText(), "42 %");

        // Failed, then done.
        panels.clear();
        fakeUpload (Uploader::failed, false, 3);
        uploader().error = "Can't reach Velmora's storage. Check your internet connection.";
        auto& failed = makePanel();
        image = snap (failed, size, "failed");
        EXPECT_TRUE (Snapshot::near (image.getPixelAt ((int) failed.result.getBadgeBounds().getX() + 6,
                                                       (int) failed.result.getBadgeBounds().getCentreY()),
                                     Theme::Colours::warning));

        panels.clear();
        fakeUpload (Uploader::done, false, 3, true);
        uploader().stemsAttached = true;
        uploader().stemCount = 3;
        auto& done = makePanel();
        image = snap (done, size, "done");
        EXPECT_TRUE (Snapshot::near (image.getPixelAt ((int) done.result.getBadgeBounds().getX() + 6,
                                                       (int) done.result.getBadgeBounds().getCentreY()),
                                     Theme::Colours::success));
        uploader().stage = Uploader::idle;
    }
}
