#pragma once

#include "ui/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Placeholder of the card of the current track: what the editor writes into it and the callbacks it
// installs, drawn plainly; no track menu yet. Replaced by the real card.
class TrackCard : public juce::Component
{
public:
    TrackCard();
    ~TrackCard() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    std::function<void (int index)> onTrackSelected;
    std::function<void (const juce::String& title)> onNewTrackName;
    std::function<void()> onRemoveLink;
    bool canCreate = true;
    juce::Label projectLine, titleLabel, versionLine;
    IconButton changeButton { "Change Track" }, removeButton { "Remove Link" };
    juce::String projectTitle, trackTitle;
    juce::StringArray trackTitles;
    int selected = 0;
    juce::Image cover;
    juce::Rectangle<float> coverArea;

private:
    JUCE_DECLARE_NON_COPYABLE (TrackCard)
};
