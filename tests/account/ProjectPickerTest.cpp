/*
 * Drives the project picker against a fake service and checks what its grid, status text, search
 * field and callbacks show or hand over. A test loads the view, pumps messages until the status
 * text hides or the retry button shows, then reads the grid directly or compares pixels of a
 * snapshot. The service's next answer can be swapped for a failure, a delay or a raw body, and
 * such a swap has to be in place before the load it is meant for. Replies and covers arrive as
 * messages, so nothing changes on screen until the test pumps.
 */
#include "AccountFixture.h"

#include "ui/ProjectPickerView.h"

namespace
{
// Holds one picker with four projects behind it and replaces its cover download by a counter, so
// no test but the one with a view of its own fetches a picture.
class ProjectPickerTest : public AccountTest
{
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        // Only Stella lists u1 among the people who may create projects. NOVA lists nobody, so it
        // has to be missing from the artists the view hands on, although u1 works on one of its
        // projects.
        cloud.addArtist ({ "a1", "Stella", "https://pictures.example/stella.png", { "u1" } });
        cloud.addArtist ({ "a2", "NOVA", "", {} });
        // The four cases a tile can be in: a cover of its own, two projects with the same cover
        // address, and no cover at all. The roles differ too, because the artist line depends on
        // more than the artist's name.
        cloud.addProject ({ "a1", "p1", "Supernova", cover1, { { "u1", "Owner" } } });
        cloud.addProject ({ "a2", "p2", "Midnight", shared, { { "u1", "Creative" } } });
        cloud.addProject ({ "a1", "p3", "Other", shared, { { "u1", "Member" } } });
        cloud.addProject ({ "a1", "p4", "Quiet", "", { { "u1", "Owner" } } });

        // Covers come back on the message thread like downloads do: red, green, or nothing.
        view.downloadCover = [this] (const juce::String& url, std::function<void (const juce::Image&)> done)
        {
            // Counted when asked for, not when delivered, so a repeated request shows even if its
            // picture never comes.
            ++downloads[url];
            auto image = url == cover1 ? picture (juce::Colours::red) : url == shared ? picture (juce::Colours::lime) : juce::Image();
            // The image and the callback are captured by value because the lambda runs after this
            // function has returned.
            juce::MessageManager::callAsync ([image, done] { done (image); });
        };
        view.setSize (712, 460);
    }

    // Loads and waits for success. After a failure the status text stays up, so this would run
    // into its time limit; tests of failures wait for the retry button instead. A failed assertion
    // here leaves only this helper, not the test that called it.
    void loadAndWait()
    {
        view.load();
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! view.status.isVisible(); }, 20000));
        TestSupport::pump (20);   // the covers
    }

    // Names in the grid's current items, which is the list after the search has filtered it. The
    // New project tile is not an item and never appears here.
    juce::StringArray shownNames() const
    {
        juce::StringArray names;
        for (auto& item : view.grid->items)
            names.add (item.projectName);
        return names;
    }

    static juce::String name (const Model::ProjectSummary& p) { return p.projectName; }

    const juce::String cover1 = "https://covers.example/1.png", shared = "https://covers.example/shared.png";
    ProjectPickerView view { client };
    std::map<juce::String, int> downloads;
};
} // namespace

