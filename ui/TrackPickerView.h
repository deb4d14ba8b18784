#pragma once

#include "cloud/Model.h"
#include "cloud/VelmoraClient.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Placeholder of the track picker (screen 3): the editor's interface to it with no list of its own
// yet. Replaced by the real view.
class TrackPickerView : public juce::Component
{
public:
    explicit TrackPickerView (VelmoraClient& client);
    ~TrackPickerView() override;

    // Shows this project and loads its tracks.
    void load (const Model::ProjectSummary& summary, const juce::Image& cover);

    void resized() override;

    std::function<void()> onBack;
    std::function<void (const Model::Project&, int index, const juce::Image& cover)> onTrackChosen;
    std::function<void (const Model::Project&, const juce::String& title, const juce::Image& cover)> onNewTrack;

    Model::ProjectSummary summary;
    juce::Image cover;

private:
    VelmoraClient& client;
    juce::Label projectName;

    JUCE_DECLARE_NON_COPYABLE (TrackPickerView)
};
