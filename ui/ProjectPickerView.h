#pragma once

#include "cloud/Library.h"
#include "cloud/Model.h"
#include "cloud/VelmoraClient.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// "Choose a project": the signed-in user's projects as a grid of tiles (cover, project name, artist
// name) led by a "New project" tile, filtered by a search text. It loads the list itself
// ("pluginListProjects") when the editor asks, downloads each cover once, and reports only through
// its two callbacks; the editor decides where to go next.
class ProjectPickerView : public juce::Component
{
public:
    // The tiles, inside the viewport.
    class Grid : public juce::Component
    {
    public:
        explicit Grid (const std::map<juce::String, juce::Image>& covers);
        ~Grid() override;

        // The tile under a point (cover square and text), or -1.
        int tileAt (juce::Point<int> position) const;
        juce::Rectangle<int> tileBounds (int tile) const;
        int tileCount() const;
        // The line under the tiles that says the list was cut ("Showing the first N"); empty
        // when nothing was left out.
        juce::Rectangle<int> noteBounds() const;
        static constexpr int noteHeight = 20;

        // The tile's second line: the artist, and " - Collaborator" where the role is "Creative".
        static juce::String artistLine (const Model::ProjectSummary& project);

        void mouseMove (const juce::MouseEvent& event) override;
        void mouseExit (const juce::MouseEvent& event) override;
        void mouseUp (const juce::MouseEvent& event) override;
        void paint (juce::Graphics& g) override;

        std::vector<Model::ProjectSummary> items;
        const std::map<juce::String, juce::Image>* covers;
        std::function<void (const Model::ProjectSummary&)> onChoose;
        bool showNewTile = false;
        std::function<void()> onNewTile;
        int columns = 1;
        int tileSize = 112;
        int hovered = -1;
        juce::String note;

    private:
        void paintNewTile (juce::Graphics& g, juce::Rectangle<int> tile) const;
        void paintProjectTile (juce::Graphics& g, juce::Rectangle<int> tile, const Model::ProjectSummary& project,
                               bool isHovered) const;

        JUCE_DECLARE_NON_COPYABLE (Grid)
    };

    explicit ProjectPickerView (VelmoraClient& client);
    ~ProjectPickerView() override;

    // (Re)loads the project list. A reply to an earlier load still on its way is dropped.
    void load();

    void paint (juce::Graphics& g) override;
    void resized() override;

    std::function<void (const Model::ProjectSummary&, const juce::Image& cover)> onProjectChosen;
    std::function<void (const std::vector<Model::ArtistSummary>&)> onNewProject;

    // Downloads one cover and hands it back on the message thread (a null image on failure). The
    // cloud client's picture download; tests put their own in its place.
    std::function<void (const juce::String& url, std::function<void (const juce::Image&)> done)> downloadCover;

    // How often load() ran (only the latest load's reply is applied).
    int getLoadCount() const { return loads; }
    const std::vector<Model::ProjectSummary>& getProjects() const { return projects; }
    const std::vector<Model::ArtistSummary>& getArtists() const { return artists; }
    const std::map<juce::String, juce::Image>& getCovers() const { return covers; }
    juce::Rectangle<float> getTipArea() const { return tipArea; }

    juce::Label title, tip, status;
    juce::TextEditor search;
    juce::TextButton retry { "Try again" };
    juce::Viewport viewport;
    std::unique_ptr<Grid> grid;

private:
    void listReceived (const VelmoraApi::Result& result, Library::ProjectList list);
    void showStatus (const juce::String& text, bool showRetry);
    void applyFilter();
    void loadCovers();
    void layoutGrid();
    void layoutGridFor (int width);
    int gridWidth();

    VelmoraClient& client;
    std::vector<Model::ProjectSummary> projects;
    std::vector<Model::ArtistSummary> artists;
    std::map<juce::String, juce::Image> covers;
    int projectsLeftOut = 0;
    juce::Rectangle<float> tipArea;
    int loads = 0;   // numbers the loads: only the latest one's reply applies

    JUCE_DECLARE_NON_COPYABLE (ProjectPickerView)
};
