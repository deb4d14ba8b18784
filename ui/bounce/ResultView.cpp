/*
 * Lays out and paints one centred block whose shape depends on the badge. setBadge() and
 * setButtons() run the whole layout through resized(), while setMessage() only refits the message
 * through fitMessage(). The badge steers both, since it decides whether the bar takes its place or
 * the message may grow into it. fitMessage() reads the position and width that resized() gave the
 * label, so resized() calls it again after placing the label, and a text set before the view has a
 * size is fitted then.
 */
#include "ui/bounce/ResultView.h"
#include "ui/Theme.h"

ResultView::ResultView()
{
    using namespace Theme::Colours;

    Theme::style (title, Theme::Text::heading, textPrimary, juce::Justification::centred);
    Theme::style (message, Theme::Text::secondary, textSecondary, juce::Justification::centredTop);
    Theme::style (percent, Theme::Text::caption, textSecondary, juce::Justification::centredLeft);
    track.barColour = accent;

    Theme::style (primaryButton, accent, onAccent);
    Theme::style (secondaryButton, surfaceSecondary, textPrimary);
    Theme::style (tertiaryButton, surfaceSecondary, textPrimary);
    // The callbacks are looked up at the click, so they can be installed or replaced after
    // construction.
    primaryButton.onClick = [this] { if (onPrimary) onPrimary(); };
    secondaryButton.onClick = [this] { if (onSecondary) onSecondary(); };
    tertiaryButton.onClick = [this] { if (onTertiary) onTertiary(); };

    addAndMakeVisible (title);
    addAndMakeVisible (message);
    // Added hidden: setBadge() shows the percentage and bar, setButtons() the buttons that have a
    // text.
    addChildComponent (percent);
    addChildComponent (track);
    addChildComponent (primaryButton);
    addChildComponent (secondaryButton);
    addChildComponent (tertiaryButton);
}

ResultView::~ResultView() = default;

void ResultView::setProgress (double p)
{
    track.progress = juce::jlimit (0.0, 1.0, p);
    track.repaint();
    percent.setText (juce::String (juce::roundToInt (p * 100.0)) + " %", juce::dontSendNotification);
}

void ResultView::setButtons (const juce::String& first, const juce::String& second, const juce::String& third)
{
    const std::pair<juce::TextButton*, juce::String> buttons[] = {
        { &primaryButton, first }, { &secondaryButton, second }, { &tertiaryButton, third }
    };

    for (auto& [button, text] : buttons)
    {
        button->setButtonText (text);
        button->setVisible (text.isNotEmpty());
    }

    // Must follow the visibility changes, because the row is built from the visible buttons.
    resized();
}

void ResultView::setBadge (Badge newBadge)
{
    badge = newBadge;
    track.setVisible (badge == progress);
    percent.setVisible (badge == progress);
    setProgress (0.0);
    // The new badge changes the message's height limit as well as the bar, so the message is
    // fitted again here.
    resized();
    repaint();
}

void ResultView::setTitle (const juce::String& text)
{
    title.setText (text, juce::dontSendNotification);
}

void ResultView::setMessage (const juce::String& text)
{
    messageDetail = text;
    // Drops the second part of an earlier two-part message, which fitMessage() would otherwise
    // append.
    messageFixed = {};
    fitMessage();
}

void ResultView::setMessage (const juce::String& detail, const juce::String& fixed)
{
    // The detail takes lines of its own only as the message's first part.
    messageDetail = detail.replaceCharacters ("\r\n", "  ").trim();
    messageFixed = fixed;
    fitMessage();
}

int ResultView::linesOf (const juce::String& text) const
{
    // As the label draws a text with line breaks: wrapped at its width, every line one font high.
    juce::GlyphArrangement glyphs;
    // The width is kept at 1 or more, since the label has none before the first layout.
    glyphs.addJustifiedText (message.getFont(), text, 0.0f, 0.0f, (float) juce::jmax (1, message.getWidth()),
                             juce::Justification::centredTop);
    int lines = 0;
    float baseline = -1.0e9f;

    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto y = glyphs.getGlyph (i).getBaselineY();

        // Glyphs of one line share a baseline; the half pixel keeps rounding differences from
        // counting as a new line.
        if (y > baseline + 0.5f)
        {
            ++lines;
            baseline = y;
        }
    }

    return lines;
}

