/*
 * Pins the values of the look as literals, so a change to a colour, type style, cover gradient or
 * embedded file has to be made here too. The theme tests call Theme directly and compare what
 * comes back; the resource tests hold the embedded bytes against the files on disk and then decode
 * them as an image and as typefaces. The last test covers the two capitalising helpers with
 * letters outside ASCII. The tests share only the resources folder and run in any order.
 */
#include "ui/Theme.h"
#include "ui/UpperCase.h"
#include "ui/VelmoraLookAndFeel.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

namespace
{
// The folder next to the test sources, whose path is compiled in, so the files have to be there
// when the tests run, not just when they are built.
const juce::File resources = juce::File (VELMORA_TEST_SOURCE_DIR).getSiblingFile ("resources");
} // namespace

TEST (Theme, PaletteHoldsTheTwelveColours)
{
    using namespace Theme::Colours;
    // The numbers are ARGB with alpha first: each starts with ff, so a colour that became
    // translucent fails as well.
    const std::pair<juce::Colour, juce::uint32> palette[] = {
        { accent, 0xff27aae1 },       { bannerGray, 0xff3e5b68 }, { background, 0xffffffff }, { surfaceSecondary, 0xfff2f2f7 },
        { fill, 0xffe5e5ea },         { separator, 0xffd1d1d6 },  { textPrimary, 0xff000000 }, { textSecondary, 0xff8e8e93 },
        { onAccent, 0xffffffff },     { destructive, 0xffff3b30 }, { success, 0xff34c759 },   { warning, 0xffff9500 },
    };

    for (auto& [colour, argb] : palette)
        EXPECT_EQ (colour.getARGB(), argb);
}

TEST (Theme, TypeStylesGiveHeightAndStyleOnTheDefaultFamily)
{
    // Height and style name are checked twice below, on the options and on the font built from
    // them, since building the font could still change either.
    struct Row { Theme::Text text; const char* style; float height; };
    const Row rows[] = {
        { Theme::Text::display, "Bold", 24 },      { Theme::Text::title, "Bold", 18 },  { Theme::Text::heading, "Bold", 15 },
        { Theme::Text::emphasis, "SemiBold", 14 }, { Theme::Text::body, "Regular", 13 }, { Theme::Text::secondary, "Regular", 13 },
        { Theme::Text::caption, "Regular", 12 },   { Theme::Text::footnote, "Regular", 11 },
    };

    for (auto& row : rows)
    {
        auto options = Theme::font (row.text);
        EXPECT_EQ (options.getStyle(), row.style);
        EXPECT_FLOAT_EQ (options.getHeight(), row.height);
        // An empty name leaves the family open; the font made from these options then has to
        // report the default sans serif name.
        EXPECT_TRUE (options.getName().isEmpty());

        const juce::Font font (options);
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
        EXPECT_EQ (font.getTypefaceStyle(), row.style);
        EXPECT_FLOAT_EQ (font.getHeight(), row.height);
    }

    // With the loop below this keeps display's number outside 0 to 7, the numbers the eight styles
    // in the table would get if counted from zero.
    EXPECT_NE ((int) Theme::Text::display, 0);
    for (int v = 1; v <= 7; ++v)
        EXPECT_NE ((int) Theme::Text::display, v);

    // Two styles may share one look: both are Regular at 13, and they have to compare equal as
    // options and as finished fonts.
    EXPECT_EQ (Theme::font (Theme::Text::body), Theme::font (Theme::Text::secondary));
    EXPECT_EQ (juce::Font (Theme::font (Theme::Text::body)), juce::Font (Theme::font (Theme::Text::secondary)));
}

TEST (Theme, StyleSetsFontColourJustificationAndBorderAndLetsClicksThrough)
{
    juce::Label label ("l", "keeps its text");
    // Starts from a border of 3 so that the 0 expected below can only come from the styling call.
    label.setBorderSize (juce::BorderSize<int> (3));
    Theme::style (label, Theme::Text::caption, Theme::Colours::warning, juce::Justification::centredRight);

    EXPECT_EQ (label.getFont(), juce::Font (Theme::font (Theme::Text::caption)));
    EXPECT_EQ (label.findColour (juce::Label::textColourId), Theme::Colours::warning);
    EXPECT_EQ (label.getJustificationType(), juce::Justification::centredRight);
    EXPECT_EQ (label.getBorderSize(), juce::BorderSize<int> (0));
    // Both start as true because the getter writes through its references; the two false values
    // are then its answer and not leftovers.
    bool self = true, children = true;
    label.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
    EXPECT_EQ (label.getText(), "keeps its text");
}

