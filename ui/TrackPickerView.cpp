/*
 * Shows one project's tracks and lets the user pick one or name a new one. load() clears the old
 * project, shows a status and sends the request; the reply is parsed in a first callback and
 * applied by tracksReceived in a second, if it still belongs to the latest load. The list then
 * holds a copy of the project's tracks, and a clicked row is an index into both. Whenever rows,
 * note or viewport change, layoutList has to run, since the list's height and width depend on
 * them.
 */
#include "ui/TrackPickerView.h"
#include "cloud/Library.h"
#include "ui/DrawImageClipped.h"
#include "ui/HoverTracking.h"
#include "ui/NewProjectView.h"
#include "ui/ShownCount.h"
#include "ui/Theme.h"

//==================================================================================================
TrackPickerView::List::List() = default;

TrackPickerView::List::~List() = default;

int TrackPickerView::List::rowAt (int y) const
{
    // Needed because integer division rounds toward zero: a point just above the list would
    // otherwise count as row 0.
    if (y < 0)
        return -1;

    const auto row = y / rowHeight;
    // A point past the last row, such as one on the note, belongs to no row.
    return row < (int) items.size() ? row : -1;
}

juce::String TrackPickerView::List::versionText (int versionCount)
{
    if (versionCount == 0)
        return "No versions yet. Your bounce will be v1";

    // Counted in 64 bits: a count from the service may be the largest int.
    return juce::String (versionCount) + (versionCount == 1 ? " version" : " versions") + ". Next bounce: v"
           + juce::String ((juce::int64) versionCount + 1);
}

void TrackPickerView::List::mouseMove (const juce::MouseEvent& event)
{
    trackHover (*this, hovered, rowAt (event.y));
}

void TrackPickerView::List::mouseExit (const juce::MouseEvent&)
{
    trackHover (*this, hovered, -1);
}

void TrackPickerView::List::mouseUp (const juce::MouseEvent& event)
{
    // Taken from where the mouse is released, not from the hovered row, which may be out of date
    // by then.
    const auto row = rowAt (event.y);

    if (row >= 0 && onChoose)
        onChoose (row);
}

