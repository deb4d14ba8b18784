#include "ui/LoginView.h"
#include "ui/Theme.h"

LoginView::LoginView (juce::ThreadPool& p) : pool (p)
{
    title.setText ("Connect to Velmora", juce::dontSendNotification);
    Theme::style (title, Theme::Text::title, Theme::Colours::textPrimary, juce::Justification::centred);
    addAndMakeVisible (title);
}

LoginView::~LoginView() = default;

void LoginView::requestNewLink()
{
    ++linkRequests;
}

void LoginView::timerCallback() {}

void LoginView::resized()
{
    title.setBounds (getLocalBounds().withSizeKeepingCentre (getWidth(), 28));
}
