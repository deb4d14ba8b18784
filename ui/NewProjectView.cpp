#include "ui/NewProjectView.h"
#include "ui/Theme.h"

NewProjectView::NewProjectView (VelmoraClient& c) : client (c)
{
    title.setText ("New project", juce::dontSendNotification);
    Theme::style (title, Theme::Text::title, Theme::Colours::textPrimary, juce::Justification::centredLeft);
    addAndMakeVisible (title);
}

NewProjectView::~NewProjectView() = default;

void NewProjectView::start (const std::vector<Model::ArtistSummary>& list)
{
    artists = list;
}

void NewProjectView::resized()
{
    title.setBounds (0, 0, getWidth(), 28);
}
