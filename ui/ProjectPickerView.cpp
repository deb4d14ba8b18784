/*
 * Shows the user's projects as a searchable grid of cover tiles and reports which one is clicked.
 * load asks the service for the list, listReceived stores it, applyFilter copies the matching
 * projects into the Grid, and loadCovers fetches their pictures afterwards. The Grid only draws
 * and hit-tests; its items, columns and tile size are set from outside, so each change of items is
 * followed by layoutGrid. Both classes share the covers map, which the Grid reads through a
 * pointer. While status is visible there is no list to show, and applyFilter does nothing.
 */
#include "ui/ProjectPickerView.h"
#include "ui/DrawImageClipped.h"
#include "ui/HoverTracking.h"
#include "ui/NewProjectView.h"
#include "ui/ShownCount.h"
#include "ui/Theme.h"
#include "cloud/Library.h"

namespace
{
constexpr int gap = 16;          // between columns and rows
constexpr int textHeight = 42;   // the two lines below a cover

constexpr const char* tipText =
    "Tip: create one project per album, EP or single, not playlists like \"my beats\". For a single, name the "
    "project like the track: its instrumental, extended and other versions will fit in later.";

} // namespace

//==================================================================================================
ProjectPickerView::Grid::Grid (const std::map<juce::String, juce::Image>& coverMap) : covers (&coverMap) {}

ProjectPickerView::Grid::~Grid() = default;

int ProjectPickerView::Grid::tileCount() const
{
    return (int) items.size() + (showNewTile ? 1 : 0);
}

// Tiles run left to right, then down. With 4 columns of 120, tile 5 is in column 1 of row 1, at x
// = 136 and y = 120 + 42 + 16 = 178. columns must be at least 1, which layoutGridFor ensures.
juce::Rectangle<int> ProjectPickerView::Grid::tileBounds (int tile) const
{
    return { (tile % columns) * (tileSize + gap), (tile / columns) * (tileSize + textHeight + gap), tileSize,
             tileSize + textHeight };
}

int ProjectPickerView::Grid::tileAt (juce::Point<int> position) const
{
    for (int tile = 0; tile < tileCount(); ++tile)
        if (tileBounds (tile).contains (position))
            return tile;

    // The gaps between tiles belong to none of them, so a click there does nothing.
    return -1;
}

juce::String ProjectPickerView::Grid::artistLine (const Model::ProjectSummary& project)
{
    return project.artistName + (project.role == "Creative" ? " - Collaborator" : "");
}

void ProjectPickerView::Grid::mouseMove (const juce::MouseEvent& event)
{
    trackHover (*this, hovered, tileAt (event.getPosition()));
}

void ProjectPickerView::Grid::mouseExit (const juce::MouseEvent&)
{
    trackHover (*this, hovered, -1);
}

void ProjectPickerView::Grid::mouseUp (const juce::MouseEvent& event)
{
    // The release position decides the tile, not where the button went down.
    const auto tile = tileAt (event.getPosition());

    if (tile < 0)
        return;

    if (showNewTile && tile == 0)
    {
        if (onNewTile)
            onNewTile();
        return;
    }

    // The "New project" tile takes number 0 and shifts the projects by one: tile 3 is items[2].
    const auto item = (size_t) (showNewTile ? tile - 1 : tile);

    if (onChoose)
        onChoose (items[item]);
}

void ProjectPickerView::Grid::paint (juce::Graphics& g)
{
    int tile = 0;

    // The increment makes the projects start at tile 1, in step with tileBounds and mouseUp;
    // without the new tile they start at 0.
    if (showNewTile)
        paintNewTile (g, tileBounds (tile++));

    for (auto& item : items)
    {
        paintProjectTile (g, tileBounds (tile), item, hovered == tile);
        ++tile;
    }

    if (note.isNotEmpty())
    {
        g.setColour (Theme::Colours::textSecondary);
        g.setFont (Theme::font (Theme::Text::caption));
        g.drawText (note, noteBounds(), juce::Justification::centredLeft, true);
    }
}

