#pragma once

#include "ui/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The card of the linked track on the current-track screen: cover, project and artist, the track's
// title and the number of its next bounce. "Change Track" opens a menu of the project's tracks and,
// when new tracks may be made, suggested names derived from the title (instrumental, extended and
// other versions) and "Other name...", which lets the user type one in place of the title.
// "Remove Link" asks the editor to unlink. The editor fills the card and acts on its callbacks.
class TrackCard : public juce::Component
{
public:
    TrackCard();
    ~TrackCard() override;

    // The "Change Track" click: the menu, shown asynchronously under the button.
    void showTrackMenu();

    // The menu as showTrackMenu shows it: the project's tracks (ids 1..n), then, when canCreate, the
    // suggestions (ids from 1000) and "Other name..." (2000).
    juce::PopupMenu trackMenu() const;

    // The menu's callback: it holds the tracks and suggestions shown. It does nothing once the card is
    // gone, hidden or disabled, or when the card's list of tracks is no longer the one the menu showed:
    // an index into the list of the moment the menu opened must not pick from another list.
    std::function<void (int)> menuResultHandler();

    // Closes the card's menu while it is open (its list changed, the card was hidden or disabled).
    void closeMenu();

    // What the menu's choice does, with the suggestions the menu showed (0: dismissed, nothing).
    void menuChosen (int result, const juce::StringArray& names);

    // Ends the typing of a new name; with commit, a non-empty trimmed name goes to onNewTrackName.
    void finishCustomName (bool commit);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void enablementChanged() override;

    // The title a suggestion is built on: the part before the last " (" when that lies at index 1 or
    // more and the title ends with ")"; else the title itself.
    static juce::String baseTitle (const juce::String& title);

    // The suggested new titles: base + " (Instrumental)", " (Extended)", " (Radio Edit)",
    // " (Acapella)", " (Clean)", " (Sped Up)", each unless it equals (exactly) an existing title.
    static juce::StringArray suggestions (const juce::String& trackTitle, const juce::StringArray& existing);

    static constexpr int firstSuggestionId = 1000;
    static constexpr int otherNameId = 2000;

    std::function<void (int index)> onTrackSelected;
    std::function<void (const juce::String& title)> onNewTrackName;
    std::function<void()> onRemoveLink;

    bool canCreate = true;
    juce::Label projectLine, titleLabel, versionLine;
    IconButton changeButton { "Change Track" }, removeButton { "Remove Link" };
    juce::TextEditor nameEditor;
    juce::String projectTitle, trackTitle;
    juce::StringArray trackTitles;
    int selected = 0;
    juce::Image cover;
    juce::Rectangle<float> coverArea;

private:
    // While the name field is open, the keyboard that comes back to the card (the window regains
    // it after the menu's own window had it, and hands it to the button clicked last) goes on to
    // the field. Moving it on from the field closes the field first, so nothing else is caught.
    class FieldFocus : public juce::FocusChangeListener
    {
    public:
        explicit FieldFocus (TrackCard& c) : card (c) {}
        ~FieldFocus() override { watch (false); }
        void watch (bool shouldWatch);
        void globalFocusChanged (juce::Component* focused) override;

    private:
        TrackCard& card;
        bool watching = false;
    };

    void showNameEditor();

    FieldFocus fieldFocus { *this };
    bool menuOpen = false;
    int menusShown = 0;   // a late answer of an earlier menu leaves the flag of a later one alone

    JUCE_DECLARE_NON_COPYABLE (TrackCard)
};
