/*
 * Runs the project form: it checks the input, sends one request and hands the created project on.
 * start fills the chips from the artist list, and both start and the chips go through select,
 * which sets the index that create turns into an artist id or a new artist name. busy locks the
 * form from create until createReceived or the next start, and the starts counter ties a reply to
 * the opening that asked for it. start has to run before the first select, since the chips are
 * made there. resized lays everything out, with flowChips measuring the chip rows.
 */
#include "ui/NewProjectView.h"
#include "ui/Theme.h"

#include <cmath>

namespace
{
constexpr const char* tipText =
    "One project per album, EP or single, not playlists like \"my beats\". For a single, name the project like "
    "the track: its instrumental, extended and other versions will fit in later.";

// Turns pasted tabs and line breaks into blanks, drops other control characters (an escape code
// has no place in a name) and keeps the field within maxNameLength characters.
class NameFilter : public juce::TextEditor::InputFilter
{
public:
    juce::String filterNewText (juce::TextEditor& editor, const juce::String& newInput) override
    {
        juce::String kept;

        for (auto c : newInput)
        {
            // A pasted "\r\n" counts as two characters and becomes two blanks; create trims blanks
            // at the ends only, not inside the name.
            if (c == '\t' || c == '\r' || c == '\n')
                kept += ' ';
            else if (c >= 0x20 && c != 0x7f)
                kept += c;
        }

        // Selected text is about to be replaced, so it doesn't count against the limit: with 98
        // characters of which 10 are selected, 100 - (98 - 10) leaves room for 12. The jmax below
        // keeps the length from going negative when the field already holds more than the limit.
        const auto room = maxNameLength - (editor.getTotalNumChars() - editor.getHighlightedRegion().getLength());
        return kept.substring (0, juce::jmax (0, room));
    }
};

void styleCaption (juce::Label& label, const juce::String& text, juce::Colour colour)
{
    label.setText (text, juce::dontSendNotification);
    Theme::style (label, Theme::Text::caption, colour, juce::Justification::centredLeft);
}
} // namespace

void styleField (juce::TextEditor& editor, const juce::String& placeholder)
{
    editor.setFont (Theme::font (Theme::Text::secondary));
    editor.setTextToShowWhenEmpty (placeholder, Theme::Colours::textSecondary);
    editor.setIndents (12, 0);
    editor.setJustification (juce::Justification::centredLeft);
}