juce::Rectangle<int> ProjectPickerView::Grid::noteBounds() const
{
    return note.isEmpty() ? juce::Rectangle<int>() : getLocalBounds().removeFromBottom (noteHeight);
}

void ProjectPickerView::Grid::paintNewTile (juce::Graphics& g, juce::Rectangle<int> tile) const
{
    using namespace Theme::Colours;
    const auto square = tile.withHeight (tileSize).toFloat();
    const auto side = (float) juce::jmax (0, tileSize - 2);

    juce::Path outline, dashed;
    // Inset by 1 pixel, so the 1.5 pixel stroke, which reaches 0.75 beyond the path, stays inside
    // the square and isn't cut off at the grid's edge.
    outline.addRoundedRectangle (square.getX() + 1.0f, square.getY() + 1.0f, side, side, 8.0f);
    const float dashes[] = { 6.0f, 4.0f };
    juce::PathStrokeType (1.5f).createDashedStroke (dashed, outline, dashes, 2);
    g.setColour (hovered == 0 ? accent : separator);
    g.fillPath (dashed);

    g.setColour (accent);
    const auto centre = square.getCentre();
    g.fillRoundedRectangle (juce::Rectangle<float> (26.0f, 3.0f).withCentre (centre), 1.5f);
    g.fillRoundedRectangle (juce::Rectangle<float> (3.0f, 26.0f).withCentre (centre), 1.5f);

    g.setFont (Theme::font (Theme::Text::emphasis));
    g.drawText ("New project", tile.getX(), tile.getY() + tileSize + 6, tileSize, 18, juce::Justification::centredLeft, true);
}

void ProjectPickerView::Grid::paintProjectTile (juce::Graphics& g, juce::Rectangle<int> tile,
                                                const Model::ProjectSummary& project, bool isHovered) const
{
    using namespace Theme::Colours;
    const auto square = tile.withHeight (tileSize).toFloat();
    // find, unlike operator[], adds no entry, so painting never marks a cover as requested. A
    // missing entry and a null image both lead to the gradient, which thus also stands in while a
    // download runs.
    const auto cover = covers->find (project.coverUrl);

    if (cover != covers->end() && cover->second.isValid())
    {
        drawImageClipped (g, cover->second, square, 8.0f);
    }
    else
    {
        g.setGradientFill (Theme::coverGradient (project.projectName, square));
        g.fillRoundedRectangle (square, 8.0f);
    }

    if (isHovered)
    {
        g.setColour (accent);
        g.drawRoundedRectangle (square.reduced (1.0f), 8.0f, 2.0f);
    }

    g.setColour (textPrimary);
    g.setFont (Theme::font (Theme::Text::emphasis));
    g.drawText (project.projectName, tile.getX(), tile.getY() + tileSize + 6, tileSize, 18,
                juce::Justification::centredLeft, true);

    g.setColour (textSecondary);
    g.setFont (Theme::font (Theme::Text::caption));
    g.drawText (artistLine (project), tile.getX(),
                tile.getY() + tileSize + 24, tileSize, 16, juce::Justification::centredLeft, true);
}

