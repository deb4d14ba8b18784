/*
 * Draws the widgets into images without a window and checks them by reading pixels: positions,
 * colours and alpha at points worked out from the layout. Snapshot turns a component into an
 * image, and the two column searches turn an image back into a position that can be compared with
 * a computed one. A widget needs its size and state before it is drawn, as an image shows only
 * that moment. The last test lays the widgets out together for a person to look at and checks
 * little more than that the pictures exist.
 */
#include "support/Snapshot.h"
#include "ui/DrawImageClipped.h"
#include "ui/IconButton.h"
#include "ui/LevelMeter.h"
#include "ui/SwitchButton.h"
#include "ui/Theme.h"
#include "ui/VelmoraLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
class WidgetsTest : public ::testing::Test
{
protected:
    // A shared object lives as long as some pointer to it does, so the look outlives the widgets a
    // test makes in its body.
    juce::SharedResourcePointer<VelmoraLookAndFeel> look;
};

// The first column (from the left) holding a pixel that satisfies the test; -1 when none.
int firstColumn (const juce::Image& image, const std::function<bool (juce::Colour)>& test)
{
    // Columns are the outer loop, so the first hit is the leftmost one whatever its height in the
    // image.
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (test (image.getPixelAt (x, y)))
                return x;
    return -1;
}

// The last column of a row whose pixel satisfies the test; -1 when none.
int lastColumnInRow (const juce::Image& image, int y, const std::function<bool (juce::Colour)>& test)
{
    // The decrement in the condition makes the search start at width - 1 and still include column
    // 0.
    for (int x = image.getWidth(); --x >= 0;)
        if (test (image.getPixelAt (x, y)))
            return x;
    return -1;
}
} // namespace

