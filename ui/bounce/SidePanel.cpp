/*
 * Switches between two pages that share the same bounds, with the tabs and a short-lived hint
 * above them. The pages report a new title or stem count through callbacks, which retitle their
 * tab and lay the panel out again, because the tab widths follow the texts. The tab buttons have
 * transparent backgrounds: paint() draws the strip and the pill behind the active one, from the
 * rectangles that resized() has set.
 */
#include "ui/bounce/SidePanel.h"

#include "ui/Theme.h"

#include <cmath>

SidePanel::SidePanel (VelmoraClient& client, StemsLink::Host& host)
    : comments (client), stems (host)
{
    comments.setEmbedded (true);
    addAndMakeVisible (comments);
    // Hidden at first, to match showingStems being false.
    addChildComponent (stems);

    comments.onTitleChanged = [this] (const juce::String& title)
    {
        if (commentsTab.getButtonText() != title)
            commentsTab.setButtonText (title);
        resized();
    };

    stems.onCountChanged = [this] (int count)
    {
        // A count of 3 reads "Stems (3)", a count of 0 just "Stems".
        const auto text = count > 0 ? "Stems (" + juce::String (count) + ")" : juce::String ("Stems");

        if (stemsTab.getButtonText() != text)
            stemsTab.setButtonText (text);
        resized();
    };

    for (auto* tab : { &commentsTab, &stemsTab })
    {
        tab->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        tab->setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        tab->setColour (juce::TextButton::textColourOffId, Theme::Colours::textPrimary);
        tab->setColour (juce::TextButton::textColourOnId, Theme::Colours::textPrimary);
        tab->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        addAndMakeVisible (tab);
    }

    commentsTab.onClick = [this] { showStems (false); };
    stemsTab.onClick = [this] { showStems (true); };

    Theme::style (hint, Theme::Text::caption, Theme::Colours::accent, juce::Justification::centredRight);
    addAndMakeVisible (hint);
}

SidePanel::~SidePanel() = default;

void SidePanel::showStems (bool shouldShowStems)
{
    showingStems = shouldShowStems;
    comments.setVisible (! showingStems);
    stems.setVisible (showingStems);
    // The pill belongs to the panel's own painting, so it has to be redrawn under the other tab.
    repaint();
}

void SidePanel::showHint (const juce::String& text)
{
    hint.setText (text, juce::dontSendNotification);
    const auto sequence = ++hintSequence;
    // The delayed call can outlive the panel; the safe pointer then reads as null.
    juce::Component::SafePointer<SidePanel> panel (this);

    juce::Timer::callAfterDelay (hintMs, [panel, sequence]
    {
        if (panel != nullptr)
            panel->endHint (sequence);
    });
}

void SidePanel::endHint (int sequence)
{
    // With hints shown at 0 and 3 seconds, the call at 4 seconds carries the old number and does
    // nothing; the one at 7 seconds clears the text.
    if (sequence == hintSequence)
        hint.setText ({}, juce::dontSendNotification);
}

int SidePanel::tabWidth (const juce::String& text)
{
    // Rounded up so the text is not cut, plus 24 of padding: 61.2 gives 86.
    return (int) std::ceil (juce::Font (Theme::font (Theme::Text::emphasis)).getStringWidthFloat (text)) + 24;
}

void SidePanel::resized()
{
    // The inside after a margin of 16 on each side. Later sizes are capped at what remains of it,
    // so none turns negative in a small panel.
    const auto iw = juce::jmax (getWidth() - 32, 0), ih = juce::jmax (getHeight() - 32, 0);

    const auto th = juce::jmin (ih, 28);
    const auto commentsWidth = tabWidth (commentsTab.getButtonText());
    const auto tw = juce::jmin (iw, commentsWidth + tabWidth (stemsTab.getButtonText()));
    tabsArea = juce::Rectangle<int> (16, 16, tw, th).toFloat();
    // When space is short the comments tab keeps its width first and the stems tab gets the rest.
    const auto firstWidth = juce::jmin (tw, commentsWidth);
    commentsTab.setBounds (16, 16, firstWidth, th);
    stemsTab.setBounds (16 + firstWidth, 16, tw - firstWidth, th);

    const auto hintGap = juce::jmin (iw - tw, 8);
    hint.setBounds (16 + tw + hintGap, 16, iw - tw - hintGap, th);

    const auto gap = juce::jmin (ih - th, 12);
    // At a height of 600 the page starts at 56 and is 528 high.
    const juce::Rectangle<int> page (16, 16 + th + gap, iw, ih - th - gap);
    comments.setBounds (page);
    stems.setBounds (page);
}

void SidePanel::paint (juce::Graphics& g)
{
    g.setColour (Theme::Colours::surfaceSecondary);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 16.0f);

    g.setColour (Theme::Colours::fill);
    g.fillRoundedRectangle (tabsArea, 8.0f);

    auto pill = (showingStems ? stemsTab : commentsTab).getBounds().toFloat();
    pill = pill.withSizeKeepingCentre (juce::jmax (0.0f, pill.getWidth() - 4.0f), juce::jmax (0.0f, pill.getHeight() - 4.0f));
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 15));
    // The faint shadow goes first, half a pixel lower, so the pill covers all but its lower edge.
    g.fillRoundedRectangle (pill.translated (0.0f, 0.5f), 6.0f);
    g.setColour (Theme::Colours::background);
    g.fillRoundedRectangle (pill, 6.0f);
}
