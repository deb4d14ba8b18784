#pragma once

#include "cloud/Model.h"
#include "cloud/VelmoraClient.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// Placeholder of the project picker (screen 1): the editor's interface to it with no list of its
// own yet. Replaced by the real view.
class ProjectPickerView : public juce::Component
{
public:
    explicit ProjectPickerView (VelmoraClient& client);
    ~ProjectPickerView() override;

    // (Re)loads the project list.
    void load();

    void resized() override;

    std::function<void (const Model::ProjectSummary&, const juce::Image& cover)> onProjectChosen;
    std::function<void (const std::vector<Model::ArtistSummary>&)> onNewProject;

    int loads = 0;   // how often the list was asked for

private:
    VelmoraClient& client;
    juce::Label title;

    JUCE_DECLARE_NON_COPYABLE (ProjectPickerView)
};
