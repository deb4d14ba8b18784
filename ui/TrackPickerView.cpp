#include "ui/TrackPickerView.h"
#include "ui/Theme.h"

TrackPickerView::TrackPickerView (VelmoraClient& c) : client (c)
{
    Theme::style (projectName, Theme::Text::title, Theme::Colours::textPrimary, juce::Justification::centredLeft);
    addAndMakeVisible (projectName);
}

TrackPickerView::~TrackPickerView() = default;

void TrackPickerView::load (const Model::ProjectSummary& s, const juce::Image& c)
{
    summary = s;
    cover = c;
    projectName.setText (s.projectName, juce::dontSendNotification);
}

void TrackPickerView::resized()
{
    projectName.setBounds (0, 0, getWidth(), 28);
}