TEST_F (WidgetsTest, SwitchDrawsACentredPillWithItsKnobOnTheStateSide)
{
    SwitchButton off;
    EXPECT_TRUE (off.getButtonText().isEmpty());
    EXPECT_TRUE (off.getClickingTogglesState());
    EXPECT_EQ (off.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    // Larger than the track on purpose, to show the centring: (100 - 44) / 2 = 28 and (40 - 26) /
    // 2 = 7.
    off.setSize (100, 40);
    SwitchButton on;
    on.setSize (100, 40);
    on.setToggleState (true, juce::dontSendNotification);

    auto offImage = Snapshot::render (off, "look/switch-off");
    auto onImage = Snapshot::render (on, "look/switch-on");

    // Track (28, 7, 44, 26); knob 22 wide at x + 2 (off) or x + 20 (on).
    EXPECT_EQ (offImage.getPixelAt (50, 20).getAlpha(), 255);
    EXPECT_EQ (offImage.getPixelAt (26, 20).getAlpha(), 0) << "outside the track";
    EXPECT_EQ (offImage.getPixelAt (50, 5).getAlpha(), 0);
    // Off, the knob covers columns 30 to 52 with its middle at 41; on, it covers 48 to 70 with its
    // middle at 59. Columns 63 and 36 lie on the part of the track the knob leaves free, where the
    // track's colour tells the states apart.
    EXPECT_EQ (offImage.getPixelAt (41, 20), juce::Colours::white) << "knob on the left";
    EXPECT_EQ (offImage.getPixelAt (63, 20), Theme::Colours::separator);
    EXPECT_EQ (onImage.getPixelAt (59, 20), juce::Colours::white) << "knob on the right";
    EXPECT_EQ (onImage.getPixelAt (36, 20), Theme::Colours::accent);
}

TEST_F (WidgetsTest, LevelMeterShowsDecibelsOnASixtyDecibelScale)
{
    struct Row { float level; double fraction; juce::Colour colour; };
    // The bar's share of the width is (dB + 60) / 60. A level of 0.5 is about -6 dB, so 0.9 of the
    // width or 180 of 200 pixels; 0.9 is about -0.9 dB, just above the -1 dB where the colour
    // changes.
    const Row rows[] = {
        { 1.0f, 1.0, Theme::Colours::destructive },   // 0 dB: full, above -1 dB
        { 0.9f, (20 * std::log10 (0.9) + 60) / 60, Theme::Colours::destructive },
        { 0.5f, (20 * std::log10 (0.5) + 60) / 60, Theme::Colours::accent },   // about nine tenths
        { 0.001f, 0.0, {} },                           // -60 dB: no bar
        { 0.0f, 0.0, {} },
    };

    for (auto& row : rows)
    {
        LevelMeter meter;
        meter.setSize (200, 24);   // bars 10 high, 4 apart
        // The second bar gets half the level, about 6 dB less and so some 20 pixels shorter at the
        // louder levels; swapped channels would then miss the expected end.
        meter.setLevels (row.level, row.level * 0.5f);
        auto image = Snapshot::render (meter, "look/meter-" + juce::String (row.level));

        auto isBar = [] (juce::Colour c)
        {
            // Either colour counts as bar, since the level decides which one is drawn; the track's
            // own colour must not match.
            return Snapshot::near (c, Theme::Colours::accent, 12) || Snapshot::near (c, Theme::Colours::destructive, 12);
        };
        // Row 5 is the middle of the upper bar, which covers rows 0 to 9. Row 12, read further
        // down, is in the gap of rows 10 to 13.
        const int end = lastColumnInRow (image, 5, isBar);
        SCOPED_TRACE (row.level);

        if (row.fraction <= 0.0)
        {
            EXPECT_EQ (end, -1);
            EXPECT_EQ (image.getPixelAt (100, 5), Theme::Colours::fill) << "the empty track";
            continue;
        }

        // The search gives the index of the last column, so one is added to get a width; the
        // tolerance takes in a partly covered last pixel.
        EXPECT_NEAR (end + 1, 200 * row.fraction, 1.5);
        EXPECT_EQ (image.getPixelAt (5, 5), row.colour);
        EXPECT_EQ (image.getPixelAt (5, 12).getAlpha(), 0) << "the gap between the bars";
    }

    // A level above full scale runs past the track and is cut by the bounds.
    LevelMeter loud;
    loud.setSize (200, 24);
    // A level of 4 is about +12 dB, which makes the bar 1.2 times the width, 240 pixels in 200.
    // Column 199 still has to show it.
    loud.setLevels (4.0f, 0.0f);
    auto image = Snapshot::capture (loud);
    EXPECT_TRUE (Snapshot::near (image.getPixelAt (199, 5), Theme::Colours::destructive));
}

TEST_F (WidgetsTest, ClippedPictureCoversTheAreaAndShowsItsMiddle)
{
    // 100 × 50: red, then green in the middle half, then blue.
    juce::Image picture (juce::Image::RGB, 100, 50, true);
    {
        // The block ends the drawing context before the picture is used; the blocks around the
        // other contexts below do the same before pixels are read.
        juce::Graphics g (picture);
        g.fillAll (juce::Colours::red);
        g.setColour (juce::Colours::lime);
        g.fillRect (25, 0, 50, 50);
        g.setColour (juce::Colours::blue);
        g.fillRect (75, 0, 25, 50);
    }

    // A radius of 20 is half of the 40-pixel side, which turns the square into a circle; 0 leaves
    // the corners square.
    for (float radius : { 0.0f, 20.0f })
    {
        juce::Image out (juce::Image::ARGB, 40, 40, true);
        {
            juce::Graphics g (out);
            drawImageClipped (g, picture, { 0, 0, 40, 40 }, radius);
        }
        Snapshot::write (out, "look/clipped-" + juce::String (radius));

        // Scaled by 0.8 to 80 × 40 and centred: the visible columns are the green middle.
        EXPECT_TRUE (Snapshot::near (out.getPixelAt (20, 20), juce::Colours::lime, 3));
        // The green covers 20 to 60 of the 80 scaled columns, and centring cuts 20 from each side,
        // so it fills the area exactly. Columns 1 and 38 are close enough to the edges to turn red
        // or blue if the picture sits a few pixels off or is fitted instead of cropped.
        EXPECT_TRUE (Snapshot::near (out.getPixelAt (1, 20), juce::Colours::lime, 3));
        EXPECT_TRUE (Snapshot::near (out.getPixelAt (38, 20), juce::Colours::lime, 3));

        // Pixel (2, 2) is about 25 from the centre at (20, 20), beyond the radius of 20.
        if (radius > 0)
            EXPECT_EQ (out.getPixelAt (2, 2).getAlpha(), 0) << "a circle";
        else
            EXPECT_TRUE (Snapshot::near (out.getPixelAt (0, 0), juce::Colours::lime, 3));
    }

    juce::Image untouched (juce::Image::ARGB, 40, 40, true);
    {
        juce::Graphics g (untouched);
        drawImageClipped (g, {}, { 0, 0, 40, 40 }, 20.0f);
    }
    EXPECT_EQ (Snapshot::shareOf (untouched, juce::Colours::transparentBlack), 1.0) << "a null image draws nothing";
}

TEST_F (WidgetsTest, IconButtonCentresIconAndTextTogether)
{
    const juce::Font font (Theme::font (Theme::Text::emphasis));
    const auto ink = juce::Colour (0xff102030);
    // Soft edges are ink at a lower alpha, so faint pixels are skipped and the rest compared as if
    // opaque. The cast picks the overload that takes alpha as 0 to 255 rather than as a fraction.
    auto isInk = [ink] (juce::Colour c) { return c.getAlpha() > 40 && Snapshot::near (c.withAlpha ((juce::uint8) 255), ink, 40); };

    struct Row { IconButton::Icon icon; const char* text; float iconLeftInBox; };
    // The leftmost inked column of each icon inside its 14 × 14 box.
    const Row rows[] = {
        { IconButton::none, "Projects", 0 },        { IconButton::change, "Change Track", 0.1f },
        { IconButton::play, "Play Preview", 2 },    { IconButton::pause, "Pause Preview", 2 },
        { IconButton::remove, "Remove Link", 1 },   { IconButton::back, "Projects", 2.6f },
        { IconButton::add, "New Track", 1 },
    };

    for (auto& row : rows)
    {
        IconButton button (row.text);
        EXPECT_EQ (button.getIcon(), IconButton::none);
        button.setIcon (row.icon);
        // Without a background, what is left to find in the image is the icon and the text.
        button.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button.setColour (juce::TextButton::textColourOffId, ink);
        button.setSize (220, 36);
        auto image = Snapshot::render (button, "look/icon-button-" + juce::String (row.icon));

        const auto t = font.getStringWidthFloat (row.text);
        // The icon's 14-pixel box and 8 pixels of room before the text; without an icon neither is
        // kept free. For a text 90 wide, x0 is (220 - 112) / 2 = 54 with an icon and 65 without.
        const float s = row.icon != IconButton::none ? 22.0f : 0.0f;
        const auto x0 = (220.0f - (s + t)) / 2.0f;
        const int left = firstColumn (image, isInk);
        SCOPED_TRACE (row.text);

        // Text alone gets the wider tolerance, because a letter's ink needn't start right at its
        // origin; for icons the offset inside the box is known.
        if (row.icon == IconButton::none)
            EXPECT_NEAR (left, x0, 2.5) << "the text alone, from (W - t) / 2";
        else
            EXPECT_NEAR (left, x0 + row.iconLeftInBox, 1.5);

        // Icon and text together are centred: as much room on the right as on the left.
        const int right = image.getWidth() - 1 - lastColumnInRow (image, 18, isInk);
        // The right side is measured in row 18 only, half the button's height, where the last
        // letter may not reach its full width. That and the icon's own offset need the larger
        // tolerance.
        EXPECT_NEAR (left, right, 4.0);
    }
}

TEST_F (WidgetsTest, IconButtonFadesIconAndTextWhenItOrAParentIsDisabled)
{
    // Disabling the card has to look the same as disabling the button, although only the card's
    // own flag changes in that case.
    for (bool parentDisabled : { false, true })
    {
        juce::Component card;
        IconButton button ("Remove Link");
        button.setIcon (IconButton::remove);
        button.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button.setColour (juce::TextButton::textColourOffId, Theme::Colours::destructive);
        card.addAndMakeVisible (button);
        card.setSize (200, 36);
        button.setBounds (card.getLocalBounds());
        (parentDisabled ? static_cast<juce::Component&> (card) : button).setEnabled (false);

        auto image = Snapshot::render (button, parentDisabled ? "look/icon-button-parent-disabled" : "look/icon-button-disabled");
        // The text only: where the two strokes of the cross meet, their alphas add up.
        const auto t = juce::Font (Theme::font (Theme::Text::emphasis)).getStringWidthFloat ("Remove Link");
        // The text starts after the icon's 22 pixels: for a text 80 wide, (200 - 102) / 2 + 22 =
        // 71. Rounding up keeps the search clear of the icon.
        const int textLeft = (int) std::ceil ((200.0f - (22.0f + t)) / 2.0f + 22.0f);
        // The strongest alpha is that of pixels a letter covers fully, as soft edges are weaker:
        // 0.4 × 255 = 102. A fade applied twice would give about 41.
        int strongest = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = textLeft; x < image.getWidth(); ++x)
                strongest = juce::jmax (strongest, (int) image.getPixelAt (x, y).getAlpha());

        EXPECT_NEAR (strongest, 102, 2) << "40 % of the text colour's alpha";
    }
}