void TrackPickerView::List::paint (juce::Graphics& g)
{
    using namespace Theme::Colours;
    const auto w = (float) getWidth();
    const auto a = juce::jmax (w - 24.0f, 0.0f);
    const auto b = juce::jmin (a, 10.0f);
    // Centres the 7 pixel chevron in a 10 pixel slot at the right margin. At width 300, a is 276
    // and b is 10, so the slot runs from 278 to 288 and the chevron starts at 279.5.
    const auto x0 = a + 12.0f - b + (b - 7.0f) / 2.0f;

    for (int i = 0; i < (int) items.size(); ++i)
    {
        const auto t = (float) (rowHeight * i);

        if (i == hovered)
        {
            g.setColour (surfaceSecondary);
            g.fillRoundedRectangle (0.0f, t, w, (float) rowHeight, 8.0f);
        }
        else if (i != 0 && i != hovered + 1)
        {
            g.setColour (fill);
            g.fillRect (12.0f, t, w - 24.0f, 1.0f);
        }

        juce::Path chevron;
        chevron.startNewSubPath (x0, t + 20.0f);
        chevron.lineTo (x0 + 7.0f, t + 26.0f);
        chevron.lineTo (x0, t + 32.0f);
        g.setColour (textSecondary);
        g.strokePath (chevron, juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        const auto& track = items[(size_t) i];
        g.setColour (textPrimary);
        g.setFont (Theme::font (Theme::Text::emphasis));
        g.drawText (track.title, juce::Rectangle<float> (12.0f, t + 8.0f, a - b, 18.0f), juce::Justification::centredLeft, true);

        g.setColour (textSecondary);
        g.setFont (Theme::font (Theme::Text::caption));
        g.drawText (versionText (track.versionCount), juce::Rectangle<float> (12.0f, t + 26.0f, a - b, 18.0f),
                    juce::Justification::centredLeft, true);
    }

    if (note.isNotEmpty())
    {
        g.setColour (textSecondary);
        g.setFont (Theme::font (Theme::Text::caption));
        g.drawText (note, noteBounds().withTrimmedLeft (12), juce::Justification::centredLeft, true);
    }
}

juce::Rectangle<int> TrackPickerView::List::noteBounds() const
{
    return note.isEmpty() ? juce::Rectangle<int>() : juce::Rectangle<int> (0, rowHeight * (int) items.size(), getWidth(), noteHeight);
}

//==================================================================================================
TrackPickerView::TrackPickerView (VelmoraClient& c) : client (c)
{
    using namespace Theme::Colours;
    styleButton (back, surfaceSecondary, textPrimary);
    back.setIcon (IconButton::back);
    back.onClick = [this]
    {
        if (onBack)
            onBack();
    };
    addAndMakeVisible (back);

    styleButton (newTrack, surfaceSecondary, textPrimary);
    newTrack.setIcon (IconButton::add);
    newTrack.onClick = [this] { toggleNaming(); };
    addAndMakeVisible (newTrack);

    styleField (nameEditor, "Track name");
    restrictToName (nameEditor);
    nameEditor.onReturnKey = [this] { createTrack(); };
    nameEditor.onEscapeKey = [this] { setNaming (false); };
    addChildComponent (nameEditor);

    styleButton (create, accent, onAccent);
    create.onClick = [this] { createTrack(); };
    addChildComponent (create);

    Theme::style (projectName, Theme::Text::title, textPrimary, juce::Justification::centredLeft);
    Theme::style (artistName, Theme::Text::caption, textSecondary, juce::Justification::centredLeft);
    addAndMakeVisible (projectName);
    addAndMakeVisible (artistName);

    list = std::make_unique<List>();
    list->onChoose = [this] (int index)
    {
        // The row counts in the list shown, which is the project's: checked all the same.
        if (index < 0 || index >= (int) project.tracks.size())
            return;

        if (onTrackChosen)
            onTrackChosen (project, index, cover);
    };
    // The false leaves ownership with the unique_ptr; the viewport only shows the list.
    viewport.setViewedComponent (list.get(), false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (8);
    addAndMakeVisible (viewport);

    Theme::style (status, Theme::Text::secondary, textSecondary, juce::Justification::centred);
    addChildComponent (status);
    styleButton (retry, accent, onAccent);
    // Both arguments are this view's own members, passed by reference. load() therefore must not
    // clear summary or cover before it has copied them.
    retry.onClick = [this] { load (summary, cover); };
    addChildComponent (retry);
}

TrackPickerView::~TrackPickerView()
{
    // Detaches the list while it still exists, because the viewport does not own it.
    viewport.setViewedComponent (nullptr, false);
}

void TrackPickerView::load (const Model::ProjectSummary& newSummary, const juce::Image& newCover)
{
    // Closes a name field left open for the previous project, so its text cannot be committed to
    // the new one.
    setNaming (false);
    newTrack.setVisible (newSummary.role != "Creative");
    // An empty projectId tells createTrack that no track list has arrived and that the summary has
    // to stand in.
    project = {};
    summary = newSummary;
    cover = newCover;
    projectName.setText (summary.projectName, juce::dontSendNotification);
    artistName.setText (summary.artistName, juce::dontSendNotification);
    repaint();
    showStatus (loadingText, false);

    auto* data = new juce::DynamicObject();
    // The var takes shared ownership of the object, so the properties set through the raw pointer
    // below end up in the payload and nothing needs deleting.
    const juce::var payload (data);
    data->setProperty ("artistId", summary.artistId);
    data->setProperty ("projectId", summary.projectId);

    // The number tells apart two loads of the same project, where comparing ids alone would accept
    // the older reply.
    const auto thisLoad = ++loads;
    const auto sentProjectId = summary.projectId;
    juce::Component::SafePointer<TrackPickerView> safe (this);

    // Shared by both callbacks: the first fills it and the second moves it out. It belongs to
    // neither this view nor one callback, so it outlives the view if that closes early.
    auto received = std::make_shared<Model::Project>();

    client.call ("pluginListTracks", payload,
                 [received] (VelmoraApi::Result& result)
                 {
                     // On the network thread: however long the reply, only the records travel on.
                     if (result.error.isEmpty())
                         *received = Library::parseProjectWithTracks (result.json);

                     result.json = juce::var();
                 },
                 [safe, thisLoad, sentProjectId, received] (const VelmoraApi::Result& result)
                 {
                     // Gone, or another project (or the same one again) opened since.
                     if (auto* view = safe.getComponent();
                         view != nullptr && view->loads == thisLoad && view->summary.projectId == sentProjectId)
                         view->tracksReceived (result, std::move (*received));
                 });
}

void TrackPickerView::tracksReceived (const VelmoraApi::Result& result, Model::Project received)
{
    if (result.error.isNotEmpty())
    {
        // project stays empty here, so a new track can still be made from the summary while the
        // retry button shows.
        showStatus (result.error, true);
        return;
    }

    project = std::move (received);

    if (! project.tracks.empty())
    {
        status.setVisible (false);
        retry.setVisible (false);
        list->items = project.tracks;
        list->note = project.tracksLeftOut > 0 ? shownCountText ((int) project.tracks.size()) : juce::String();
        // Comes after items and note are set, since the list's height is worked out from both.
        layoutList();
        list->repaint();
        return;
    }

    showStatus (emptyText, false);

    if (summary.role == "Creative")
        return;

    // An empty project: the first track is most often named like the project.
    setNaming (true);
    nameEditor.setText (project.name, false);
    nameEditor.grabKeyboardFocus();
    nameEditor.selectAll();
}

void TrackPickerView::setNaming (bool open)
{
    naming = open;
    nameEditor.setVisible (open);
    create.setVisible (open);
    // The naming row takes its space from the viewport, so the whole layout is redone when it
    // opens or closes.
    resized();
}

void TrackPickerView::toggleNaming()
{
    const auto opening = ! naming;
    setNaming (opening);

    if (opening)
    {
        nameEditor.clear();
        nameEditor.grabKeyboardFocus();
        nameEditor.selectAll();
    }
}

void TrackPickerView::createTrack()
{
    const auto name = nameEditor.getText().trim();

    if (name.isEmpty() || ! onNewTrack)
        return;

    // Works on a copy, so that the fields filled in below do not make the view's own project look
    // loaded.
    auto p = project;

    // True while the list is loading or after it failed. The copy then has the project's identity
    // from the summary but no tracks.
    if (p.projectId.isEmpty())
    {
        p.projectId = summary.projectId;
        p.artistId = summary.artistId;
        p.name = summary.projectName;
        p.artistName = summary.artistName;
        p.coverUrl = summary.coverUrl;
    }

    setNaming (false);
    onNewTrack (p, name, cover);
}

void TrackPickerView::showStatus (const juce::String& text, bool showRetry)
{
    status.setText (text, juce::dontSendNotification);
    status.setVisible (true);
    retry.setVisible (showRetry);
    list->items.clear();
    list->note = {};
    // The rows are gone, so an old index must not highlight a row of the next list.
    list->hovered = -1;
    layoutList();
    list->repaint();
}

int TrackPickerView::listWidth()
{
    // The visible width already leaves out the scroll bar; the 6 adds a gap beside it. A viewport
    // 400 wide gives rows of 400 without a bar and 400 - 8 - 6 = 386 with one.
    const auto w = viewport.getMaximumVisibleWidth() - (viewport.getVerticalScrollBar().isVisible() ? 6 : 0);
    return juce::jmax (0, w);
}

void TrackPickerView::layoutListFor (int width)
{
    list->setBounds (list->getX(), list->getY(), width,
                     List::rowHeight * (int) list->items.size() + (list->note.isNotEmpty() ? List::noteHeight : 0));
}

void TrackPickerView::layoutList()
{
    const auto w = listWidth();
    layoutListFor (w);

    // Setting the height can show or hide the scroll bar, which changes the width on offer. The
    // row height does not depend on the width, so one more pass is enough.
    if (const auto again = listWidth(); again != w)
        layoutListFor (again);
}

void TrackPickerView::paint (juce::Graphics& g)
{
    if (cover.isValid())
    {
        drawImageClipped (g, cover, coverArea, 8.0f);
        return;
    }

    g.setGradientFill (Theme::coverGradient (summary.projectName, coverArea));
    g.fillRoundedRectangle (coverArea, 8.0f);
}

// Cuts the area from the top down, each piece limited to what is left. At 600 by 400 the project
// row runs from 44 to 100 and the viewport starts at 112, or at 158 with the naming row open.
void TrackPickerView::resized()
{
    auto area = getLocalBounds();
    const auto w = area.getWidth();

    auto header = area.removeFromTop (juce::jmin (area.getHeight(), 32));
    back.setBounds (header.removeFromLeft (juce::jmin (w, 116)));
    newTrack.setBounds (header.removeFromRight (juce::jmin (header.getWidth(), 130)));

    area.removeFromTop (juce::jmin (area.getHeight(), 12));
    auto projectRow = area.removeFromTop (juce::jmin (area.getHeight(), 56));
    coverArea = projectRow.removeFromLeft (juce::jmin (w, 56)).toFloat();
    projectRow.removeFromLeft (juce::jmin (projectRow.getWidth(), 12));
    // The 44 is the name line (26) and the artist line (18), centred together: 6 pixels down in a
    // full row of 56.
    const auto textTop = projectRow.getY() + (projectRow.getHeight() - 44) / 2;
    projectName.setBounds (projectRow.getX(), textTop, projectRow.getWidth(), 26);
    artistName.setBounds (projectRow.getX(), textTop + 26, projectRow.getWidth(), 18);

    area.removeFromTop (juce::jmin (area.getHeight(), 12));

    if (naming)
    {
        auto row = area.removeFromTop (juce::jmin (area.getHeight(), 36));
        create.setBounds (row.removeFromRight (juce::jmin (w, 100)));
        row.removeFromRight (juce::jmin (row.getWidth(), 8));
        nameEditor.setBounds (row);
        area.removeFromTop (juce::jmin (area.getHeight(), 10));
    }

    viewport.setBounds (area);
    layoutList();

    const auto m = juce::jmin (w, 420);
    // The 86 is the status (40), a gap of 12 and the button (34), centred over the viewport. With
    // the viewport at 112 and 288 high, the status starts at 213 and the button at 265.
    const auto statusTop = viewport.getY() + (viewport.getHeight() - 86) / 2;
    status.setBounds ((w - m) / 2, statusTop, m, 40);
    retry.setBounds (status.getX() + (m - 140) / 2, statusTop + 52, 140, 34);
}
