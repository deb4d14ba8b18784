#pragma once

#include "cloud/Model.h"
#include "cloud/VelmoraClient.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// Placeholder of the new-project form (screen 2): the editor's interface to it with no form of its
// own yet. Replaced by the real view.
class NewProjectView : public juce::Component
{
public:
    explicit NewProjectView (VelmoraClient& client);
    ~NewProjectView() override;

    // Prepares the form for these artists (each time the editor opens the screen).
    void start (const std::vector<Model::ArtistSummary>& artists);

    void resized() override;

    std::function<void()> onBack;
    std::function<void (const Model::ProjectSummary&)> onCreated;

    std::vector<Model::ArtistSummary> artists;

private:
    VelmoraClient& client;
    juce::Label title;

    JUCE_DECLARE_NON_COPYABLE (NewProjectView)
};