TEST_F (WidgetsTest, GallerySnapshots)
{
    // A picture of every widget at 1× and 2× to look at.
    juce::Component gallery;
    gallery.setOpaque (true);
    // Owns the widgets, while the gallery only refers to them. Declared after the gallery, it is
    // destroyed first, so the widgets leave a parent that still exists.
    juce::OwnedArray<juce::Component> parts;

    struct Painted : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (Theme::Colours::background); }
    };
    // Added first so that it lies behind the others; it does the filling that the gallery, being
    // opaque, promises but doesn't paint itself.
    auto* backdrop = parts.add (new Painted());
    gallery.addAndMakeVisible (backdrop);

    const std::pair<IconButton::Icon, const char*> icons[] = {
        { IconButton::change, "Change Track" }, { IconButton::remove, "Remove Link" }, { IconButton::back, "Projects" },
        { IconButton::add, "New Track" },       { IconButton::play, "Play Preview" },  { IconButton::pause, "Pause Preview" },
        { IconButton::none, "Done" },
    };

    int y = 12;
    for (auto& [icon, text] : icons)
    {
        auto* b = new IconButton (text);
        b->setIcon (icon);
        if (icon == IconButton::play || icon == IconButton::pause)
        {
            b->setColour (juce::TextButton::buttonColourId, Theme::Colours::accent);
            b->setColour (juce::TextButton::textColourOffId, Theme::Colours::onAccent);
        }
        if (icon == IconButton::remove)
            b->setColour (juce::TextButton::textColourOffId, Theme::Colours::destructive);
        b->setBounds (12, y, 160, 36);
        gallery.addAndMakeVisible (parts.add (b));
        // 36 for the button and 8 between two. After seven buttons y is 320, so the gallery below
        // becomes 324 high, 12 more than the last button's bottom at 312.
        y += 44;
    }

    auto* offSwitch = new SwitchButton();
    offSwitch->setBounds (200, 12, 60, 30);
    auto* onSwitch = new SwitchButton();
    onSwitch->setToggleState (true, juce::dontSendNotification);
    onSwitch->setBounds (270, 12, 60, 30);
    auto* meter = new LevelMeter();
    meter->setBounds (200, 60, 180, 12);
    // One level under -1 dB and one above it, so the picture shows both bar colours.
    meter->setLevels (0.5f, 0.95f);
    // The casts give the list one element type, which the loop needs to deduce it from three
    // different classes.
    for (auto* c : { (juce::Component*) offSwitch, (juce::Component*) onSwitch, (juce::Component*) meter })
        gallery.addAndMakeVisible (parts.add (c));

    auto* label = new juce::Label ({}, "DM Sans, every style");
    Theme::style (*label, Theme::Text::title, Theme::Colours::textPrimary, juce::Justification::centredLeft);
    label->setBounds (200, 90, 200, 24);
    gallery.addAndMakeVisible (parts.add (label));

    gallery.setSize (420, y + 4);
    // Has to wait for the gallery's size, which depends on how far the buttons reached.
    backdrop->setBounds (gallery.getLocalBounds());

    auto image = Snapshot::render (gallery, "look/gallery");
    Snapshot::render (gallery, "look/gallery@2x", 2.0f);
    ASSERT_TRUE (image.isValid());
    // The name passed to render becomes a path under the snapshot folder with .png added, so this
    // also shows that the picture at twice the scale was written.
    EXPECT_TRUE (Snapshot::folder().getChildFile ("look/gallery@2x.png").existsAsFile());
}
