#include "panel/PanelFixture.h"

#include <set>

namespace
{
using FailedMessageTest = PanelTest;

// Three lines at the widest column: shown whole once the label grows into the progress bar's place.
const juce::String mediumError = "Velmora's storage refused the file: the upload address expired before the transfer "
                                 "finished, or the storage service was restarted in the middle of it. Please try again "
                                 "in a few minutes; if it keeps failing, write to support with the time of the upload.";
// Far more than the message has room for.
const juce::String longError = mediumError + " " + mediumError + " " + mediumError;
// The lines a label wraps a text with line breaks into at its width (as the framework draws it).
int linesOf (const juce::Label& label, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText (label.getFont(), text, 0.0f, 0.0f, (float) label.getWidth(), juce::Justification::centredTop);
    std::set<int> baselines;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        baselines.insert (juce::roundToInt (glyphs.getGlyph (i).getBaselineY()));
    return (int) baselines.size();
}
} // namespace

// The failed view's message: the upload's error, then a sentence of ours saying where the bounce or
// its stems are. However long the error, our sentence shows whole inside the message's label, and
// the label stays clear of the buttons, at every size the panel gets (the whole column).
TEST_F (FailedMessageTest, ALongErrorIsShortenedAndTheSentenceUnderItShowsWhole)
{
    struct Case { const char* name; bool finalized, pending; const char* sentence; };
    const Case cases[] = {
        { "before the version", false, false, "Your bounce is saved on this computer, nothing is lost." },
        { "the stems of v4", true, false, "v4 is in Velmora, its stems are saved on this computer." },
        { "waiting for approval", true, true, "Your version is waiting for approval, its stems are saved on this computer." },
    };
    struct Size { const char* name; int width, height; };
    const Size sizes[] = { { "min", 672, 212 }, { "default", 712, 332 }, { "max", 1552, 832 } };
    const juce::String shortError = "Can't reach Velmora. Check your internet connection.";
    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

    for (auto& c : cases)
    {
        for (auto& size : sizes)
        {
            for (auto* error : { &shortError, &mediumError, &longError })
            {
                SCOPED_TRACE (juce::String (c.name) + " at " + size.name
                              + (error == &longError ? ", long error" : error == &mediumError ? ", medium error" : ", short error"));
                panels.clear();
                fakeUpload (Uploader::failed, false, 3, c.finalized, c.pending);
                uploader().error = *error;
                auto& p = makePanel (size.width, size.height);
                ASSERT_EQ (p.getState(), State::failed);

                const auto& message = p.result.message;
                const auto text = message.getText();
                const auto lineHeight = juce::roundToInt (message.getFont().getHeight());
                EXPECT_TRUE (text.endsWith ("\n" + juce::String (c.sentence))) << text;
                EXPECT_LE (linesOf (message, text) * lineHeight, message.getHeight()) << text;
                EXPECT_LE (message.getBottom(), p.result.primaryButton.getY());
                EXPECT_TRUE (p.getLocalBounds().contains (p.result.primaryButton.getBounds()));
                EXPECT_TRUE (p.getLocalBounds().contains (p.result.secondaryButton.getBounds()));

                if (error == &shortError)
                {
                    EXPECT_EQ (text, shortError + "\n" + c.sentence);
                    EXPECT_EQ (message.getHeight(), 34) << "two lines keep the label's height";
                }
                else if (error == &mediumError)
                {
                    EXPECT_EQ (text, mediumError + "\n" + c.sentence) << "the label grows to show it whole";
                    EXPECT_GT (message.getHeight(), 34);
                }
                else
                {
                    EXPECT_TRUE (text.startsWith ("Velmora's storage refused the file: the upload")) << text;
                    EXPECT_TRUE (text.upToFirstOccurrenceOf ("\n", false, false).endsWith (ellipsis)) << text;
                }

                if (error == &longError)
                {
                    auto image = Snapshot::render (p, juce::String ("panel/failed-long-error-") + size.name + "-"
                                                          + juce::String (c.finalized ? (c.pending ? "approval" : "stems") : "take"));
                    // Our sentence is drawn: ink on its line, inside the label.
                    const auto lastLine = juce::Rectangle<int> (message.getX(), message.getY() + (linesOf (message, text) - 1) * lineHeight,
                                                                message.getWidth(), lineHeight);
                    ASSERT_TRUE (message.getBounds().contains (lastLine));
                    int ink = 0;
                    for (int y = lastLine.getY(); y < lastLine.getBottom(); ++y)
                        for (int x = lastLine.getX(); x < lastLine.getRight(); ++x)
                            if (Snapshot::near (image.getPixelAt (x, y), Theme::Colours::textSecondary, 40))
                                ++ink;
                    EXPECT_GT (ink, 20) << "the last line is empty";
                }
            }
        }
    }
}