// The message label is 34 high (two lines); without the progress bar it may grow into the bar's
// place above the buttons. A text of ours under a text from elsewhere always shows whole: the
// other is shortened, with an ellipsis, to the lines left.
void ResultView::fitMessage()
{
    const int lineHeight = juce::jmax (1, juce::roundToInt (message.getFont().getHeight()));
    const int maxHeight = badge == progress ? 34 : 66;
    const int maxLines = juce::jmax (1, maxHeight / lineHeight);
    auto text = messageDetail;

    if (messageFixed.isNotEmpty())
    {
        // With 4 lines and a fixed text of 1, the detail gets 3; it keeps one line even when the
        // fixed text fills them all.
        const int room = juce::jmax (1, maxLines - linesOf (messageFixed));
        auto detail = messageDetail;

        if (detail.isNotEmpty() && linesOf (detail) > room)
        {
            const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
            int low = 0, high = detail.length();

            // The longest start of the detail that, with the ellipsis, keeps to its lines.
            while (low < high)
            {
                // Rounded up so that the search ends: with low 3 and high 4, rounding down would
                // give 3 again and low = mid would change nothing.
                const int mid = (low + high + 1) / 2;

                if (linesOf (detail.substring (0, mid).trimEnd() + ellipsis) <= room)
                    low = mid;
                else
                    high = mid - 1;
            }

            detail = detail.substring (0, low).trimEnd() + ellipsis;
        }

        text = detail.isNotEmpty() ? detail + "\n" + messageFixed : messageFixed;
    }

    message.setText (text, juce::dontSendNotification);
    // Three lines of 16 give 48; an empty text still keeps 34, and a longer one stops at the
    // limit.
    const int height = juce::jlimit (34, juce::jmax (34, maxHeight), linesOf (text) * lineHeight);
    message.setBounds (message.getX(), messageTop, message.getWidth(), height);
}

void ResultView::resized()
{
    const int w = getWidth(), h = getHeight();
    const int column = juce::jmin (w, 440);
    const int left = (w - column) / 2;
    // The block is 200 high, from the badge's top to the end of the buttons (166 + 34). A view of
    // 600 by 400 gives left 80 and top 100.
    const int top = (h - 200) / 2;

    badgeBounds = juce::Rectangle<int> (left + (column - 56) / 2, top, 56, 56).toFloat();
    title.setBounds (left, top + 64, column, 24);
    messageTop = top + 92;
    message.setBounds (left, messageTop, column, 34);
    fitMessage();

    if (badge == progress)
    {
        // Bar 272, gap 8 and percentage 40 make the 320 that is centred in the column.
        const int left2 = left + (column - 320) / 2;
        track.setBounds (left2, top + 131, 272, 6);
        percent.setBounds (left2 + 280, top + 126, 40, 16);
    }

    // One row of the visible buttons, centred in the whole width.
    std::vector<std::pair<juce::TextButton*, int>> row;

    for (auto* button : { &primaryButton, &secondaryButton, &tertiaryButton })
    {
        if (! button->isVisible())
            continue;

        const int fit = getLookAndFeel().getTextButtonWidthToFitText (*button, 34);
        // Widths grow smoothly from a minimum of 100: a fit of 84 gives 100, a fit of 85 gives
        // 101.
        row.push_back ({ button, fit < 85 ? 100 : fit + 16 });
    }

    int total = 0;

    for (auto& [button, width] : row)
        total += width + (total > 0 ? 8 : 0);

    // Buttons of 100 and 120 total 228 with their gap; in a width of 440 they start at 106 and
    // 214.
    int x = (w - total) / 2;

    for (auto& [button, width] : row)
    {
        button->setBounds (x, top + 166, width, 34);
        x += width + 8;
    }
}

void ResultView::paint (juce::Graphics& g)
{
    using namespace Theme::Colours;

    // Inside the class, success and warning mean the badge values, which hide the colours of the
    // same name; those need their full qualification.
    g.setColour (badge == success ? Theme::Colours::success : (badge == warning ? Theme::Colours::warning : accent));
    g.fillEllipse (badgeBounds);

    const auto cx = badgeBounds.getCentreX(), cy = badgeBounds.getCentreY();
    g.setColour (onAccent);

    if (badge == progress)
    {
        juce::Path arrow;
        // y grows downwards, so the line from cy + 11 to cy - 12 points up.
        arrow.addArrow ({ cx, cy + 11.0f, cx, cy - 12.0f }, 3.5f, 14.0f, 11.0f);
        g.fillPath (arrow);
    }
    else if (badge == success)
    {
        juce::Path tick;
        tick.startNewSubPath (cx - 11.0f, cy + 1.0f);
        tick.lineTo (cx - 3.0f, cy + 9.0f);
        tick.lineTo (cx + 12.0f, cy - 8.0f);
        g.strokePath (tick, juce::PathStrokeType (4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    else
    {
        g.setFont (Theme::font (Theme::Text::display));
        g.drawText ("!", badgeBounds, juce::Justification::centred, false);
    }
}
