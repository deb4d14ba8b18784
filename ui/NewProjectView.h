#pragma once

#include "cloud/Model.h"
#include "cloud/VelmoraClient.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// The text-field style of the account screens: DM Sans Regular 13, the placeholder in the secondary
// text colour, indents 12 and 0, centred left. Colours, corners and the focus outline come from the
// look-and-feel.
void styleField (juce::TextEditor& editor, const juce::String& placeholder);

// A button of the account screens: its background, its text in both states, the pointing hand.
void styleButton (juce::TextButton& button, juce::Colour background, juce::Colour text);

// Keeps what can be typed or pasted into a name field (project, artist, track) to a name: no control
// characters, at most maxNameLength characters.
void restrictToName (juce::TextEditor& editor);
constexpr int maxNameLength = 100;

// "New project": the user names a project, picks one of the artists the editor hands over or
// "+ New artist" with its name, and presses "Create project". The view calls
// "pluginCreateProject" and hands the new project to onCreated; "Cancel" fires onBack.
class NewProjectView : public juce::Component
{
public:
    explicit NewProjectView (VelmoraClient& client);
    ~NewProjectView() override;

    // Prepares the form for these artists; called each time the editor opens the screen. A reply to
    // a creation asked for before this is dropped.
    void start (const std::vector<Model::ArtistSummary>& artists);

    // Chooses a chip: an artist's index, or -1 for a new artist.
    void select (int index);

    // Validates and sends; nothing while a creation is in flight.
    void create();

    void paint (juce::Graphics& g) override;
    void resized() override;

    std::function<void()> onBack;
    std::function<void (const Model::ProjectSummary&)> onCreated;

    int getSelected() const { return selected; }
    bool isBusy() const { return busy; }
    const std::vector<Model::ArtistSummary>& getArtists() const { return artists; }
    juce::Rectangle<float> getTipArea() const { return tipArea; }

    juce::Label title, tip, projectNameLabel, artistLabel, error;
    juce::TextEditor nameEditor, artistNameEditor;
    juce::OwnedArray<juce::TextButton> chips;
    // The chips sit in an area of their own; when they don't fit above the artist name field and the
    // error line, that area scrolls and the two keep their places and sizes.
    juce::Viewport chipViewport;
    juce::Component chipArea;
    juce::TextButton cancel { "Cancel" }, createButton { "Create project" };

    static constexpr const char* noProjectNameText = "Give the project a name.";
    static constexpr const char* noArtistNameText = "Give the new artist a name.";

private:
    void createReceived (const VelmoraApi::Result& result);
    int flowChips (int width);   // places the chips in rows for that width; returns their height

    VelmoraClient& client;
    std::vector<Model::ArtistSummary> artists;
    int selected = -1;
    bool busy = false;
    int starts = 0;   // numbers the openings of the form: a reply applies only to its own
    juce::Rectangle<float> tipArea;

    JUCE_DECLARE_NON_COPYABLE (NewProjectView)
};
