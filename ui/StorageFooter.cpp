/*
 * Turns an account into a bar, a usage text and a badge. setAccount works out all of it at once
 * and stores the badge text, then has resized measure that text and place the badge beside the
 * bar. Painting and clicks both use the rectangle that resized left behind, so the visible badge
 * and its click area match.
 */
#include "ui/StorageFooter.h"
#include "ui/Theme.h"
#include "ui/UpperCase.h"

#include <cmath>

namespace
{
const juce::String middleDot = juce::String::fromUTF8 ("  \xc2\xb7  ");
} // namespace

// Divides by 1000 until the value is below 1000 or the unit is TB: 1,530,000 becomes 1.53 after
// two steps and reads "1.5 MB". A size past 1000 TB stays in TB.
juce::String formatBytes (long long bytes)
{
    static const char* const units[] = { "bytes", "KB", "MB", "GB", "TB" };
    auto x = (double) bytes;
    int unit = 0;

    if (bytes >= 1000)
    {
        x /= 1000.0;
        ++unit;

        while (x >= 1000.0 && unit < 4)
        {
            x /= 1000.0;
            ++unit;
        }
    }

    // Rounded to one decimal after the unit was chosen: 999,999 bytes read "1000 KB".
    auto text = juce::String (x, 1);

    // Whole values lose their decimal, so 999 bytes read "999 bytes" and not "999.0 bytes".
    if (text.endsWith (".0"))
        text = text.dropLastCharacters (2);

    return text + " " + units[unit];
}

StorageFooter::StorageFooter()
{
    bar.progress = 0.0;
    bar.barColour = Theme::Colours::accent;
    addAndMakeVisible (bar);
    Theme::style (usageLabel, Theme::Text::footnote, Theme::Colours::textSecondary, juce::Justification::centredLeft);
    addAndMakeVisible (usageLabel);
}

StorageFooter::~StorageFooter() = default;

void StorageFooter::setAccount (const Model::Account& account)
{
    using namespace Theme::Colours;
    // An empty tier marks an account that has not arrived yet; the fraction is then 0 and the
    // badge text empty.
    const bool loaded = account.tier.isNotEmpty();
    // The divisor is at least 1, so a limit of 0 cannot divide by zero.
    const double fraction = loaded && ! account.unlimited
                              ? (double) account.bytesUsed / (double) juce::jmax ((juce::int64) 1, account.storageLimit)
                              : 0.0;

    // Only the bar is clamped. The colours and the text below use the raw fraction, so 120 of 100
    // GB fills the bar and reads "120% full".
    bar.progress = juce::jlimit (0.0, 1.0, fraction);

    if (! loaded)
        bar.barColour = accent;
    else if (fraction >= 0.95)
        bar.barColour = destructive;
    else if (account.bytesUsed < account.storageLimit)
        bar.barColour = fraction >= 0.8 ? warning : accent;
    else
        bar.barColour = destructive;

    usageLabel.setColour (juce::Label::textColourId,
                          fraction >= 0.95 ? destructive : fraction >= 0.8 ? warning : textSecondary);

    juce::String text;

    if (! loaded)
        text = "Loading storage...";
    else if (account.unlimited)
        text = formatBytes (account.bytesUsed) + " / Unlimited";
    else
    {
        text = formatBytes (account.bytesUsed) + " / " + formatBytes (account.storageLimit);

        // The unclamped share: it may pass 100.
        if (fraction >= 0.8)
            text << middleDot << "Storage " << juce::roundToInt (fraction * 100.0) << "% full";
    }

    usageLabel.setText (text, juce::dontSendNotification);

    upgrade = loaded && account.tier == "free";
    badgeText = ! loaded ? juce::String() : upgrade ? juce::String ("Upgrade") : withCapitalFirst (account.tier);

    setMouseCursor (upgrade ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    bar.repaint();
    // Called by hand because the badge's width follows its text, which can change while the footer
    // keeps its size. It must come after badgeText is set.
    resized();
    repaint();
}

void StorageFooter::mouseUp (const juce::MouseEvent& e)
{
    if (upgrade && badgeArea.contains (e.position) && onUpgrade)
        onUpgrade();
}

void StorageFooter::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::surfaceSecondary);
    g.setColour (Theme::Colours::separator);
    g.fillRect (0, 0, getWidth(), 1);

    if (badgeText.isEmpty())
        return;

    g.setGradientFill (juce::ColourGradient (Theme::Colours::accent, badgeArea.getTopLeft(), Theme::Colours::bannerGray,
                                             badgeArea.getBottomRight(), false));
    g.fillRoundedRectangle (badgeArea, 16.0f);
    g.setColour (Theme::Colours::onAccent);
    g.setFont (juce::Font (Theme::font (Theme::Text::caption)));
    g.drawText (badgeText, badgeArea, juce::Justification::centred, false);
}

void StorageFooter::resized()
{
    const int cw = juce::jmax (getWidth() - 48, 0), ch = juce::jmax (getHeight() - 16, 0);

    // An empty badge still reserves its 24 pixels of padding.
    const int bw = (int) std::ceil (juce::Font (Theme::font (Theme::Text::caption)).getStringWidthFloat (badgeText)) + 24;
    // In a footer 400 wide with a 40 pixel text, cw is 352 and the badge 64, placed at x 312;
    // after the gap of 12, the bar gets 276. When the badge is wider than the space, it is centred
    // over the slice and overhangs on both sides.
    const int slice = juce::jmin (cw, bw);
    const int sliceX = 24 + cw - slice;
    badgeArea = juce::Rectangle<float> ((float) sliceX + (float) (slice - bw) / 2.0f, 8.0f + (float) (ch - 28) / 2.0f,
                                        (float) bw, 28.0f);

    const int gap = juce::jmin (12, cw - slice);
    const int rw = cw - slice - gap;
    // The 24 is the bar (6), a gap of 4 and the label (14), centred as one block.
    const int top = 8 + (ch - 24) / 2;
    bar.setBounds (24, top, rw, 6);
    usageLabel.setBounds (24, top + 10, rw, 14);
}