TEST_F (ProjectPickerTest, ListsTheProjectsAfterTheNewProjectTileAndFetchesEachCoverOnce)
{
    // Called without waiting, because the checks below are about the moment before any reply has
    // been dispatched.
    view.load();
    EXPECT_TRUE (view.status.isVisible());
    EXPECT_EQ (view.status.getText(), "Loading your projects...");
    EXPECT_FALSE (view.retry.isVisible());
    EXPECT_EQ (view.grid->tileCount(), 0) << "no tiles while loading";
    // With no tiles there is nothing under the mouse, and the release has to return without
    // reaching for an item.
    view.grid->mouseUp (mouseAt (*view.grid, { 5, 5 }));

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! view.status.isVisible(); }, 20000));
    EXPECT_TRUE (view.grid->showNewTile);
    EXPECT_EQ (shownNames(), juce::StringArray ("Supernova", "Midnight", "Other", "Quiet")) << "in reply order";
    ASSERT_EQ (view.getArtists().size(), 1u) << "only the artists the user may create projects for";
    EXPECT_EQ (view.getArtists()[0].artistName, "Stella");
    EXPECT_EQ (view.getArtists()[0].pictureUrl, "https://pictures.example/stella.png");

    // Two projects share a cover: one download. Reloading fetches nothing again.
    TestSupport::pumpUntil ([&] { return view.getCovers().size() == 2 && view.getCovers().at (shared).isValid(); }, 5000);
    // The whole map is compared, so a request for Quiet's empty address would fail this as well:
    // it would add a third key.
    EXPECT_EQ (downloads, (std::map<juce::String, int> { { cover1, 1 }, { shared, 1 } }));
    loadAndWait();
    EXPECT_EQ (downloads, (std::map<juce::String, int> { { cover1, 1 }, { shared, 1 } }));

    struct Row { int item; const char* line; };
    // Only Midnight gets the suffix: u1 is Creative there and not in NOVA's own list. Other, where
    // u1 is a mere Member, belongs to Stella and shows the plain name.
    const Row lines[] = { { 0, "Stella" }, { 1, "NOVA - Collaborator" }, { 2, "Stella" }, { 3, "Stella" } };
    for (auto& row : lines)
        EXPECT_EQ (ProjectPickerView::Grid::artistLine (view.grid->items[(size_t) row.item]), row.line);

    // Tile 1 (Supernova) shows its cover, tile 4 (Quiet) its gradient, both shared covers green.
    auto image = snapshotInWindow (view, windowSizes()[1], windowSizes()[1].pickerArea(), "account/projects-covers");
    // A tile is higher than its cover, so it is cut to a square of tileSize first. The viewport's
    // and the picker's positions are then added to turn grid coordinates into pixels of the window
    // snapshot.
    auto centreOf = [&] (int tile) { return view.grid->tileBounds (tile).withHeight (view.grid->tileSize).getCentre()
                                            + view.viewport.getPosition() + windowSizes()[1].pickerArea().getPosition(); };
    EXPECT_EQ (image.getPixelAt (centreOf (1).x, centreOf (1).y), juce::Colours::red);
    EXPECT_EQ (image.getPixelAt (centreOf (2).x, centreOf (2).y), juce::Colours::lime);
    EXPECT_EQ (image.getPixelAt (centreOf (3).x, centreOf (3).y), juce::Colours::lime);
    // The gradient's exact colour is left open here. The two checks only rule out a neighbour's
    // cover and a tile that was not painted.
    const auto quiet = image.getPixelAt (centreOf (4).x, centreOf (4).y);
    EXPECT_NE (quiet, juce::Colours::red);
    EXPECT_NE (quiet, Theme::Colours::background);
}

TEST_F (ProjectPickerTest, TheSearchMatchesProjectOrArtistIgnoringCaseAndBlanks)
{
    loadAndWait();

    struct Row { const char* query; juce::StringArray shown; };
    // An empty query shows everything, blanks around a query are dropped, and "stella" finds three
    // projects by artist alone. A query without a match still leaves the New project tile.
    const Row rows[] = {
        { "", { "Supernova", "Midnight", "Other", "Quiet" } },
        { "nova", { "Supernova", "Midnight" } },      // a project and an artist (NOVA)
        { "  NOVA  ", { "Supernova", "Midnight" } },
        { "stella", { "Supernova", "Other", "Quiet" } },
        { "zzz", {} },
    };

    // Typing filters (the editor reports its change asynchronously).
    view.search.setText ("midnight", true);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return shownNames() == juce::StringArray ("Midnight"); }, 5000));

    for (auto& row : rows)
    {
        // Set without a notification and then reported by hand, so the filter runs at once and the
        // checks need no pumping.
        view.search.setText (row.query, false);
        view.search.onTextChange();
        EXPECT_EQ (shownNames(), row.shown) << row.query;
        EXPECT_TRUE (view.grid->showNewTile) << "the New project tile stays";
        EXPECT_EQ (view.grid->tileCount(), row.shown.size() + 1);
    }

    // The search survives a reload and applies to the new list.
    view.search.setText ("nova", false);
    // The field was changed silently just before, so the grid has not been filtered by "nova" yet.
    // The right names can only come from the load reading the field itself.
    loadAndWait();
    EXPECT_EQ (shownNames(), juce::StringArray ("Supernova", "Midnight"));
    view.search.setText ("zzz", false);
    view.search.onTextChange();
    snapshotInWindow (view, windowSizes()[1], windowSizes()[1].pickerArea(), "account/projects-nothing-found");
}