void styleButton (juce::TextButton& button, juce::Colour background, juce::Colour text)
{
    button.setColour (juce::TextButton::buttonColourId, background);
    button.setColour (juce::TextButton::textColourOffId, text);
    button.setColour (juce::TextButton::textColourOnId, text);
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void restrictToName (juce::TextEditor& editor)
{
    // true hands the filter to the editor, which deletes it, so each field needs an instance of
    // its own.
    editor.setInputFilter (new NameFilter(), true);
}

NewProjectView::NewProjectView (VelmoraClient& c) : client (c)
{
    using namespace Theme::Colours;
    title.setText ("New project", juce::dontSendNotification);
    Theme::style (title, Theme::Text::title, textPrimary, juce::Justification::centredLeft);
    styleCaption (tip, tipText, textSecondary);
    styleCaption (projectNameLabel, "Project name", textSecondary);
    styleCaption (artistLabel, "Artist", textSecondary);
    styleCaption (error, {}, destructive);

    styleField (nameEditor, "Album, EP or single title");
    styleField (artistNameEditor, "Artist name");

    for (auto* editor : { &nameEditor, &artistNameEditor })
    {
        restrictToName (*editor);
        editor->onReturnKey = [this] { create(); };
    }

    styleButton (cancel, surfaceSecondary, textPrimary);
    cancel.onClick = [this]
    {
        if (onBack)
            onBack();
    };
    styleButton (createButton, accent, onAccent);
    createButton.onClick = [this] { create(); };

    for (auto* child : std::initializer_list<juce::Component*> { &title, &tip, &projectNameLabel, &nameEditor,
                                                                 &artistLabel, &error, &cancel, &createButton })
        addAndMakeVisible (child);

    // Added hidden: select shows it only while the new-artist chip is chosen.
    addChildComponent (artistNameEditor);

    chipViewport.setViewedComponent (&chipArea, false);
    chipViewport.setScrollBarsShown (true, false);
    chipViewport.setScrollBarThickness (8);
    addAndMakeVisible (chipViewport);
}

NewProjectView::~NewProjectView()
{
    // chipArea is declared after chipViewport and is therefore destroyed first; it is detached
    // while both still exist.
    chipViewport.setViewedComponent (nullptr, false);
}

void NewProjectView::start (const std::vector<Model::ArtistSummary>& list)
{
    // Raising the counter makes a reply still on its way fail the check in create's callback. Such
    // a reply no longer reaches createReceived, so busy and the button have to be reset here.
    ++starts;
    artists = list;
    busy = false;

    // clear() also forgets the undo history.
    nameEditor.clear();
    artistNameEditor.clear();

    error.setText ({}, juce::dontSendNotification);
    createButton.setEnabled (true);
    createButton.setButtonText ("Create project");

    // Deleting a button also takes it out of chipArea, so the old chips need no separate removal.
    chips.clear();

    // Runs one pass beyond the artists for the "+ New artist" chip: with two artists, chips 0 and
    // 1 select those indexes and chip 2 selects -1.
    for (int i = 0; i <= (int) artists.size(); ++i)
    {
        const bool isArtist = i < (int) artists.size();
        auto* chip = chips.add (new juce::TextButton (isArtist ? artists[(size_t) i].artistName : juce::String ("+ New artist")));
        chip->onClick = [this, i, isArtist] { select (isArtist ? i : -1); };
        chipArea.addAndMakeVisible (chip);
    }

    // The first artist is preselected. The focus call has to come after this one, because select
    // (-1) moves the focus to the artist name field.
    select (artists.empty() ? -1 : 0);
    nameEditor.grabKeyboardFocus();
}

void NewProjectView::select (int index)
{
    selected = index;
    // -1 stands for the last chip, which start adds after the artists.
    const auto chosen = selected >= 0 ? selected : chips.size() - 1;

    for (int i = 0; i < chips.size(); ++i)
    {
        using namespace Theme::Colours;
        styleButton (*chips[i], i == chosen ? accent : surfaceSecondary, i == chosen ? onAccent : textPrimary);
        chips[i]->repaint();
    }

    artistNameEditor.setVisible (selected == -1);

    if (selected == -1)
        artistNameEditor.grabKeyboardFocus();

    // Besides reflowing the form, this gives the chips just made by start their bounds; until
    // flowChips runs they have no size.
    resized();
}

void NewProjectView::create()
{
    if (busy)
        return;

    const auto name = nameEditor.getText().trim();

    if (name.isEmpty())
    {
        error.setText (noProjectNameText, juce::dontSendNotification);
        return;
    }

    // The var shares ownership of the reference-counted object, so the early return for a missing
    // artist name frees it too.
    auto* data = new juce::DynamicObject();
    const juce::var payload (data);
    data->setProperty ("projectName", name);

    // An index outside the list takes the new-artist path as well, so artists is read only within
    // its range.
    if (selected < 0 || selected >= (int) artists.size())
    {
        const auto artist = artistNameEditor.getText().trim();

        if (artist.isEmpty())
        {
            error.setText (noArtistNameText, juce::dontSendNotification);
            return;
        }

        data->setProperty ("newArtistName", artist);
    }
    else
    {
        data->setProperty ("artistID", artists[(size_t) selected].artistId);
    }

    // Set only after both checks have passed: a rejected input leaves the form usable, and from
    // here on Return and the button do nothing until the reply.
    busy = true;
    error.setText ({}, juce::dontSendNotification);
    createButton.setEnabled (false);
    createButton.setButtonText ("Creating...");

    const auto thisStart = starts;
    juce::Component::SafePointer<NewProjectView> safe (this);
    client.call ("pluginCreateProject", payload, [safe, thisStart] (const VelmoraApi::Result& result)
    {
        // Gone, or opened again for another project since.
        if (auto* view = safe.getComponent(); view != nullptr && view->starts == thisStart)
            view->createReceived (result);
    });
}

void NewProjectView::createReceived (const VelmoraApi::Result& result)
{
    // Unlocked before the error check, so after a failure the user can press the button again with
    // the typed names still in place.
    busy = false;
    createButton.setEnabled (true);
    createButton.setButtonText ("Create project");

    if (result.error.isNotEmpty())
    {
        error.setText (result.error, juce::dontSendNotification);
        return;
    }

    const auto& r = result.json;
    // A key missing from the reply reads as an empty string. The last two values are fixed here,
    // not taken from the reply.
    Model::ProjectSummary project { r["artistId"].toString(), r["artistName"].toString(), r["projectId"].toString(),
                                    r["projectName"].toString(), {}, "Member" };

    if (onCreated)
        onCreated (project);
}

void NewProjectView::paint (juce::Graphics& g)
{
    g.setColour (Theme::Colours::surfaceSecondary);
    g.fillRoundedRectangle (tipArea, 8.0f);
}

void NewProjectView::resized()
{
    const auto w = getWidth(), h = getHeight();
    int y = 0;
    // y can run past the bottom in a low window, since the fixed heights below are added in full;
    // rest then gives 0 and the gaps shrink to nothing.
    auto rest = [&] { return juce::jmax (0, h - y); };
    auto skip = [&] (int gap) { y += juce::jmin (rest(), gap); };

    // The header row: the buttons keep their 32 pixels even on a lower row, centred on it.
    const auto row = juce::jmin (h, 32);
    // Negative when the row is lower than the buttons: at a height of 20 it is (20 - 32) / 2 = -6.
    const auto buttonTop = (row - 32) / 2;
    createButton.setBounds (w - 140, buttonTop, 140, 32);
    // The gap between the buttons shrinks before they overlap. A width of 300 gives 300 - 140 - 8
    // - 90 = 62, which is also the title's width; in a narrow view this turns negative and the
    // title gets 0.
    const auto cancelLeft = w - 140 - juce::jmin (juce::jmax (0, w - 140), 8) - 90;
    cancel.setBounds (cancelLeft, buttonTop, 90, 32);
    title.setBounds (0, 0, juce::jmax (0, cancelLeft), row);
    y = row;

    skip (10);
    tipArea = juce::Rectangle<int> (0, y, w, juce::jmin (rest(), 46)).toFloat();
    tip.setBounds (tipArea.reduced (12.0f, 4.0f).toNearestInt());
    y += (int) tipArea.getHeight();

    skip (14);
    projectNameLabel.setBounds (0, y, w, 16);
    y += 16;
    skip (4);
    nameEditor.setBounds (0, y, juce::jmin (w, 420), 36);
    y += 36;

    skip (14);
    artistLabel.setBounds (0, y, w, 16);
    y += 16;
    skip (4);

    // The chips flow in rows 40 apart. Below them the artist name field and the error line need 70
    // pixels (a gap of 8, 36, 8, 18): when the rows don't leave that, their area keeps what does and
    // scrolls, laid out for its width less the scroll bar and a gap of 6.
    const int chipsTop = y;
    const int below = 8 + 36 + 8 + 18;
    // First tried at full width, without a scroll bar. In a view 400 high the chips start at 192,
    // leaving 208: three rows (112 + 70) fit, four (152 + 70) don't, and the viewport then gets
    // 208 - 70 = 138.
    int chipsHeight = flowChips (w);

    if (chipsHeight + below > rest())
    {
        chipsHeight = flowChips (juce::jmax (0, w - 14));
        // At least one row of chips stays visible, even if that pushes the field and the error
        // line down.
        chipViewport.setBounds (0, chipsTop, w, juce::jmax (32, rest() - below));
    }
    else
    {
        chipViewport.setBounds (0, chipsTop, w, chipsHeight);
    }

    y = chipsTop + chipViewport.getHeight() + 8;
    // The field's space is kept while it is hidden, so the error line doesn't move when another
    // chip is chosen.
    artistNameEditor.setBounds (0, y, juce::jmin (w, 420), juce::jmin (36, rest()));
    y += artistNameEditor.getHeight();
    skip (8);
    error.setBounds (0, y, w, juce::jmin (18, rest()));
}

int NewProjectView::flowChips (int width)
{
    const juce::Font chipFont (Theme::font (Theme::Text::emphasis));
    int x = 0, rowTop = 0;

    for (int i = 0; i < chips.size(); ++i)
    {
        const auto chipWidth = (int) std::ceil (chipFont.getStringWidthFloat (chips[i]->getButtonText())) + 28;

        // The test for x > 0 lets a chip wider than the whole row stay at its start instead of
        // leaving an empty row above it. At width 200, three chips of 90 go to x 0 and 98, then to
        // 0 in the next row, for a height of 72.
        if (x > 0 && x + chipWidth > width)
        {
            x = 0;
            rowTop += 40;
        }

        chips[i]->setBounds (x, rowTop, chipWidth, 32);
        x += chipWidth + 8;
    }

    chipArea.setSize (width, rowTop + 32);
    return rowTop + 32;
}