TEST (Theme, CoverGradientPicksColoursByFirstCharacter)
{
    constexpr juce::uint32 accent = 0xff27aae1, navy = 0xff0b2545;
    struct Row { const char* name; juce::uint32 from, to; };
    // Plain Latin letters choose the pair in either case; digits, spaces, punctuation, accented
    // and non-Latin letters fall back to navy first. The name isn't trimmed: " Intro" gets navy to
    // accent by its space, while "Ignition" gets accent to navy.
    const Row rows[] = {
        { "", navy, accent },                { "7 Rings", navy, accent },        { " Intro", navy, accent },
        { "(untitled)", navy, accent },      { "\xc3\x89t\xc3\xa9", navy, accent },   // É: accented
        { "\xd0\x96", navy, accent },        // Ж: not Latin
        { "Ignition", accent, navy },        { "ignition", accent, navy },       { "Groove", accent, navy },
        { "Blue", accent, 0xffff9500 },      { "track", accent, 0xffff9500 },    { "Umbra", accent, 0xff34c759 },
        { "umbra", accent, 0xff34c759 },     { "Dawn", accent, 0xffff3b30 },     { "Vinyl", accent, 0xffff3b30 },
        { "Echo", accent, 0xffaf52de },      { "west", accent, 0xffaf52de },     { "Fable", 0xffff9500, navy },
        { "xeno", 0xffff9500, navy },        { "Sun", 0xffff3b30, navy },        { "yard", 0xffff3b30, navy },
        { "Halo", 0xff34c759, navy },        { "zen", 0xff34c759, navy },        { "Aria", 0xffff2d55, navy },
        { "rain", 0xffff2d55, navy },
    };

    // Off the origin and not square, so mixed-up corners or axes show: the gradient has to run
    // from (10, 20) to (90, 60).
    const juce::Rectangle<float> area (10, 20, 80, 40);

    for (auto& row : rows)
    {
        // The escaped names are UTF-8, so they are decoded explicitly; otherwise the first
        // character of the accented and Cyrillic rows would be wrong.
        auto gradient = Theme::coverGradient (juce::String::fromUTF8 (row.name), area);
        SCOPED_TRACE (row.name);
        ASSERT_EQ (gradient.getNumColours(), 2);
        EXPECT_EQ (gradient.getColour (0).getARGB(), row.from);
        EXPECT_EQ (gradient.getColour (1).getARGB(), row.to);
        EXPECT_EQ (gradient.point1, area.getTopLeft());
        EXPECT_EQ (gradient.point2, area.getBottomRight());
        EXPECT_FALSE (gradient.isRadial);
    }
}

// The embedded files, their names and their lookups.
TEST (Resources, FiveResourcesInOrderMatchingTheFilesBesideThem)
{
    // Stops the test on a different count, as the loop below indexes the lists up to 4. A new
    // resource needs an entry in both arrays here, at its place in the order.
    ASSERT_EQ (BinaryData::namedResourceListSize, 5);
    // Identifiers follow from the file names: the hyphen is dropped and the dot becomes an
    // underscore, so DMSans-Bold.ttf is looked up as DMSansBold_ttf.
    const char* names[] = { "appicon_png", "DMSansRegular_ttf", "DMSansMedium_ttf", "DMSansSemiBold_ttf", "DMSansBold_ttf" };
    const char* files[] = { "appicon.png", "DMSans-Regular.ttf", "DMSans-Medium.ttf", "DMSans-SemiBold.ttf", "DMSans-Bold.ttf" };

    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (names[i]);
        EXPECT_STREQ (BinaryData::namedResourceList[i], names[i]);
        EXPECT_STREQ (BinaryData::originalFilenames[i], files[i]);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (names[i]), files[i]);

        int size = -1;
        auto* data = BinaryData::getNamedResource (names[i], size);
        ASSERT_NE (data, nullptr);

        juce::MemoryBlock onDisk;
        ASSERT_TRUE (resources.getChildFile (files[i]).loadFileAsData (onDisk));
        // Has to stop the test on a mismatch: memcmp reads as many bytes as the disk file has and
        // would run past a shorter resource.
        ASSERT_EQ ((size_t) size, onDisk.getSize());
        EXPECT_EQ (std::memcmp (data, onDisk.getData(), onDisk.getSize()), 0);
        EXPECT_EQ (data[size], 0) << "a zero byte follows each resource";
    }

    // The licence text is looked for on disk only; it isn't among the five embedded resources.
    EXPECT_TRUE (resources.getChildFile ("OFL.txt").loadFileAsString().contains ("SIL OPEN FONT LICENSE Version 1.1"));

    // A lookup that finds nothing returns null and sets the size to 0. The size goes back to -1
    // before each call, so a 0 left by the call before can't pass.
    int size = -1;
    EXPECT_EQ (BinaryData::getNamedResource ("nothing_here", size), nullptr);
    EXPECT_EQ (size, 0);
    size = -1;
    EXPECT_EQ (BinaryData::getNamedResource ("", size), nullptr);
    EXPECT_EQ (size, 0);
    size = -1;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("nothing_here"), nullptr);
}