TEST_F (ProjectPickerTest, ColumnsAndTileSizeFollowTheWidth)
{
    loadAndWait();

    struct Row { int width, columns, tileSize; };
    // Tiles share the width left after gaps of 16, rounded down: at 400 three columns give (400 -
    // 2 * 16) / 3 = 122, at 712 five give (712 - 4 * 16) / 5 = 129. A sixth column at 712 would
    // make tiles of 105, which the view turns down.
    const Row rows[] = { { 300, 2, 142 }, { 100, 1, 100 }, { 400, 3, 122 }, { 672, 5, 121 }, { 712, 5, 129 }, { 1552, 12, 114 } };

    for (auto& row : rows)
    {
        // The great height keeps the scroll bar away, which would otherwise take part of the
        // width.
        view.setSize (row.width, 2000);
        EXPECT_EQ (view.grid->columns, row.columns) << row.width;
        EXPECT_EQ (view.grid->tileSize, row.tileSize) << row.width;
        EXPECT_EQ (view.grid->getWidth(), row.width);
    }

    // 3 columns, 4 projects and the New project tile: 2 rows.
    view.setSize (400, 2000);
    // A row takes the tile's 122, 42 for its text and a gap of 16; the last row has no gap below
    // it, so 2 * 180 - 16 = 344. Tile 4 is the second in the second row: x = 122 + 16 = 138, y =
    // 180.
    EXPECT_EQ (view.grid->getHeight(), 2 * (122 + 58) - 16);
    EXPECT_EQ (view.grid->tileBounds (4), juce::Rectangle<int> (138, 180, 122, 164));

    // Enough projects for a scroll bar: the grid is laid out for the width beside it, less 6.
    for (int i = 0; i < 30; ++i)
        cloud.addProject ({ "a1", "x" + juce::String (i), "Extra " + juce::String (i), "", { { "u1", "Owner" } } });
    // 34 projects and the New project tile make 7 rows of 5, far higher than the 360 pixels of the
    // viewport. The view learns of the added projects only with the next load.
    view.setSize (712, 460);
    loadAndWait();
    EXPECT_TRUE (view.viewport.getVerticalScrollBar().isVisible());
    // The bar takes 8 and the space beside it 6, which leaves 698. Five columns then give (698 -
    // 64) / 5 = 126, against 129 without the bar.
    EXPECT_EQ (view.grid->getWidth(), 712 - 8 - 6);
    EXPECT_EQ (view.grid->columns, 5);
    EXPECT_EQ (view.grid->tileSize, 126);
    snapshotInWindow (view, windowSizes()[1], windowSizes()[1].pickerArea(), "account/projects-scrolling");
}

