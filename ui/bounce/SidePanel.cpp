#include "ui/bounce/SidePanel.h"
#include "ui/Theme.h"

SidePanel::SidePanel (VelmoraClient& client, StemsLink::Host& host) : comments (client), stems (host)
{
    addAndMakeVisible (comments);
    addChildComponent (stems);
    Theme::style (hint, Theme::Text::caption, Theme::Colours::textSecondary, juce::Justification::centred);
    addAndMakeVisible (hint);
}

SidePanel::~SidePanel() = default;

void SidePanel::showHint (const juce::String& text)
{
    hint.setText (text, juce::dontSendNotification);
}

void SidePanel::paint (juce::Graphics& g)
{
    g.setColour (Theme::Colours::surfaceSecondary);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 16.0f);
}

void SidePanel::resized()
{
    auto area = getLocalBounds();
    hint.setBounds (area.removeFromBottom (24));
    comments.setBounds (area);
    stems.setBounds (area);
}
