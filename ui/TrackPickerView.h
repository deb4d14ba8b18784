#pragma once

#include "cloud/Model.h"
#include "cloud/VelmoraClient.h"
#include "ui/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// The tracks of one project: its cover, name and artist above a list of its tracks with their version
// counts and the number the next bounce gets. Picking a row hands the track to the editor; "New Track"
// opens a row where the user names a track that its first upload will create. "Projects" goes back.
// The list comes from "pluginListTracks", loaded when the editor opens the screen.
class TrackPickerView : public juce::Component
{
public:
    // The rows, inside the viewport: 52 pixels each.
    class List : public juce::Component
    {
    public:
        List();
        ~List() override;

        // The row under a height, or -1.
        int rowAt (int y) const;

        void mouseMove (const juce::MouseEvent& event) override;
        void mouseExit (const juce::MouseEvent& event) override;
        void mouseUp (const juce::MouseEvent& event) override;
        void paint (juce::Graphics& g) override;

        // "No versions yet. Your bounce will be v1", or "3 versions. Next bounce: v4".
        static juce::String versionText (int versionCount);

        static constexpr int rowHeight = 52;
        static constexpr int noteHeight = 28;

        // The line under the rows that says the list was cut ("Showing the first N"); empty
        // when nothing was left out.
        juce::Rectangle<int> noteBounds() const;

        std::vector<Model::Track> items;
        std::function<void (int index)> onChoose;
        int hovered = -1;
        juce::String note;

    private:
        JUCE_DECLARE_NON_COPYABLE (List)
    };

    explicit TrackPickerView (VelmoraClient& client);
    ~TrackPickerView() override;

    // Shows this project and loads its tracks; a reply to an earlier load is dropped.
    void load (const Model::ProjectSummary& summary, const juce::Image& cover);

    // Hands the typed name, trimmed, to onNewTrack (nothing for an empty name).
    void createTrack();

    void paint (juce::Graphics& g) override;
    void resized() override;

    std::function<void()> onBack;
    std::function<void (const Model::Project&, int index, const juce::Image& cover)> onTrackChosen;
    std::function<void (const Model::Project&, const juce::String& title, const juce::Image& cover)> onNewTrack;

    const Model::ProjectSummary& getSummary() const { return summary; }
    const Model::Project& getProject() const { return project; }
    const juce::Image& getCover() const { return cover; }
    juce::Rectangle<float> getCoverArea() const { return coverArea; }
    bool isNaming() const { return naming; }

    IconButton back { "Projects" }, newTrack { "New Track" };
    juce::TextEditor nameEditor;
    juce::TextButton create { "Create" };
    juce::Label projectName, artistName, status;
    juce::TextButton retry { "Try again" };
    juce::Viewport viewport;
    std::unique_ptr<List> list;

    static constexpr const char* loadingText = "Loading tracks...";
    static constexpr const char* emptyText = "No track yet. Its first bounce will add it to Velmora.";

private:
    void tracksReceived (const VelmoraApi::Result& result, Model::Project received);
    void setNaming (bool open);
    void toggleNaming();
    void showStatus (const juce::String& text, bool showRetry);
    void layoutList();
    void layoutListFor (int width);
    int listWidth();

    VelmoraClient& client;
    Model::ProjectSummary summary;
    Model::Project project;
    juce::Image cover;
    juce::Rectangle<float> coverArea;
    bool naming = false;
    int loads = 0;   // numbers the loads: only the latest one's reply applies

    JUCE_DECLARE_NON_COPYABLE (TrackPickerView)
};