TEST_F (ProjectPickerTest, AClickHandsOverTheTileUnderTheRelease)
{
    std::vector<std::pair<juce::String, bool>> chosen;   // project, with a cover
    // One entry for each call, holding the number of artists handed over.
    std::vector<size_t> newProject;
    view.onProjectChosen = [&] (const Model::ProjectSummary& p, const juce::Image& cover) { chosen.push_back ({ p.projectName, cover.isValid() }); };
    view.onNewProject = [&] (const std::vector<Model::ArtistSummary>& artists) { newProject.push_back (artists.size()); };
    loadAndWait();

    auto& grid = *view.grid;
    auto middle = [&] (int tile) { return grid.tileBounds (tile).getCentre(); };
    grid.mouseUp (mouseAt (grid, middle (0)));
    grid.mouseUp (mouseAt (grid, middle (1)));
    grid.mouseUp (mouseAt (grid, middle (4)));
    // The first position is the release, the second the press. Midnight, which is tile 2, is
    // therefore the one expected below.
    grid.mouseUp (mouseAt (grid, middle (2), middle (3)));   // pressed on one, released on another
    // Tiles are 129 wide here, so x = 137 falls into the gap of 16 before the second tile at 145.
    grid.mouseUp (mouseAt (grid, { grid.tileSize + 8, 10 }));   // between two tiles

    EXPECT_EQ (newProject, std::vector<size_t> { 1 });
    // In the order of the releases. Quiet has no cover address and comes with an invalid image;
    // the other two covers arrived while loadAndWait pumped.
    EXPECT_EQ (chosen, (std::vector<std::pair<juce::String, bool>> { { "Supernova", true }, { "Quiet", false }, { "Midnight", true } }));

    // Hovering outlines the tile and asks for the pointing hand.
    grid.mouseMove (mouseAt (grid, middle (1)));
    EXPECT_EQ (grid.hovered, 1);
    EXPECT_EQ (grid.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    snapshotInWindow (view, windowSizes()[1], windowSizes()[1].pickerArea(), "account/projects-hover");
    grid.mouseExit (mouseAt (grid, { -5, -5 }));
    EXPECT_EQ (grid.hovered, -1);
    EXPECT_EQ (grid.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
}

TEST_F (ProjectPickerTest, AFailedListShowsItsErrorAndTryAgain)
{
    cloud.inject ("pluginListProjects", FakeCloud::Fault::reply (503, "Velmora is busy"));
    view.load();
    // Waits for the button, as the status text stays visible and now carries the service's
    // message.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return view.retry.isVisible(); }, 20000));
    EXPECT_EQ (view.status.getText(), "Velmora is busy");
    EXPECT_EQ (view.grid->tileCount(), 0);
    snapshotInWindow (view, windowSizes()[0], windowSizes()[0].pickerArea(), "account/projects-failed-min");

    // The injected answer was used up by the first load, so this one gets the normal list.
    view.retry.triggerClick();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! view.status.isVisible(); }, 20000));
    EXPECT_FALSE (view.retry.isVisible());
    EXPECT_EQ (view.grid->tileCount(), 5);

    // A reply without lists: the New project tile alone, no artists.
    cloud.inject ("pluginListProjects", FakeCloud::Fault::rawReply (200, R"({"result":{"projects":{"not":"a list"}}})"));
    // "projects" is an object instead of a list and "artists" is absent. Both count as empty
    // rather than as an error, and the four projects from before have to go.
    loadAndWait();
    EXPECT_EQ (view.grid->tileCount(), 1);
    EXPECT_TRUE (view.getArtists().empty());
}

TEST_F (ProjectPickerTest, OnlyTheLatestListCounts)
{
    // The first load's answer (a failure) comes back after the second load's list.
    cloud.inject ("pluginListProjects", FakeCloud::Fault::reply (500, "stale failure").after (400));
    view.load();
    // The first request must have reached the service before the second load starts, or the
    // delayed failure could be given to the wrong one.
    ASSERT_TRUE (waitForRequests ("pluginListProjects", 1));
    view.load();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! view.status.isVisible(); }, 20000));
    // Lets the late failure arrive. Without this the checks below would pass simply because it had
    // not come yet.
    drain();
    EXPECT_EQ (cloud.requestsTo ("pluginListProjects")[0].status, 500);
    EXPECT_FALSE (view.status.isVisible());
    EXPECT_FALSE (view.retry.isVisible());
    EXPECT_EQ (view.grid->tileCount(), 5);

    // A list that arrives after the picker is gone is dropped.
    cloud.inject ("pluginListProjects", FakeCloud::Fault::delay (300));
    auto gone = std::make_unique<ProjectPickerView> (client);
    gone->setSize (712, 460);
    gone->load();
    // Two loads came before, so the third request is this view's. The view is destroyed only once
    // its request is on the way.
    ASSERT_TRUE (waitForRequests ("pluginListProjects", 3));
    gone.reset();
    // Nothing is checked afterwards: the late reply has to find the view gone and do nothing.
    drain();
}

