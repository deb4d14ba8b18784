/*
 * Checks the drawn QR code from two sides: a separate reader program has to read the link back
 * from a saved picture, and single pixels have to lie where the module size puts them. The last
 * test covers texts that give no code, where a plain white square must remain. A code is drawn
 * only if the text can be encoded and the view has room for at least one pixel a module.
 */
#include "QrReader.h"
#include "support/Isolation.h"
#include "support/Snapshot.h"
#include "ui/QrCodeView.h"

#include <gtest/gtest.h>

namespace
{
// The alpha check matters: a fully transparent pixel, as in the rounded corners, can have no
// brightness either and would pass for dark.
bool isDark (juce::Colour c) { return c.getAlpha() == 255 && c.getBrightness() < 0.1f; }
bool isWhite (juce::Colour c) { return c == juce::Colour (0xffffffff); }
} // namespace

TEST (QrCodeTest, AnIndependentReaderReadsBackShortAndLongLinks)
{
    struct Row { const char* name; juce::String link; float scale; };
    // The long links carry 400 extra characters, so many more modules share the same 216 pixels.
    // The last row draws the same code at twice the scale.
    const Row rows[] = {
        { "short", "http://127.0.0.1:47615/link/AB12CD34", 1.0f },
        { "long", "https://velmora.example/link/" + juce::String::repeatedString ("Q7x-", 100) + "end?code=AB12CD34", 1.0f },
        { "long-2x", "https://velmora.example/link/" + juce::String::repeatedString ("Q7x-", 100) + "end?code=AB12CD34", 2.0f },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        QrCodeView qr;
        qr.setSize (216, 216);
        ASSERT_TRUE (qr.setText (row.link));
        ASSERT_TRUE (qr.hasCode());
        const auto name = juce::String ("account/qr-") + row.name;
        // Writes the picture that readQrCode opens under the same name, so it has to come first.
        Snapshot::render (qr, name, row.scale);
        EXPECT_EQ (readQrCode (name), row.link);
    }
}

TEST (QrCodeTest, ModulesAreSquaresCentredWithAQuietZone)
{
    QrCodeView qr;
    qr.setSize (216, 216);
    ASSERT_TRUE (qr.setText ("http://127.0.0.1:47615/link/AB12CD34"));
    // With two light modules on each side the code needs 33, so a module is floor (216 / 33) = 6
    // pixels. The 29 modules take 174, which leaves (216 - 174) / 2 = 21 on each side.
    ASSERT_EQ (qr.getModuleCount(), 29);   // version 3
    const auto image = Snapshot::capture (qr);

    // 6-pixel modules from (21, 21): the top-left finder's dark ring, its light ring, the quiet zone.
    EXPECT_TRUE (isDark (image.getPixelAt (21, 21)));
    EXPECT_TRUE (isDark (image.getPixelAt (26, 26)));
    EXPECT_TRUE (isWhite (image.getPixelAt (28, 28))) << "second module of the finder is light";
    EXPECT_TRUE (isDark (image.getPixelAt (33, 33))) << "the finder's centre";
    EXPECT_TRUE (isWhite (image.getPixelAt (20, 40))) << "quiet zone left of the code";
    EXPECT_TRUE (isDark (image.getPixelAt (21 + 29 * 6 - 1, 21))) << "top-right finder";
    EXPECT_TRUE (isWhite (image.getPixelAt (21 + 29 * 6, 21)));
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "rounded corner";

    // Narrower than high: modules from the width, floor (100 / 33) = 3, centred both ways.
    qr.setSize (100, 216);
    const auto narrow = Snapshot::render (qr, "account/qr-narrow");
    const int x0 = 7, y0 = 65;   // 50 - 43.5 and 108 - 43.5, rounded up by the pixel grid
    EXPECT_TRUE (isDark (narrow.getPixelAt (x0, y0)));
    EXPECT_TRUE (isWhite (narrow.getPixelAt (x0 + 3, y0 + 3)));
    EXPECT_TRUE (isWhite (narrow.getPixelAt (x0, y0 - 2)));
}

TEST (QrCodeTest, NoCodeLeavesTheWhiteSquare)
{
    struct Row { const char* name; juce::String text; int side; bool encoded; };
    // Success only means that the text could be handled. Empty text succeeds without a code, and
    // at side 30 a module would be floor (30 / 33) = 0 pixels, so nothing is drawn although the
    // encoding worked.
    const Row rows[] = {
        { "empty text", "", 216, true },
        { "more modules than the view holds", "http://127.0.0.1:47615/link/AB12CD34", 30, true },
        { "too long for version 40", juce::String::repeatedString ("x", 3000), 216, false },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        QrCodeView qr;
        qr.setSize (row.side, row.side);
        // A valid code goes in first, so the white square also shows that the old code was taken
        // away.
        ASSERT_TRUE (qr.setText ("http://127.0.0.1/old"));
        EXPECT_EQ (qr.setText (row.text), row.encoded);
        const auto image = Snapshot::capture (qr);
        EXPECT_FALSE (isDark (image.getPixelAt (row.side / 2, row.side / 2)));
        EXPECT_GT (Snapshot::shareOf (image, juce::Colour (0xffffffff)), 0.85) << "all but the rounded corners";
        EXPECT_EQ (Snapshot::shareOf (image, juce::Colour (0xff000000), 60), 0.0);
    }

    QrCodeView qr;
    EXPECT_FALSE (qr.setText (juce::String::repeatedString ("x", 3000)));
    EXPECT_FALSE (qr.hasCode());
    EXPECT_EQ (qr.getModuleCount(), 0);
}
