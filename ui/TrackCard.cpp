/*
 * Shows the linked track and turns menu choices and typed names into callbacks. The button opens a
 * menu whose handler carries a copy of what was listed; a choice that still fits the card goes to
 * menuChosen, which reports a track index or a new name, or opens the name field over the title.
 * The field ends through finishCustomName, whichever key or focus change closes it. The card
 * changes no track itself; its owner does so in the callbacks.
 */
#include "ui/TrackCard.h"
#include "ui/DrawImageClipped.h"
#include "ui/NewProjectView.h"
#include "ui/Theme.h"

TrackCard::TrackCard()
{
    using namespace Theme::Colours;
    Theme::style (projectLine, Theme::Text::caption, textSecondary, juce::Justification::centredLeft);
    Theme::style (titleLabel, Theme::Text::title, textPrimary, juce::Justification::centredLeft);
    Theme::style (versionLine, Theme::Text::caption, textSecondary, juce::Justification::centredLeft);

    for (auto* label : { &projectLine, &titleLabel, &versionLine })
        addAndMakeVisible (label);

    for (auto* button : { &changeButton, &removeButton })
    {
        styleButton (*button, background, textPrimary);
        addAndMakeVisible (button);
    }

    changeButton.setIcon (IconButton::change);
    changeButton.onClick = [this] { showTrackMenu(); };

    // Set after the loop above so that it replaces the text colour given to both buttons there.
    removeButton.setColour (juce::TextButton::textColourOffId, destructive);
    removeButton.setIcon (IconButton::remove);
    removeButton.onClick = [this]
    {
        if (onRemoveLink)
            onRemoveLink();
    };

    nameEditor.setFont (Theme::font (Theme::Text::title));
    nameEditor.setColour (juce::TextEditor::backgroundColourId, background);
    nameEditor.setTextToShowWhenEmpty ("New track name", textSecondary);
    nameEditor.setIndents (8, 0);
    nameEditor.setJustification (juce::Justification::centredLeft);
    restrictToName (nameEditor);
    nameEditor.onReturnKey = [this] { finishCustomName (true); };
    nameEditor.onEscapeKey = [this] { finishCustomName (false); };
    // Losing the focus discards the typed name, just as Escape does; only Return commits.
    nameEditor.onFocusLost = [this] { finishCustomName (false); };
    addChildComponent (nameEditor);
}

TrackCard::~TrackCard() = default;

juce::String TrackCard::baseTitle (const juce::String& title)
{
    // The last bracket counts: "Song (Live) (Clean)" gives "Song (Live)". A title that is nothing
    // but " (Intro)" has its bracket at index 0 and stays whole, so the base is never empty for
    // it.
    const auto open = title.lastIndexOf (" (");

    if (open >= 1 && title.endsWith (")"))
        return title.substring (0, open);

    return title;
}

juce::StringArray TrackCard::suggestions (const juce::String& title, const juce::StringArray& existing)
{
    // Starting from the base keeps suffixes from piling up: "Song (Clean)" leads to "Song
    // (Extended)", not "Song (Clean) (Extended)".
    const auto base = baseTitle (title);
    juce::StringArray list;

    for (auto* suffix : { "Instrumental", "Extended", "Radio Edit", "Acapella", "Clean", "Sped Up" })
    {
        const auto candidate = base + " (" + suffix + ")";

        if (! existing.contains (candidate, false))
            list.add (candidate);
    }

    return list;
}

juce::PopupMenu TrackCard::trackMenu() const
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Tracks in " + projectTitle);

    // Ids start at 1 because a popup menu reports 0 when it is dismissed.
    for (int i = 0; i < trackTitles.size(); ++i)
        menu.addItem (i + 1, trackTitles[i], true, i == selected);

    if (canCreate)
    {
        const auto names = suggestions (trackTitle, trackTitles);
        menu.addSeparator();
        menu.addSectionHeader ("New track");

        // The id is a position in the filtered list, so it can only be read back with the same
        // list of names.
        for (int i = 0; i < names.size(); ++i)
            menu.addItem (firstSuggestionId + i, names[i]);

        menu.addItem (otherNameId, "Other name...");
    }

    return menu;
}

void TrackCard::showTrackMenu()
{
    // Without a display (a headless host) there is nowhere to show a menu.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return;

    menuOpen = true;
    // Raised before menuResultHandler() is called below, which copies the number to know its own
    // menu later.
    ++menusShown;
    trackMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&changeButton), menuResultHandler());
}

void TrackCard::closeMenu()
{
    if (! menuOpen)
        return;

    // The framework offers no handle on one asynchronous menu. A menu takes the mouse while it is
    // open, so the card's is the only one there is.
    menuOpen = false;
    juce::PopupMenu::dismissAllActiveMenus();
}

void TrackCard::visibilityChanged()
{
    if (! isVisible())
        closeMenu();
}

void TrackCard::enablementChanged()
{
    if (! isEnabled())
        closeMenu();
}