TEST_F (ProjectPickerTest, ACoverThatCannotBeFetchedKeepsItsGradientAndIsNotAskedForAgain)
{
    // Through the cloud client's own download: nothing answers at this address.
    ProjectPickerView real (client);
    std::map<juce::String, int> asked;
    // The view's own download is copied out first, so that the wrapper below can count and still
    // pass each request on to it.
    auto download = real.downloadCover;
    real.downloadCover = [&asked, download] (const juce::String& url, std::function<void (const juce::Image&)> done)
    {
        ++asked[url];
        download (url, std::move (done));
    };
    cloud.addProject ({ "a1", "p5", "Broken", "https://127.0.0.1:1/cover.png", { { "u1", "Owner" } } });
    real.setSize (712, 460);

    for (int load = 0; load < 2; ++load)
    {
        real.load();
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! real.status.isVisible(); }, 20000));
        // The failed download has to be back before the next load; otherwise the second round
        // would only show that a pending cover isn't asked for twice.
        drain();
    }

    EXPECT_EQ (asked["https://127.0.0.1:1/cover.png"], 1);
    // The failure stays in the map as an invalid image, which tells an address that failed from
    // one never asked for.
    ASSERT_EQ (real.getCovers().count ("https://127.0.0.1:1/cover.png"), 1u);
    EXPECT_FALSE (real.getCovers().at ("https://127.0.0.1:1/cover.png").isValid());
    auto image = Snapshot::capture (real);
    // Broken is the fifth project, so tile 5 starts the second row. Two rows are 2 * (129 + 58) -
    // 16 = 358 high and fit the viewport's 360, so the tile is in view without scrolling.
    const auto centre = real.grid->tileBounds (5).withHeight (real.grid->tileSize).getCentre() + real.viewport.getPosition();
    const auto gradient = Theme::coverGradient ("Broken", real.grid->tileBounds (5).withHeight (real.grid->tileSize).toFloat());
    EXPECT_TRUE (Snapshot::near (image.getPixelAt (centre.x, centre.y), gradient.getColourAtPosition (0.5), 12));
}

TEST_F (ProjectPickerTest, HeaderTipAndListSitWhereTheyShould)
{
    using R = juce::Rectangle<int>;
    view.setSize (712, 460);
    // The search field takes 240 on the right and the title the other 472.
    EXPECT_EQ (view.title.getBounds(), R (0, 0, 472, 32));
    EXPECT_EQ (view.search.getBounds(), R (472, 0, 240, 32));
    EXPECT_EQ (view.getTipArea().toNearestInt(), R (0, 42, 712, 46));
    EXPECT_EQ (view.tip.getBounds(), R (12, 46, 688, 38));
    EXPECT_EQ (view.viewport.getBounds(), R (0, 100, 712, 360));
    // Text and button are centred as one block of 40 + 12 + 34 = 86 in the list's area: 100 + (360
    // - 86) / 2 = 237, and the button follows at 237 + 40 + 12 = 289.
    EXPECT_EQ (view.status.getBounds(), R (146, 237, 420, 40));
    EXPECT_EQ (view.retry.getBounds(), R (286, 289, 140, 34));

    view.setSize (200, 300);
    // At 200 the row is narrower than the field's usual 240, so the field takes all of it and the
    // title gets nothing.
    EXPECT_EQ (view.search.getBounds(), R (0, 0, 200, 32)) << "the search field keeps the row";
    EXPECT_EQ (view.title.getWidth(), 0);
    EXPECT_EQ (view.status.getBounds(), R (0, 100 + (200 - 86) / 2, 200, 40));

    for (auto& size : windowSizes())
    {
        loadAndWait();
        snapshotInWindow (view, size, size.pickerArea(), juce::String ("account/projects-") + size.name);
    }
}

TEST_F (ProjectPickerTest, TypingWhileAStatusShowsPutsNoTilesUnderItAndFiltersTheListOnceItIsThere)
{
    // Both callbacks count into the same number, as neither may be called in this test until the
    // list is there.
    int chosen = 0;
    view.onProjectChosen = [&] (const Model::ProjectSummary&, const juce::Image&) { ++chosen; };
    view.onNewProject = [&] (const std::vector<Model::ArtistSummary>&) { ++chosen; };

    // Typed while "Loading your projects..." shows: nothing under it; the list comes filtered.
    cloud.inject ("pluginListProjects", FakeCloud::Fault::delay (300));
    view.load();
    view.search.setText ("nova");
    TestSupport::pump (20);   // the text editor tells its change as a message
    EXPECT_TRUE (view.status.isVisible());
    EXPECT_EQ (view.grid->tileCount(), 0) << "tiles under the loading text";
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! view.status.isVisible(); }, 20000));
    EXPECT_EQ (shownNames(), juce::StringArray ("Supernova", "Midnight"));
    EXPECT_EQ (view.grid->tileCount(), 3);

    // Typed under an error: the grid stays empty and nothing under it can be clicked.
    cloud.inject ("pluginListProjects", FakeCloud::Fault::reply (503, "Velmora is busy"));
    view.load();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return view.retry.isVisible(); }, 20000));
    // Each of these queries matches something in the list loaded before, so a filter that still
    // ran on the old list would bring tiles back.
    for (auto* typed : { "", "Quiet", "o" })
    {
        view.search.setText (typed);
        TestSupport::pump (20);
        EXPECT_EQ (view.grid->tileCount(), 0) << typed;
        EXPECT_FALSE (view.grid->showNewTile) << typed;
        // The two points are where the New project tile and the first project would be at this
        // width, the second tile starting at x = 145.
        view.grid->mouseUp (mouseAt (*view.grid, { 5, 5 }));
        view.grid->mouseUp (mouseAt (*view.grid, { 150, 5 }));
    }
    EXPECT_EQ (chosen, 0);
    snapshotInWindow (view, windowSizes()[1], windowSizes()[1].pickerArea(), "account/projects-failed-while-typing");

    // "Try again" brings the list, filtered by what was typed meanwhile.
    view.retry.triggerClick();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! view.status.isVisible(); }, 20000));
    // The last text typed was "o". It is in Supernova and Other, and Midnight comes in through its
    // artist NOVA; Quiet by Stella has none.
    EXPECT_EQ (shownNames(), juce::StringArray ("Supernova", "Midnight", "Other"));
}

