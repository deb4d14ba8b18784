/*
 * Checks the shared look-and-feel from outside: its lifetime as the process default, its colour
 * table, the typefaces and fonts it serves, and what it paints. The fixture holds one reference to
 * the shared object, so it stays alive and installed throughout each fixture test. The lifetime
 * test does without the fixture because it needs to see the last reference go. Painting tests call
 * the drawing methods directly on off-screen images and read pixels back, so no window is needed.
 */
#include "support/Snapshot.h"
#include "ui/Theme.h"
#include "ui/VelmoraLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
class LookAndFeelTest : public ::testing::Test
{
protected:
    juce::SharedResourcePointer<VelmoraLookAndFeel> look;

    // The face a default-family font of this style resolves to.
    juce::String faceStyleFor (const juce::String& style)
    {
        // Goes through the look-and-feel itself and not through a Font's own typeface lookup, so
        // the result is its direct answer for the style name.
        return look->getTypefaceForFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), style, 14.0f))->getStyle();
    }
};
} // namespace

TEST_F (LookAndFeelTest, IsTheDefaultWhileItLivesAndSharedByEveryHolder)
{
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &look.get());
    // A factor of 1 means text is not squeezed horizontally to fit by default.
    EXPECT_FLOAT_EQ (juce::Font::getDefaultMinimumHorizontalScaleFactor(), 1.0f);

    {
        // A second holder must get the same object, and its going out of scope must not remove the
        // default while the fixture still holds a reference.
        juce::SharedResourcePointer<VelmoraLookAndFeel> second;
        EXPECT_EQ (&second.get(), &look.get()) << "one per plug-in in a process";
    }
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &look.get()) << "kept while a holder is left";

    // Fonts of the default family now measure in DM Sans.
    juce::Font font (Theme::font (Theme::Text::body));
    EXPECT_TRUE (font.getTypefacePtr()->getName().startsWith ("DM Sans"));
}

// A plain TEST on purpose: the fixture's member would be one more holder and the object would
// never be released inside the test.
TEST (LookAndFeelLifetime, TheLastHolderReleasesItAndTheDefaultReturnsToTheFramework)
{
    VelmoraLookAndFeel* made = nullptr;
    {
        juce::SharedResourcePointer<VelmoraLookAndFeel> only;
        made = &only.get();
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), made);
    }
    // The old pointer is only compared, never dereferenced, since its object is gone by now. The
    // cast on the next line adds that the default is not another instance of the same class
    // either.
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), made);
    EXPECT_EQ (dynamic_cast<VelmoraLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

TEST_F (LookAndFeelTest, RecoloursTheStandardControls)
{
    using namespace Theme::Colours;
    // Pairs of colour id and expected ARGB value. In 0x4027aae1 the leading 0x40 is the alpha, 64
    // of 255, so that colour is about a quarter opaque.
    const std::pair<int, juce::uint32> colours[] = {
        { 0x1005700, background.getARGB() },       { 0x1000281, textPrimary.getARGB() },
        { 0x1000100, surfaceSecondary.getARGB() }, { 0x1000102, textPrimary.getARGB() },
        { 0x1000103, textPrimary.getARGB() },      { 0x1000200, surfaceSecondary.getARGB() },
        { 0x1000201, textPrimary.getARGB() },      { 0x1000205, 0x00000000 },
        { 0x1000206, accent.getARGB() },           { 0x1000202, 0x4027aae1 },
        { 0x1000203, textPrimary.getARGB() },      { 0x1000204, accent.getARGB() },
        { 0x1000700, background.getARGB() },       { 0x1000600, textPrimary.getARGB() },
        { 0x1000601, textSecondary.getARGB() },    { 0x1000900, accent.getARGB() },
        { 0x1000800, onAccent.getARGB() },         { 0x1000b00, surfaceSecondary.getARGB() },
        { 0x1000a00, textPrimary.getARGB() },      { 0x1000c00, 0x00000000 },
        { 0x1000e00, textSecondary.getARGB() },
    };

    // The id is printed in hex on failure so that it can be found in the table above.
    for (auto& [id, argb] : colours)
        EXPECT_EQ (look->findColour (id).getARGB(), argb) << std::hex << id;

    // The identifiers are the framework's.
    EXPECT_EQ (juce::ResizableWindow::backgroundColourId, 0x1005700);
    // Raw numbers in the table say nothing if the framework renumbers its ids; these samples from
    // different controls would reveal it.
    EXPECT_EQ (juce::PopupMenu::highlightedBackgroundColourId, 0x1000900);
    EXPECT_EQ (juce::ComboBox::arrowColourId, 0x1000e00);
    EXPECT_EQ (juce::CaretComponent::caretColourId, 0x1000204);
}

TEST_F (LookAndFeelTest, ServesDmSansByStyleNameForTheDefaultFamilyOnly)
{
    // Matching ignores case. SemiBold must not be taken for Bold although it contains that word,
    // while ExtraBold is served as Bold and Italic falls back to Regular.
    const std::pair<const char*, const char*> rows[] = {
        { "SemiBold", "SemiBold" }, { "semibold", "SemiBold" }, { "Bold", "Bold" },     { "BOLD", "Bold" },
        { "ExtraBold", "Bold" },    { "Medium", "Medium" },     { "Regular", "Regular" }, { "Italic", "Regular" },
        { "", "Regular" },
    };

    for (auto& [asked, served] : rows)
        EXPECT_EQ (faceStyleFor (asked), served) << asked;

    // The null check has to stop the test, as the name is read through the pointer next.
    auto mono = look->getTypefaceForFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), "Regular", 14.0f));
    ASSERT_NE (mono, nullptr);
    EXPECT_FALSE (mono->getName().startsWith ("DM Sans")) << "another family stays itself";

    juce::TextButton button;
    EXPECT_EQ (look->getTextButtonFont (button, 40), juce::Font (Theme::font (Theme::Text::emphasis)));
    EXPECT_EQ (look->getPopupMenuFont(), juce::Font (Theme::font (Theme::Text::body)));
    juce::ComboBox combo;
    EXPECT_EQ (look->getComboBoxFont (combo), juce::Font (Theme::font (Theme::Text::body)));
}

