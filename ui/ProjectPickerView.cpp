#include "ui/ProjectPickerView.h"
#include "ui/Theme.h"

ProjectPickerView::ProjectPickerView (VelmoraClient& c) : client (c)
{
    title.setText ("Choose a project", juce::dontSendNotification);
    Theme::style (title, Theme::Text::title, Theme::Colours::textPrimary, juce::Justification::centredLeft);
    addAndMakeVisible (title);
}

ProjectPickerView::~ProjectPickerView() = default;

void ProjectPickerView::load()
{
    ++loads;
}

void ProjectPickerView::resized()
{
    title.setBounds (0, 0, getWidth(), 28);
}