//==================================================================================================
ProjectPickerView::ProjectPickerView (VelmoraClient& c) : client (c)
{
    // Goes through a member function object, which loadCovers tests before calling.
    downloadCover = [this] (const juce::String& url, std::function<void (const juce::Image&)> done)
    {
        client.downloadImage (url, std::move (done));
    };

    using namespace Theme::Colours;
    title.setText ("Choose a project", juce::dontSendNotification);
    Theme::style (title, Theme::Text::title, textPrimary, juce::Justification::centredLeft);
    addAndMakeVisible (title);

    tip.setText (tipText, juce::dontSendNotification);
    Theme::style (tip, Theme::Text::caption, textSecondary, juce::Justification::centredLeft);
    addAndMakeVisible (tip);

    styleField (search, "Search projects or artists");
    search.onTextChange = [this] { applyFilter(); };
    addAndMakeVisible (search);

    Theme::style (status, Theme::Text::secondary, textSecondary, juce::Justification::centred);
    addChildComponent (status);

    styleButton (retry, accent, onAccent);
    retry.onClick = [this] { load(); };
    addChildComponent (retry);

    // The Grid keeps a pointer to covers, so pictures that arrive later need only a repaint.
    grid = std::make_unique<Grid> (covers);
    grid->onNewTile = [this]
    {
        if (onNewProject)
            onNewProject (artists);
    };
    // project refers into the grid's items and is valid only until applyFilter or showStatus
    // clears them; copy it to keep it longer.
    grid->onChoose = [this] (const Model::ProjectSummary& project)
    {
        if (! onProjectChosen)
            return;

        // A cover that hasn't arrived is passed on as a null image.
        const auto cover = covers.find (project.coverUrl);
        onProjectChosen (project, cover != covers.end() ? cover->second : juce::Image());
    };

    viewport.setViewedComponent (grid.get(), false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (8);
    addAndMakeVisible (viewport);

    // The viewport was added after these two and would cover them; false raises them without
    // taking the keyboard focus.
    status.toFront (false);
    retry.toFront (false);
}

ProjectPickerView::~ProjectPickerView()
{
    // The viewport was told not to own the grid, so it has to let go of it before the members are
    // destroyed.
    viewport.setViewedComponent (nullptr, false);
}

void ProjectPickerView::load()
{
    showStatus ("Loading your projects...", false);
    const auto thisLoad = ++loads;
    juce::Component::SafePointer<ProjectPickerView> safe (this);
    // Carries the parsed records from the first callback to the second, which moves them out. Each
    // load makes its own, so overlapping loads don't write into the same list.
    auto list = std::make_shared<Library::ProjectList>();

    client.call ("pluginListProjects", juce::var (new juce::DynamicObject()),
                 [list] (VelmoraApi::Result& result)
                 {
                     // On the network thread: however long the reply, only the records travel on.
                     if (result.error.isEmpty())
                         *list = Library::parseProjectList (result.json);

                     result.json = juce::var();
                 },
                 [safe, thisLoad, list] (const VelmoraApi::Result& result)
                 {
                     // Gone, or loaded again since: a later list is on its way.
                     if (auto* view = safe.getComponent(); view != nullptr && view->loads == thisLoad)
                         view->listReceived (result, std::move (*list));
                 });
}

void ProjectPickerView::listReceived (const VelmoraApi::Result& result, Library::ProjectList list)
{
    if (result.error.isNotEmpty())
    {
        showStatus (result.error, true);
        return;
    }

    // A failed load returns before this point and leaves the stored projects and artists as they
    // were, though the grid has been emptied.
    projects = std::move (list.projects);
    artists = std::move (list.artists);
    projectsLeftOut = list.projectsLeftOut;
    // Has to come before applyFilter, which returns at once while the status is visible.
    status.setVisible (false);
    retry.setVisible (false);
    applyFilter();
    loadCovers();
}

void ProjectPickerView::loadCovers()
{
    for (auto& project : projects)
    {
        const auto url = project.coverUrl;

        if (url.isEmpty() || covers.count (url) > 0)
            continue;

        // The null entry marks the address as requested before the download starts. Projects that
        // share a cover cause one download, and a later load asks for none of them again, even
        // where no picture came back.
        covers[url] = juce::Image();

        if (! downloadCover)
            continue;

        juce::Component::SafePointer<ProjectPickerView> safe (this);
        // There is no check against loads here: pictures are stored by address, so one asked for
        // by an earlier load is still right for the current list.
        downloadCover (url, [safe, url] (const juce::Image& image)
        {
            if (auto* view = safe.getComponent())
            {
                view->covers[url] = image;
                view->grid->repaint();
            }
        });
    }
}

void ProjectPickerView::applyFilter()
{
    // While the loading text or an error shows, the grid stays empty: the search applies to the
    // list once it is there.
    if (status.isVisible())
        return;

    const auto query = search.getText().trim();
    // The new-project tile stays whatever the search says, so a query without matches still leaves
    // one tile.
    grid->showNewTile = true;
    grid->items.clear();

    for (auto& project : projects)
        if (query.isEmpty() || project.projectName.containsIgnoreCase (query) || project.artistName.containsIgnoreCase (query))
            grid->items.push_back (project);

    // Counts the whole loaded list, not the matches, so the note doesn't change while the user
    // types.
    grid->note = projectsLeftOut > 0 ? shownCountText ((int) projects.size()) : juce::String();

    layoutGrid();
    grid->repaint();
}

// Making the status visible is also what stops applyFilter from filling the grid. The hovered tile
// is reset because no tile remains.
void ProjectPickerView::showStatus (const juce::String& text, bool showRetry)
{
    status.setText (text, juce::dontSendNotification);
    status.setVisible (true);
    retry.setVisible (showRetry);
    grid->showNewTile = false;
    grid->items.clear();
    grid->note = {};
    grid->hovered = -1;
    layoutGrid();
    grid->repaint();
}

int ProjectPickerView::gridWidth()
{
    // When the scroll bar shows, the tiles also keep 6 pixels away from it.
    const auto w = viewport.getMaximumVisibleWidth() - (viewport.getVerticalScrollBar().isVisible() ? 6 : 0);
    return juce::jmax (0, w);
}

void ProjectPickerView::layoutGridFor (int w)
{
    // As many columns as fit with tiles at least 112 wide, and the rest of the width is shared
    // out: 600 gives 616 / 128 = 4 columns of (600 - 48) / 4 = 138. Below 112 a single column
    // takes the whole width.
    grid->columns = juce::jmax (1, (w + gap) / (112 + gap));
    grid->tileSize = (w - gap * (grid->columns - 1)) / grid->columns;
    // Rounds up: 9 tiles in 4 columns make (9 + 3) / 4 = 3 rows.
    const auto rows = (grid->tileCount() + grid->columns - 1) / grid->columns;
    const auto h = rows * (grid->tileSize + textHeight + gap);
    // Drops the gap after the last row, and gives 0 instead of a negative height when there are no
    // tiles.
    const auto tiles = h < gap + 1 ? 0 : h - gap;
    // Keeping the position preserves the scroll offset, which the viewport holds as the grid's
    // position.
    grid->setBounds (grid->getX(), grid->getY(), w, tiles + (grid->note.isNotEmpty() ? gap + Grid::noteHeight : 0));
}

void ProjectPickerView::layoutGrid()
{
    // Sizing the grid may show or hide the scroll bar, which changes the width once more.
    const auto w = gridWidth();
    layoutGridFor (w);

    // Done at most once more: if the narrower or wider grid flips the scroll bar back, the layout
    // stays as it is instead of alternating endlessly.
    if (const auto again = gridWidth(); again != w)
        layoutGridFor (again);
}

void ProjectPickerView::paint (juce::Graphics& g)
{
    g.setColour (Theme::Colours::surfaceSecondary);
    g.fillRoundedRectangle (tipArea, 8.0f);
}

void ProjectPickerView::resized()
{
    auto area = getLocalBounds();
    const auto w = area.getWidth();

    auto header = area.removeFromTop (juce::jmin (area.getHeight(), 32));
    search.setBounds (header.removeFromRight (juce::jmin (w, 240)));
    title.setBounds (header);

    area.removeFromTop (juce::jmin (area.getHeight(), 10));
    tipArea = area.removeFromTop (juce::jmin (area.getHeight(), 46)).toFloat();
    tip.setBounds (tipArea.reduced (12.0f, 4.0f).toNearestInt());

    area.removeFromTop (juce::jmin (area.getHeight(), 12));
    // The viewport needs its new size first, because layoutGrid takes the grid's width from it.
    viewport.setBounds (area);
    layoutGrid();

    const auto m = juce::jmin (w, 420);
    // 86 is the height of the text and the button together, 40 + 12 + 34, centred on the viewport:
    // with 386 pixels it starts 150 below the viewport's top.
    const auto statusTop = viewport.getY() + (viewport.getHeight() - 86) / 2;
    status.setBounds ((w - m) / 2, statusTop, m, 40);
    retry.setBounds (status.getX() + (m - 140) / 2, statusTop + 52, 140, 34);
}