std::function<void (int)> TrackCard::menuResultHandler()
{
    // The suggestions are those of the moment the menu opened, even if the card changes meanwhile.
    const auto names = canCreate ? suggestions (trackTitle, trackTitles) : juce::StringArray();
    juce::Component::SafePointer<TrackCard> safe (this);

    return [safe, names, titles = trackTitles, shown = menusShown] (int result)
    {
        auto* card = safe.getComponent();

        if (card == nullptr)
            return;

        // Comes before the checks below, so that a menu whose choice is dropped still counts as
        // closed.
        if (card->menusShown == shown)
            card->menuOpen = false;

        // A refresh may have brought another list while the menu stayed open, or an upload disabled
        // the card: the choice no longer means what the user saw.
        if (card->trackTitles != titles || ! card->isVisible() || ! card->isEnabled())
            return;

        card->menuChosen (result, names);
    };
}

void TrackCard::menuChosen (int result, const juce::StringArray& names)
{
    if (result <= 0)
        return;

    if (result < firstSuggestionId)
    {
        // Guards the index handed out below: with three tracks, ids 1 to 3 become indexes 0 to 2
        // and an id of 4 is ignored.
        if (result > trackTitles.size())
            return;

        if (onTrackSelected)
            onTrackSelected (result - 1);
        return;
    }

    if (result != otherNameId)
    {
        // Id 1002 is the third name of the list the menu showed.
        if (onNewTrackName)
            onNewTrackName (names[result - firstSuggestionId]);
        return;
    }

    showNameEditor();
}

void TrackCard::showNameEditor()
{
    titleLabel.setVisible (false);
    // The field starts with the base and a space, caret at the end, ready for a suffix: "Song
    // (Clean)" opens as "Song ".
    nameEditor.setText (baseTitle (trackTitle) + " ", false);
    nameEditor.setVisible (true);
    nameEditor.setCaretPosition (nameEditor.getTotalNumChars());
    fieldFocus.watch (true);
    nameEditor.grabKeyboardFocus();
}

void TrackCard::FieldFocus::watch (bool shouldWatch)
{
    // Repeated calls change nothing, so each registration is matched by one removal, and the
    // destructor may call this whether or not the field was open.
    if (shouldWatch == watching)
        return;

    watching = shouldWatch;

    if (watching)
        juce::Desktop::getInstance().addFocusChangeListener (this);
    else
        juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void TrackCard::FieldFocus::globalFocusChanged (juce::Component* focused)
{
    auto& field = card.nameEditor;

    // The field was hidden without finishCustomName, so the listener removes itself.
    if (! field.isVisible())
    {
        watch (false);
        return;
    }

    // Focus that leaves the card, or goes nowhere, is left alone; only another component of the
    // card has to give it up.
    if (focused != nullptr && focused != &field && card.isParentOf (focused))
        field.grabKeyboardFocus();
}

void TrackCard::finishCustomName (bool commit)
{
    // Hiding the focused field below can report a lost focus and call this again with false. The
    // field is already invisible by then, so the second call ends here and cannot disturb the
    // commit.
    if (! nameEditor.isVisible())
        return;

    const auto name = nameEditor.getText().trim();
    // Stops watching first, or the focus change caused by hiding the field would still reach the
    // listener.
    fieldFocus.watch (false);
    nameEditor.setVisible (false);
    titleLabel.setVisible (true);

    if (commit && name.isNotEmpty() && onNewTrackName)
        onNewTrackName (name);
}

void TrackCard::paint (juce::Graphics& g)
{
    g.setColour (Theme::Colours::surfaceSecondary);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 16.0f);

    if (cover.isValid())
    {
        drawImageClipped (g, cover, coverArea, 8.0f);
        return;
    }

    g.setGradientFill (Theme::coverGradient (projectTitle, coverArea));
    g.fillRoundedRectangle (coverArea, 8.0f);
}

void TrackCard::resized()
{
    const auto iw = juce::jmax (getWidth() - 32, 0), ih = juce::jmax (getHeight() - 32, 0);

    const auto m = juce::jmin (iw, 80);
    // With less than 80 pixels to spare, the cover keeps its size and is centred over the narrower
    // slot.
    coverArea = juce::Rectangle<int> (16 + (m - 80) / 2, 16 + (ih - 80) / 2, 80, 80).toFloat();

    const auto g = juce::jmin (iw - m, 16);
    // At 480 by 112, iw is 448 and ih 80: the cover takes 80 and the gap 16, leaving d = 352. The
    // buttons get 142 from x 322, and the texts 194 from x 112.
    const auto d = iw - m - g;
    const auto e = juce::jmin (d, 142);
    const auto buttonLeft = 16 + iw - e;
    const auto changeHeight = juce::jmin (ih, 36);
    changeButton.setBounds (buttonLeft, 16, e, changeHeight);
    const auto gap = juce::jmin (ih - changeHeight, 8);
    removeButton.setBounds (buttonLeft, 16 + changeHeight + gap, e, juce::jmin (ih - changeHeight - gap, 36));

    const auto f = 16 + m + g;
    const auto tw = (d - e) - juce::jmin (d - e, 16);
    // The 72 is three lines of 24, centred as a block in the inner height.
    const auto h = (ih - 72) / 2;
    projectLine.setBounds (f, h + 16, tw, 24);
    titleLabel.setBounds (f, h + 40, tw, 24);
    versionLine.setBounds (f, h + 64, tw, 24);
    // Starts 8 pixels left of the title to make up for the editor's indent of 8, so the typed text
    // lines up with the title it replaces.
    nameEditor.setBounds (f - 8, h + 36, juce::jmax (tw + 8, 0), 32);
}