// A reply that lists more projects and artists than a list keeps: the first thousand of each, and
// a line under the last tiles that says so (also while a search narrows the tiles).
TEST_F (ProjectPickerTest, ALongListShowsTheFirstThousandWithACountUnderTheTiles)
{
    constexpr int total = Library::maxListed + 5;
    juce::MemoryOutputStream body;
    body << R"({"result": {"projects": [)";
    // The comma goes before each entry but the first, which keeps the JSON valid without a special
    // case for the last one.
    for (int i = 0; i < total; ++i)
        body << (i == 0 ? "" : ",") << R"({"artistId": "a1", "artistName": "Stella", "projectId": "p)" << i
             << R"(", "projectName": "Album )" << i << R"(", "cover": "", "role": "Owner"})";
    body << R"(], "artists": [)";
    for (int i = 0; i < total; ++i)
        body << (i == 0 ? "" : ",") << R"({"artistId": "a)" << i << R"(", "artistName": "Artist", "picture": ""})";
    body << "]}}";
    cloud.inject ("pluginListProjects", FakeCloud::Fault::rawReply (200, body.toString()));
    loadAndWait();

    ASSERT_EQ ((int) view.getProjects().size(), Library::maxListed);
    EXPECT_EQ ((int) view.getArtists().size(), Library::maxListed);
    EXPECT_EQ (view.grid->tileCount(), Library::maxListed + 1);
    EXPECT_EQ (view.grid->note, "Showing the first 1000");
    // The last tile is in the last row, so its bottom edge is where the note's position is
    // measured from.
    const auto lastTile = view.grid->tileBounds (view.grid->tileCount() - 1);
    const auto note = view.grid->noteBounds();
    EXPECT_EQ (note, juce::Rectangle<int> (0, lastTile.getBottom() + 16, view.grid->getWidth(), ProjectPickerView::Grid::noteHeight));
    EXPECT_EQ (note.getBottom(), view.grid->getHeight());
    // The note is inside the grid but belongs to no tile, so a click on it chooses nothing.
    EXPECT_EQ (view.grid->tileAt (note.getCentre()), -1);

    std::vector<Model::ArtistSummary> handed;
    view.onNewProject = [&handed] (const std::vector<Model::ArtistSummary>& a) { handed = a; };
    view.grid->mouseUp (mouseAt (*view.grid, { 5, 5 }));
    EXPECT_EQ ((int) handed.size(), Library::maxListed);

    // Further down than the grid can scroll; the viewport stops at its end, where the note is.
    view.viewport.setViewPosition (0, view.grid->getHeight());
    snapshotInWindow (view, windowSizes()[1], windowSizes()[1].pickerArea(), "account/projects-cut");

    view.search.setText ("Album 99", false);
    view.search.onTextChange();
    // The search runs over Album 0 to Album 999: one exact match and ten longer ones, plus the New
    // project tile. The note stays because it speaks of the list, not of the matches.
    EXPECT_EQ (view.grid->tileCount(), 1 + 11) << "Album 99 and 990 to 999";
    EXPECT_EQ (view.grid->note, "Showing the first 1000");

    // The usual short list says nothing.
    view.search.setText ({}, false);
    loadAndWait();
    EXPECT_EQ (view.getProjects().size(), 4u);
    EXPECT_TRUE (view.grid->note.isEmpty());
    EXPECT_TRUE (view.grid->noteBounds().isEmpty());
}
