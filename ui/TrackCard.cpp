#include "ui/TrackCard.h"
#include "ui/DrawImageClipped.h"
#include "ui/Theme.h"

TrackCard::TrackCard()
{
    using namespace Theme::Colours;
    Theme::style (projectLine, Theme::Text::caption, textSecondary, juce::Justification::centredLeft);
    Theme::style (titleLabel, Theme::Text::title, textPrimary, juce::Justification::centredLeft);
    Theme::style (versionLine, Theme::Text::caption, textSecondary, juce::Justification::centredLeft);

    for (auto* button : { &changeButton, &removeButton })
    {
        button->setColour (juce::TextButton::buttonColourId, background);
        button->setColour (juce::TextButton::textColourOffId, textPrimary);
        button->setColour (juce::TextButton::textColourOnId, textPrimary);
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }

    changeButton.setIcon (IconButton::change);
    removeButton.setColour (juce::TextButton::textColourOffId, destructive);
    removeButton.setIcon (IconButton::remove);
    removeButton.onClick = [this] { if (onRemoveLink) onRemoveLink(); };

    for (auto* child : std::initializer_list<juce::Component*> { &projectLine, &titleLabel, &versionLine, &changeButton, &removeButton })
        addAndMakeVisible (child);
}

TrackCard::~TrackCard() = default;

void TrackCard::paint (juce::Graphics& g)
{
    g.setColour (Theme::Colours::surfaceSecondary);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 16.0f);

    if (cover.isValid())
        drawImageClipped (g, cover, coverArea, 8.0f);
    else
    {
        g.setGradientFill (Theme::coverGradient (projectTitle, coverArea));
        g.fillRoundedRectangle (coverArea, 8.0f);
    }
}

void TrackCard::resized()
{
    const int iw = juce::jmax (getWidth() - 32, 0), ih = juce::jmax (getHeight() - 32, 0);
    const int m = juce::jmin (iw, 80);
    coverArea = juce::Rectangle<int> (16 + (m - 80) / 2, 16 + (ih - 80) / 2, 80, 80).toFloat();

    const int g = juce::jmin (iw - m, 16), d = iw - m - g, e = juce::jmin (d, 142);
    const int buttonsLeft = 16 + iw - e;
    const int changeHeight = juce::jmin (ih, 36);
    changeButton.setBounds (buttonsLeft, 16, e, changeHeight);
    const int gap = juce::jmin (ih - changeHeight, 8);
    removeButton.setBounds (buttonsLeft, 16 + changeHeight + gap, e, juce::jmin (ih - changeHeight - gap, 36));

    const int f = 16 + m + g, tw = (d - e) - juce::jmin (d - e, 16), h = (ih - 72) / 2;
    projectLine.setBounds (f, h + 16, tw, 24);
    titleLabel.setBounds (f, h + 40, tw, 24);
    versionLine.setBounds (f, h + 64, tw, 24);
}
