#include "support/Snapshot.h"
#include "ui/Theme.h"
#include "ui/VelmoraLookAndFeel.h"
#include "ui/bounce/ArmButton.h"
#include "ui/bounce/ResultView.h"
#include "ui/bounce/ReviewView.h"

#include <gtest/gtest.h>

namespace
{
class ViewsTest : public ::testing::Test
{
protected:
    juce::SharedResourcePointer<VelmoraLookAndFeel> look;
};

// The button painted by itself with the given mouse flags.
juce::Image paintArm (ArmButton& button, bool highlighted, bool down)
{
    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g (image);
    button.paintButton (g, highlighted, down);
    return image;
}

bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return Snapshot::near (a, b, tolerance);
}

juce::Colour opaque (juce::Colour c)
{
    return c.withAlpha (1.0f);
}
} // namespace

// The three modes: caption, pulse timer, and the phase that restarts only after another mode.
TEST_F (ViewsTest, TheArmButtonChangesModeAndPulsesOnlyWhileArmed)
{
    ArmButton button;
    EXPECT_EQ (button.getButtonText(), "Arm");
    EXPECT_EQ (button.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    EXPECT_FALSE (button.isTimerRunning());

    button.setMode (ArmButton::Mode::armed);
    EXPECT_EQ (button.getButtonText(), "Armed");
    EXPECT_TRUE (button.isTimerRunning());
    EXPECT_EQ (button.getTimerInterval(), 16);

    for (int i = 0; i < 30; ++i)
        button.timerCallback();
    EXPECT_NEAR (button.getPhase(), 30.0f / 90.0f, 1.0e-4f);

    // Armed again: the same pulse goes on.
    button.setMode (ArmButton::Mode::armed);
    EXPECT_NEAR (button.getPhase(), 30.0f / 90.0f, 1.0e-4f);

    // One pulse is 90 ticks: 100 ticks in, the phase is 10 ticks into the second.
    for (int i = 0; i < 70; ++i)
        button.timerCallback();
    EXPECT_NEAR (button.getPhase(), 10.0f / 90.0f, 1.0e-3f);

    button.setMode (ArmButton::Mode::stop);
    EXPECT_EQ (button.getButtonText(), "Stop");
    EXPECT_FALSE (button.isTimerRunning());
    EXPECT_EQ (button.getPhase(), 0.0f);

    button.setMode (ArmButton::Mode::arm);
    EXPECT_EQ (button.getButtonText(), "Arm");
    EXPECT_FALSE (button.isTimerRunning());
}

// At 148 × 148 the circle is 120 across; probes of each mode's circle, glyph and halo, with the
// pressed and hovered colours.
TEST_F (ViewsTest, TheArmButtonDrawsItsModes)
{
    EXPECT_EQ (ArmButton::circleFor (148.0f, 148.0f), juce::Rectangle<float> (14.0f, 14.0f, 120.0f, 120.0f));
    EXPECT_EQ (ArmButton::circleFor (200.0f, 148.0f), juce::Rectangle<float> (40.0f, 14.0f, 120.0f, 120.0f));

    using namespace Theme::Colours;
    ArmButton button;
    button.setSize (148, 148);

    // Arm: a 4-pixel ring in accent (centred 2 inside the circle), a dot in the middle, nothing between.
    auto arm = Snapshot::render (button, "panel/arm-button-arm");
    EXPECT_TRUE (near (arm.getPixelAt (74, 16), accent)) << "the ring";
    EXPECT_TRUE (near (arm.getPixelAt (74, 74), accent)) << "the dot";
    EXPECT_EQ (arm.getPixelAt (74, 40).getAlpha(), 0) << "inside the ring";
    EXPECT_EQ (arm.getPixelAt (4, 4).getAlpha(), 0);
    auto hovered = paintArm (button, true, false);
    auto pressed = paintArm (button, true, true);
    EXPECT_NEAR (hovered.getPixelAt (74, 40).getAlpha(), 0.08 * 255, 2);
    EXPECT_NEAR (pressed.getPixelAt (74, 40).getAlpha(), 0.16 * 255, 2);
    EXPECT_GT (pressed.getPixelAt (74, 40).getBlue(), pressed.getPixelAt (74, 40).getRed()) << "accent";

    // Armed: filled, the glyph (ring and dot) in white, the halo at the circle's edge.
    button.setMode (ArmButton::Mode::armed);
    auto armed = Snapshot::render (button, "panel/arm-button-armed");
    EXPECT_TRUE (near (armed.getPixelAt (74, 40), accent));
    EXPECT_TRUE (near (armed.getPixelAt (74, 74), onAccent)) << "the dot";
    EXPECT_TRUE (near (armed.getPixelAt (74, 63), onAccent)) << "the ring, 10.5 from the centre";
    EXPECT_TRUE (near (armed.getPixelAt (74, 67), accent)) << "between ring and dot";
    EXPECT_TRUE (near (opaque (paintArm (button, false, true).getPixelAt (74, 40)), accent.darker (0.15f)));
    EXPECT_TRUE (near (opaque (paintArm (button, true, false).getPixelAt (74, 40)), accent.brighter (0.08f)));

    // Half a pulse later the halo lies 7 pixels out, at half its alpha.
    for (int i = 0; i < 45; ++i)
        button.timerCallback();
    auto pulsing = Snapshot::render (button, "panel/arm-button-armed-half");
    EXPECT_GT (pulsing.getPixelAt (74, 7).getAlpha(), 20) << "the halo";
    EXPECT_LT (pulsing.getPixelAt (74, 7).getAlpha(), 0.3f * 255) << "fading";
    EXPECT_EQ (pulsing.getPixelAt (74, 2).getAlpha(), 0);

    // Stop: a white rounded square.
    button.setMode (ArmButton::Mode::stop);
    auto stop = Snapshot::render (button, "panel/arm-button-stop");
    EXPECT_TRUE (near (stop.getPixelAt (66, 66), onAccent)) << "the square";
    EXPECT_TRUE (near (stop.getPixelAt (74, 40), accent));
    EXPECT_EQ (stop.getPixelAt (74, 7).getAlpha(), 0) << "no halo";

    // Below the glyph, white only in the caption's box, 16 to 38 pixels below the centre.
    int inBox = 0, outside = 0;
    for (int y = 86; y < 134; ++y)
        for (int x = 20; x < 128; ++x)
            if (near (stop.getPixelAt (x, y), onAccent, 60))
                ++(y >= 90 && y < 112 ? inBox : outside);
    EXPECT_GT (inBox, 20) << "the caption";
    EXPECT_EQ (outside, 0);
}

// The review's children as built, and what saving and previewing do to them.
TEST_F (ViewsTest, TheReviewIsBuiltAsSpecifiedAndFollowsItsSave)
{
    using namespace Theme::Colours;
    ReviewView view;
    view.setSize (712, 332);

    EXPECT_EQ (view.title.getText(), "Review your bounce");
    EXPECT_TRUE (view.title.getFont() == juce::Font (Theme::font (Theme::Text::heading)));
    EXPECT_EQ (view.previewButton.getButtonText(), "Play Preview");
    EXPECT_EQ (view.previewButton.getIcon(), IconButton::play);
    EXPECT_EQ (view.previewButton.findColour (juce::TextButton::buttonColourId), accent);
    EXPECT_EQ (view.notes.getTextToShowWhenEmpty(), "Notes for your team (optional)");
    EXPECT_FALSE (view.notes.isMultiLine());
    EXPECT_EQ (view.notes.getLeftIndent(), 12);
    EXPECT_EQ (view.notes.getTopIndent(), 0);
    EXPECT_FALSE (view.saveButton.isVisible());
    EXPECT_EQ (view.discardButton.findColour (juce::TextButton::textColourOffId), destructive);
    EXPECT_EQ (view.sendButton.getButtonText(), "Send to Velmora");
    EXPECT_EQ (view.sendButton.findColour (juce::TextButton::buttonColourId), accent);
    EXPECT_EQ (view.sendButton.findColour (juce::TextButton::textColourOnId), onAccent);

    for (auto* button : { (juce::Button*) &view.previewButton, (juce::Button*) &view.saveButton,
                          (juce::Button*) &view.discardButton, (juce::Button*) &view.sendButton })
        EXPECT_EQ (button->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    EXPECT_EQ (view.stats[0].label, "Duration");
    EXPECT_EQ (view.stats[1].label, "Format");
    EXPECT_EQ (view.stats[2].label, "Peak");

    struct Case
    {
        std::optional<double> progress;
        bool stemsReady;
        const char* saveText;
        bool saveEnabled, discardEnabled, sendEnabled;
    };

    const Case cases[] = {
        { std::nullopt, true, "Save Stems", true, true, true },
        { 0.0, true, "Saving 0 %", false, false, false },
        { 0.374, true, "Saving 37 %", false, false, false },
        { 0.995, true, "Saving 100 %", false, false, false },
        { std::nullopt, false, "Save Stems", true, true, false },
        { 0.5, false, "Saving 50 %", false, false, false },
    };

    for (auto& c : cases)
    {
        view.setStemsReady (c.stemsReady);
        view.setSaving (c.progress);
        SCOPED_TRACE (c.saveText);
        EXPECT_EQ (view.saveButton.getButtonText(), c.saveText);
        EXPECT_EQ (view.saveButton.isEnabled(), c.saveEnabled);
        EXPECT_EQ (view.discardButton.isEnabled(), c.discardEnabled);
        EXPECT_EQ (view.sendButton.isEnabled(), c.sendEnabled);
        EXPECT_EQ (view.isSaving(), c.progress.has_value());
    }

    // The buttons call back; send passes the version label and the notes trimmed (spaces only: empty).
    std::vector<juce::String> calls;
    view.onPreview = [&] (bool play) { calls.push_back (play ? "play" : "pause"); };
    view.onSaveStems = [&] { calls.push_back ("save"); };
    view.onDiscard = [&] { calls.push_back ("discard"); };
    view.onSend = [&] (const juce::String& label, const juce::String& notes) { calls.push_back ("send " + label + "|" + notes + "|"); };
    view.setStemsReady (true);
    view.setSaving ({});
    view.setVersion ("v7", false);
    view.notes.setText ("   ");
    view.sendButton.onClick();
    view.notes.setText ("\t tighter drums \n");
    view.sendButton.onClick();
    view.previewButton.onClick();
    view.setPreviewPlaying (true);
    EXPECT_EQ (view.previewButton.getButtonText(), "Pause Preview");
    EXPECT_EQ (view.previewButton.getIcon(), IconButton::pause);
    view.previewButton.onClick();
    view.saveButton.onClick();
    view.discardButton.onClick();
    const std::vector<juce::String> expected { "send v7||", "send v7|tighter drums|", "play", "pause", "save", "discard" };
    EXPECT_EQ (calls, expected);

    view.setVersion ("New", true);
    EXPECT_EQ (view.sendButton.getButtonText(), "Send for Approval");

    // Without callbacks nothing happens.
    ReviewView bare;
    bare.sendButton.onClick();
    bare.previewButton.onClick();
}

// The review's rows: a 210-pixel block in the middle, the version box and three tiles, the
// preview and notes, and the buttons from the right with "Save Stems" only when shown.
TEST_F (ViewsTest, TheReviewLaysOutItsRows)
{
    ReviewView view;
    view.setSize (712, 332);

    // Block from y0 = 61: title 20, gap 11, tiles 55, gap 11, preview 47, gap 32, buttons 34.
    EXPECT_EQ (view.title.getBounds(), juce::Rectangle<int> (0, 61, 712, 20));
    EXPECT_EQ (view.getVersionBox(), juce::Rectangle<float> (0, 92, 160, 55));
    const float tile = (712 - 160 - 10 - 20) / 3.0f;   // 174
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (view.stats[(size_t) i].bounds, juce::Rectangle<float> (170.0f + i * (tile + 10.0f), 92.0f, tile, 55.0f)) << i;
    EXPECT_EQ (view.previewButton.getBounds(), juce::Rectangle<int> (0, 158, 160, 47));
    EXPECT_EQ (view.notes.getBounds(), juce::Rectangle<int> (170, 158, 542, 32));
    EXPECT_EQ (view.sendButton.getBounds(), juce::Rectangle<int> (542, 237, 170, 34));
    EXPECT_EQ (view.discardButton.getBounds(), juce::Rectangle<int> (427, 237, 105, 34));
    EXPECT_EQ (view.status.getBounds(), juce::Rectangle<int> (0, 237, 417, 34));

    view.setSaveVisible (true);
    EXPECT_EQ (view.saveButton.getBounds(), juce::Rectangle<int> (292, 237, 125, 34));
    EXPECT_EQ (view.status.getBounds(), juce::Rectangle<int> (0, 237, 282, 34));

    // Narrow and short: nothing negative, the rows cut from the block in order.
    view.setSize (150, 100);
    EXPECT_EQ (view.title.getBounds(), juce::Rectangle<int> (0, 0, 150, 20));
    EXPECT_EQ (view.getVersionBox(), juce::Rectangle<float> (0, 31, 150, 55));
    for (auto& stat : view.stats)
        EXPECT_EQ (stat.bounds.getWidth(), 0.0f);
    EXPECT_EQ (view.previewButton.getBounds(), juce::Rectangle<int> (0, 97, 150, 3));
    EXPECT_EQ (view.notes.getWidth(), 0);
    EXPECT_EQ (view.sendButton.getBounds().getHeight(), 0);
    EXPECT_EQ (view.sendButton.getWidth(), 150);
    view.setSize (0, 0);
}

// The result view: the bar and the percentage, the buttons row and the badges.
TEST_F (ViewsTest, TheResultShowsProgressButtonsAndBadges)
{
    using namespace Theme::Colours;
    ResultView view;
    view.setSize (712, 332);
    EXPECT_EQ (view.getBadge(), ResultView::progress);
    EXPECT_FALSE (view.track.isVisible());
    EXPECT_FALSE (view.percent.isVisible());
    EXPECT_FALSE (view.primaryButton.isVisible());

    view.setBadge (ResultView::progress);
    EXPECT_TRUE (view.track.isVisible());
    EXPECT_TRUE (view.percent.isVisible());

    // top = 66, column 440 from 136.
    EXPECT_EQ (view.getBadgeBounds(), juce::Rectangle<float> (328, 66, 56, 56));
    EXPECT_EQ (view.title.getBounds(), juce::Rectangle<int> (136, 130, 440, 24));
    EXPECT_EQ (view.message.getBounds(), juce::Rectangle<int> (136, 158, 440, 34));
    EXPECT_EQ (view.track.getBounds(), juce::Rectangle<int> (196, 197, 272, 6));
    EXPECT_EQ (view.percent.getBounds(), juce::Rectangle<int> (476, 192, 40, 16));

    struct Case
    {
        double p;
        double bar;
        const char* text;
    };

    for (auto& c : { Case { 0.0, 0.0, "0 %" }, Case { 0.374, 0.374, "37 %" }, Case { 1.3, 1.0, "130 %" }, Case { -0.2, 0.0, "-20 %" } })
    {
        view.setProgress (c.p);
        EXPECT_EQ (view.track.progress, c.bar);
        EXPECT_EQ (view.percent.getText(), c.text);
    }

    // A full bar, and a tiny progress still drawn as a dot as wide as the bar is high.
    view.setProgress (1.3);
    auto full = Snapshot::render (view.track, "panel/progress-full");
    EXPECT_TRUE (near (full.getPixelAt (268, 3), accent));
    view.setProgress (0.001);
    auto tiny = Snapshot::render (view.track, "panel/progress-tiny");
    EXPECT_TRUE (near (tiny.getPixelAt (3, 3), accent));
    EXPECT_TRUE (near (tiny.getPixelAt (20, 3), Theme::Colours::fill));

    // Buttons: 100 wide for short texts, else their text width + 16; 8 apart, centred in the width.
    view.setButtons ("Done", "Skip stems", {});
    EXPECT_TRUE (view.primaryButton.isVisible());
    EXPECT_TRUE (view.secondaryButton.isVisible());
    EXPECT_FALSE (view.tertiaryButton.isVisible());
    ASSERT_LT (view.getLookAndFeel().getTextButtonWidthToFitText (view.primaryButton, 34), 85);
    const int fit = view.getLookAndFeel().getTextButtonWidthToFitText (view.secondaryButton, 34);
    ASSERT_GE (fit, 85);
    const int x0 = (712 - (100 + 8 + fit + 16)) / 2;
    EXPECT_EQ (view.primaryButton.getBounds(), juce::Rectangle<int> (x0, 232, 100, 34));
    EXPECT_EQ (view.secondaryButton.getBounds(), juce::Rectangle<int> (x0 + 108, 232, fit + 16, 34));

    view.setButtons ({}, {}, "Done");
    EXPECT_EQ (view.tertiaryButton.getBounds(), juce::Rectangle<int> (306, 232, 100, 34)) << "alone, in the middle";

    view.setButtons ({}, {}, {});
    EXPECT_FALSE (view.primaryButton.isVisible() || view.secondaryButton.isVisible() || view.tertiaryButton.isVisible());

    // Callbacks, each only when installed.
    int primary = 0;
    view.onPrimary = [&] { ++primary; };
    view.primaryButton.onClick();
    view.secondaryButton.onClick();
    EXPECT_EQ (primary, 1);

    // Badges: colour and glyph at the centre.
    struct Badge
    {
        ResultView::Badge badge;
        juce::Colour colour;
        const char* name;
    };

    for (auto& b : { Badge { ResultView::progress, accent, "progress" }, Badge { ResultView::success, success, "success" },
                     Badge { ResultView::warning, warning, "warning" } })
    {
        view.setBadge (b.badge);
        view.setTitle ("Title");
        view.setMessage ("Message");
        auto image = Snapshot::render (view, juce::String ("panel/result-badge-") + b.name);
        SCOPED_TRACE (b.name);
        EXPECT_TRUE (near (image.getPixelAt (330 + 4, 94), b.colour)) << "the badge's left part";
        EXPECT_EQ (view.track.isVisible(), b.badge == ResultView::progress);
        EXPECT_EQ (view.track.progress, 0.0) << "a new badge starts at 0";

        const auto centre = image.getPixelAt (356, 94);

        if (b.badge == ResultView::progress)
        {
            EXPECT_TRUE (near (centre, onAccent)) << "the arrow's shaft";
        }
        else if (b.badge == ResultView::success)
        {
            EXPECT_TRUE (near (image.getPixelAt (353, 103), onAccent)) << "the tick's corner";
        }
    }
}