TEST_F (LookAndFeelTest, ButtonBackgroundDarkensWhenHoveredOrDownAndFadesWhenDisabled)
{
    const auto base = juce::Colour (0xff27aae1);

    // One state and the colour it should give. When hovered and down are both set, down wins: the
    // fourth row expects 0.15, not 0.06 or a sum.
    struct Row { bool over, down, disabledSelf, disabledParent; juce::Colour expected; };
    const Row rows[] = {
        { false, false, false, false, base },
        { true, false, false, false, base.darker (0.06f) },
        { false, true, false, false, base.darker (0.15f) },
        { true, true, false, false, base.darker (0.15f) },
        { false, false, true, false, base.withMultipliedAlpha (0.4f) },
        { false, false, false, true, base.withMultipliedAlpha (0.4f) },
    };

    // Pins the arithmetic behind the rows: 0x27 is 39, and 39 / 1.15 = 33.9 is cut to 33; an alpha
    // of 255 times 0.4 is 102.
    EXPECT_EQ (base.darker (0.15f).getRed(), (juce::uint8) (0x27 / 1.15f));
    EXPECT_EQ (base.withMultipliedAlpha (0.4f).getAlpha(), 102);

    for (auto& row : rows)
    {
        juce::Component parent;
        juce::TextButton button;
        // The button needs a parent because a component counts as disabled when its parent is,
        // which the last row relies on.
        parent.addAndMakeVisible (button);
        parent.setSize (100, 40);
        button.setBounds (0, 0, 100, 40);
        button.setColour (juce::TextButton::buttonColourId, base);
        button.setEnabled (! row.disabledSelf);
        parent.setEnabled (! row.disabledParent);

        juce::Image image (juce::Image::ARGB, 100, 40, true);
        juce::Graphics g (image);
        look->drawButtonBackground (g, button, base, row.over, row.down);

        // Sampled at the centre, away from the rounded edge. The tolerance of 2 allows for
        // rounding when a translucent colour is stored and read back.
        EXPECT_TRUE (Snapshot::near (image.getPixelAt (50, 20), row.expected, 2))
            << row.over << row.down << row.disabledSelf << row.disabledParent << " "
            << image.getPixelAt (50, 20).toDisplayString (true) << " vs " << row.expected.toDisplayString (true);
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "rounded corners";
    }
}

TEST_F (LookAndFeelTest, TextEditorsAreRoundedAndUnfocusedOnesHaveNoOutline)
{
    juce::TextEditor editor;
    editor.setSize (120, 32);

    juce::Image image (juce::Image::ARGB, 120, 32, true);
    {
        // The inner scope ends the Graphics object before any pixel is read.
        juce::Graphics g (image);
        look->fillTextEditorBackground (g, 120, 32, editor);
    }
    EXPECT_EQ (image.getPixelAt (60, 16), Theme::Colours::surfaceSecondary);
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);

    // Without the keyboard focus (and read-only fields never) nothing is drawn.
    for (bool readOnly : { false, true })
    {
        // The editor is never put on screen, so it cannot have the keyboard focus in either pass.
        editor.setReadOnly (readOnly);
        juce::Image outline (juce::Image::ARGB, 120, 32, true);
        {
            juce::Graphics g (outline);
            look->drawTextEditorOutline (g, 120, 32, editor);
        }
        // A share of exactly 1 means every pixel is still transparent, so even a faint outline
        // would fail.
        EXPECT_EQ (Snapshot::shareOf (outline, juce::Colours::transparentBlack), 1.0);
    }
}