TEST (Resources, IconIsA1024SquarePalettePngAndTheFontsAreDmSans)
{
    auto icon = juce::ImageCache::getFromMemory (BinaryData::appicon_png, BinaryData::appicon_pngSize);
    ASSERT_TRUE (icon.isValid());
    EXPECT_EQ (icon.getWidth(), 1024);
    EXPECT_EQ (icon.getHeight(), 1024);
    // IHDR: bit depth 8, colour type 3 (palette).
    auto* png = reinterpret_cast<const unsigned char*> (BinaryData::appicon_png);
    // Byte 24 follows the 8-byte signature, the chunk's length and type (4 + 4) and the width and
    // height (4 + 4); the colour type is the byte after it.
    EXPECT_EQ (png[24], 8);
    EXPECT_EQ (png[25], 3);

    struct Face { const char* data; int size; const char* style; };
    const Face faces[] = {
        { BinaryData::DMSansRegular_ttf, BinaryData::DMSansRegular_ttfSize, "Regular" },
        { BinaryData::DMSansMedium_ttf, BinaryData::DMSansMedium_ttfSize, "Medium" },
        { BinaryData::DMSansSemiBold_ttf, BinaryData::DMSansSemiBold_ttfSize, "SemiBold" },
        { BinaryData::DMSansBold_ttf, BinaryData::DMSansBold_ttfSize, "Bold" },
    };

    for (auto& face : faces)
    {
        // Loads the face straight from the embedded bytes, so the name and style checked below
        // come from that data and no installed font is needed.
        auto typeface = juce::Typeface::createSystemTypefaceFor (face.data, (size_t) face.size);
        ASSERT_NE (typeface, nullptr);
        EXPECT_TRUE (typeface->getName().startsWith ("DM Sans")) << typeface->getName();
        EXPECT_EQ (typeface->getStyle(), face.style);
    }
}

TEST (UpperCase, FollowsUnicodeWhateverTheLocale)
{
    // In UTF-8 the accented and Cyrillic letters take two bytes, so upper-casing byte by byte as
    // ASCII would leave them small. Digits and spaces pass through unchanged.
    const std::pair<const char*, const char*> rows[] = {
        { "ada", "ADA" }, { "\xc3\xa9mile", "\xc3\x89MILE" }, { "\xc3\xb8", "\xc3\x98" }, { "\xd0\xb6", "\xd0\x96" },
        { "1 a", "1 A" }, { "", "" },
    };

    for (auto& [text, upper] : rows)
        EXPECT_EQ (upperCase (juce::String::fromUTF8 (text)), juce::String::fromUTF8 (upper)) << text;

    // Only the first character changes, counted as a character and not as a byte: the two bytes of
    // é become É, and "pro" stays small.
    EXPECT_EQ (withCapitalFirst (juce::String::fromUTF8 ("\xc3\xa9lite pro")), juce::String::fromUTF8 ("\xc3\x89lite pro"));
    EXPECT_EQ (withCapitalFirst ("free"), "Free");
    EXPECT_EQ (withCapitalFirst (""), "");
}
