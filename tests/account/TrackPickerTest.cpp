/*
 * Runs the track picker against a fake cloud service: load takes a project summary, shows its
 * header at once and requests the track list, and the reply turns into rows, an empty state or an
 * error. A clicked row or a typed name leaves the view through a callback, and the fixture records
 * these. Replies arrive through the message loop, so the tests pump it before looking at the
 * result. Later tests deal with replies that fail, come too late or are very large.
 */
#include "AccountFixture.h"

#include "cloud/Library.h"
#include "ui/TrackPickerView.h"

namespace
{
// Seeds four projects for the combinations the tests need: p1 is owned and has three tracks, p2 is
// owned and empty, p3 belongs to a Creative and has one track, p4 belongs to a Creative and is
// empty.
class TrackPickerTest : public AccountTest
{
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        cloud.addArtist ({ "a1", "Stella", "", { "u1" } });
        cloud.addProject ({ "a1", "p1", "Supernova", "https://covers.example/1.png", { { "u1", "Owner" } } });
        cloud.addTrack ("p1", "t1", "Supernova", 3);
        cloud.addTrack ("p1", "t2", "Supernova (Radio Edit)", 1);
        cloud.addTrack ("p1", "t3", "Interlude", 0);
        cloud.addProject ({ "a1", "p2", "Empty Single", "", { { "u1", "Owner" } } });
        cloud.addProject ({ "a1", "p3", "Their Album", "", { { "u1", "Creative" } } });
        cloud.addProject ({ "a1", "p4", "Their Single", "", { { "u1", "Creative" } } });
        cloud.addTrack ("p3", "t4", "Their Song", 2);

        view.setSize (712, 460);
        view.onTrackChosen = [this] (const Model::Project& p, int index, const juce::Image& cover)
        {
            chosen.push_back ({ p, index, cover });
        };
        view.onNewTrack = [this] (const Model::Project& p, const juce::String& title, const juce::Image& cover)
        {
            newTracks.push_back ({ p, title, cover });
        };
    }

    // Stands in for the entry of a project list. The name and role are the caller's and are not
    // looked up in the fake cloud, so a test for a Creative has to pass that role itself.
    static Model::ProjectSummary summaryOf (const juce::String& projectId, const juce::String& name,
                                            const juce::String& role = "Owner")
    {
        return { "a1", "Stella", projectId, name, projectId == "p1" ? "https://covers.example/1.png" : "", role };
    }

    // Waits for a request newer than those already made, and for that newest one to be answered; a
    // status of -1 means no answer yet. Older requests still held back do not matter. A timeout
    // ends just this helper, and the calling test goes on.
    void loadAndWait (const Model::ProjectSummary& summary, const juce::Image& cover = {})
    {
        const auto before = cloud.requestsTo ("pluginListTracks").size();
        view.load (summary, cover);
        ASSERT_TRUE (TestSupport::pumpUntil ([&] {
            auto requests = cloud.requestsTo ("pluginListTracks");
            return requests.size() > before && requests.back().status != -1;
        }, 20000));
        // An answered request is not yet a filled list: the view still has to handle the reply on
        // the message thread.
        drain();
    }

    juce::StringArray rowTitles() const
    {
        juce::StringArray titles;
        for (auto& t : view.list->items)
            titles.add (t.title);
        return titles;
    }

    struct Chosen { Model::Project project; int index; juce::Image cover; };
    struct NewTrack { Model::Project project; juce::String title; juce::Image cover; };
    TrackPickerView view { client };
    std::vector<Chosen> chosen;
    std::vector<NewTrack> newTracks;
};
} // namespace

TEST_F (TrackPickerTest, VersionLinesNameTheNextBounce)
{
    struct Row { int count; const char* text; };
    // The last row is the largest int. The next version, 2147483648, no longer fits in an int, so
    // the addition has to be done in a wider type.
    const Row rows[] = { { 0, "No versions yet. Your bounce will be v1" }, { 1, "1 version. Next bounce: v2" },
                         { 3, "3 versions. Next bounce: v4" }, { 12, "12 versions. Next bounce: v13" },
                         { 2147483647, "2147483647 versions. Next bounce: v2147483648" } };

    for (auto& row : rows)
        EXPECT_EQ (TrackPickerView::List::versionText (row.count), row.text);
}

TEST_F (TrackPickerTest, ListsTheProjectsTracksAndHandsOverTheRowClicked)
{
    const auto cover = picture (juce::Colours::red);
    // Does not use loadAndWait, because the loading state can be seen just as long as the message
    // loop has not delivered the reply.
    view.load (summaryOf ("p1", "Supernova"), cover);
    EXPECT_EQ (view.projectName.getText(), "Supernova");
    EXPECT_EQ (view.artistName.getText(), "Stella");
    EXPECT_EQ (view.status.getText(), TrackPickerView::loadingText);
    EXPECT_TRUE (view.status.isVisible());
    EXPECT_TRUE (view.list->items.empty());
    EXPECT_TRUE (view.newTrack.isVisible());
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! view.status.isVisible(); }, 20000));

    auto requests = cloud.requestsTo ("pluginListTracks");
    ASSERT_EQ (requests.size(), 1u);
    // Compares the full list of keys, so an extra field in the request fails the test as well.
    EXPECT_EQ (dataKeysOf (requests[0]), juce::StringArray ("artistId", "projectId"));
    EXPECT_EQ (rowTitles(), juce::StringArray ("Supernova", "Supernova (Radio Edit)", "Interlude"));
    EXPECT_EQ (view.list->items[0].versionCount, 3);
    EXPECT_EQ (view.list->items[0].trackId, "t1");
    EXPECT_EQ (view.list->getHeight(), 3 * 52);
    EXPECT_EQ (view.list->getWidth(), 712);

    auto& list = *view.list;
    // Rows are 52 high, so y 82 falls in row 1. The next click, at y 166, lies below the end of
    // the third row at 156 and must report nothing.
    list.mouseUp (mouseAt (list, { 100, 52 + 30 }));
    list.mouseUp (mouseAt (list, { 100, 3 * 52 + 10 }));   // below the last row
    ASSERT_EQ (chosen.size(), 1u);
    EXPECT_EQ (chosen[0].index, 1);
    EXPECT_EQ (chosen[0].project.projectId, "p1");
    EXPECT_EQ (chosen[0].project.tracks.size(), 3u);
    EXPECT_EQ (chosen[0].project.role, "Owner");
    EXPECT_TRUE (chosen[0].cover.isValid()) << "the cover handed to load goes on";

    // The cover, and the hovered row without the separators above and below it.
    list.mouseMove (mouseAt (list, { 100, 52 + 10 }));
    EXPECT_EQ (list.hovered, 1);
    auto image = snapshotInWindow (view, windowSizes()[1], windowSizes()[1].pickerArea(), "account/tracks-hover");
    const auto origin = windowSizes()[1].pickerArea().getPosition();
    const auto coverCentre = view.getCoverArea().getCentre().toInt() + origin;
    EXPECT_EQ (image.getPixelAt (coverCentre.x, coverCentre.y), juce::Colours::red);
    // The list is not scrolled, so its top in the window picture is the picker's origin plus the
    // viewport's position.
    const auto listTop = origin + view.viewport.getPosition();
    EXPECT_EQ (image.getPixelAt (listTop.x + 300, listTop.y + 52 + 1), Theme::Colours::surfaceSecondary) << "row 1 filled";
    // y 104 is the first line of row 2, where its separator would be drawn if row 1 above were not
    // hovered.
    EXPECT_EQ (image.getPixelAt (listTop.x + 300, listTop.y + 2 * 52), Theme::Colours::background) << "no line under it";
    list.mouseMove (mouseAt (list, { 100, 2 * 52 + 10 }));
    // Captures the list alone, so the coordinates are its own. With the hover on row 2, the line
    // at y 52 on top of row 1 is back.
    image = Snapshot::capture (list);
    EXPECT_EQ (image.getPixelAt (300, 52), Theme::Colours::fill) << "the separator of row 1";
    list.mouseExit (mouseAt (list, { -1, -1 }));
    EXPECT_EQ (list.hovered, -1);
}

TEST_F (TrackPickerTest, AnEmptyProjectOffersANewTrackNamedLikeTheProject)
{
    loadAndWait (summaryOf ("p2", "Empty Single"));
    EXPECT_EQ (view.status.getText(), TrackPickerView::emptyText);
    EXPECT_TRUE (view.status.isVisible());
    EXPECT_FALSE (view.retry.isVisible());
    ASSERT_TRUE (view.isNaming());
    EXPECT_TRUE (view.nameEditor.isVisible());
    EXPECT_TRUE (view.create.isVisible());
    EXPECT_EQ (view.nameEditor.getText(), "Empty Single");
    // "Empty Single" has 12 characters. With all of them selected, typing replaces the proposed
    // name, and Return accepts it as it stands.
    EXPECT_EQ (view.nameEditor.getHighlightedRegion(), juce::Range<int> (0, 12)) << "all selected";
    snapshotInWindow (view, windowSizes()[1], windowSizes()[1].pickerArea(), "account/tracks-empty-project");

    view.nameEditor.onReturnKey();
    ASSERT_EQ (newTracks.size(), 1u);
    EXPECT_EQ (newTracks[0].title, "Empty Single");
    EXPECT_EQ (newTracks[0].project.projectId, "p2");
    EXPECT_EQ (newTracks[0].project.name, "Empty Single");
    EXPECT_TRUE (newTracks[0].project.tracks.empty());
    EXPECT_FALSE (view.isNaming());
    EXPECT_TRUE (cloud.tracks ("p2").empty()) << "nothing is created in the service here";
}

TEST_F (TrackPickerTest, CreativesGetNoNewTracks)
{
    loadAndWait (summaryOf ("p3", "Their Album", "Creative"));
    EXPECT_FALSE (view.newTrack.isVisible());
    EXPECT_EQ (rowTitles(), juce::StringArray ("Their Song"));

    // Loads into the same view again, so the row of the project before has to give way to the
    // empty state.
    loadAndWait (summaryOf ("p4", "Their Single", "Creative"));
    EXPECT_EQ (view.status.getText(), TrackPickerView::emptyText);
    EXPECT_FALSE (view.isNaming()) << "no naming row for a Creative";
    EXPECT_FALSE (view.nameEditor.isVisible());
    snapshotInWindow (view, windowSizes()[0], windowSizes()[0].pickerArea(), "account/tracks-creative-empty-min");
}

TEST_F (TrackPickerTest, NewTrackOpensAnEmptyRowAndNamesAreTrimmed)
{
    loadAndWait (summaryOf ("p1", "Supernova"));
    view.newTrack.triggerClick();
    // triggerClick posts the click instead of running it, so the row opens once messages are
    // pumped. Calling onClick directly, as further down, acts at once.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return view.isNaming(); }, 5000));
    EXPECT_TRUE (view.nameEditor.isEmpty());

    struct Row { const char* typed; int handedOver; };
    // handedOver is the running total, not the number for each row. The two blank names must also
    // leave the naming row open, or the third could not be handed over.
    const Row rows[] = { { "", 0 }, { "   ", 0 }, { "  Supernova  ", 1 } };   // an existing title is no obstacle

    for (auto& row : rows)
    {
        view.nameEditor.setText (row.typed);
        view.create.triggerClick();
        TestSupport::pump (20);
        EXPECT_EQ ((int) newTracks.size(), row.handedOver) << row.typed;
    }

    EXPECT_EQ (newTracks[0].title, "Supernova");
    EXPECT_EQ (newTracks[0].project.tracks.size(), 3u) << "the project as listed";
    EXPECT_FALSE (view.isNaming());

    // Clicking twice closes the row again; opening it clears what was typed; Escape closes it.
    view.newTrack.onClick();
    view.nameEditor.setText ("draft");
    view.newTrack.onClick();
    EXPECT_FALSE (view.isNaming());
    view.newTrack.onClick();
    EXPECT_TRUE (view.nameEditor.isEmpty());
    view.nameEditor.onEscapeKey();
    EXPECT_FALSE (view.isNaming());
    EXPECT_FALSE (view.nameEditor.isVisible());
}

TEST_F (TrackPickerTest, AFailedListOffersTryAgainAndANewTrackStillWorks)
{
    // Answers one request with the error; the retry below then gets the real list.
    cloud.inject ("pluginListTracks", FakeCloud::Fault::reply (404, "Project \"p1\" not found."));
    loadAndWait (summaryOf ("p1", "Supernova"));
    EXPECT_EQ (view.status.getText(), "Project \"p1\" not found.");
    EXPECT_TRUE (view.retry.isVisible());
    EXPECT_TRUE (view.list->items.empty());
    snapshotInWindow (view, windowSizes()[1], windowSizes()[1].pickerArea(), "account/tracks-failed");

    // A new track after a failed load: the project comes from the summary.
    view.newTrack.onClick();
    view.nameEditor.setText ("Fresh");
    view.createTrack();
    ASSERT_EQ (newTracks.size(), 1u);
    // No list has arrived, so the ids, names and cover address must come from the summary, and the
    // tracks stay empty.
    const auto& p = newTracks[0].project;
    EXPECT_EQ (p.projectId, "p1");
    EXPECT_EQ (p.artistId, "a1");
    EXPECT_EQ (p.name, "Supernova");
    EXPECT_EQ (p.artistName, "Stella");
    EXPECT_EQ (p.coverUrl, "https://covers.example/1.png");
    EXPECT_TRUE (p.tracks.empty());

    view.retry.triggerClick();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return rowTitles().size() == 3; }, 20000));
    EXPECT_FALSE (view.retry.isVisible());
    // One failed request and one retry: a single click on the button must not send more.
    EXPECT_EQ (cloud.requestsTo ("pluginListTracks").size(), 2u);
}

TEST_F (TrackPickerTest, OnlyTheListOfTheProjectLastOpenedCounts)
{
    // Project A's list comes back after the user went back and opened project B.
    cloud.inject ("pluginListTracks", FakeCloud::Fault::delay (400));
    view.load (summaryOf ("p1", "Supernova"), {});
    // The delay has to hit the request of p1, so that one must have reached the service before p3
    // is opened.
    ASSERT_TRUE (waitForRequests ("pluginListTracks", 1));
    loadAndWait (summaryOf ("p3", "Their Album"));
    drain();
    // Proves that the delayed reply was really sent. Without this the checks below could pass just
    // because it had not come yet.
    EXPECT_EQ (cloud.requestsTo ("pluginListTracks")[0].status, 200);
    EXPECT_EQ (view.getProject().projectId, "p3");
    EXPECT_EQ (rowTitles(), juce::StringArray ("Their Song"));

    // The same project opened again: the first opening's failure, arriving late, is dropped too.
    cloud.inject ("pluginListTracks", FakeCloud::Fault::reply (500, "stale").after (400));
    view.load (summaryOf ("p1", "Supernova"), {});
    // The third request of this test, after p1 and p3 above. It must take the injected failure
    // before the same project is opened again.
    ASSERT_TRUE (waitForRequests ("pluginListTracks", 3));
    loadAndWait (summaryOf ("p1", "Supernova"));
    drain();
    // Both openings carry the same project id, so comparing ids cannot tell them apart: the view
    // has to distinguish one load from the next. Otherwise the late failure would replace the good
    // list.
    EXPECT_FALSE (view.retry.isVisible());
    EXPECT_EQ (rowTitles().size(), 3);
}

TEST_F (TrackPickerTest, HeaderProjectRowAndNamingRowSitWhereTheyShould)
{
    using R = juce::Rectangle<int>;
    loadAndWait (summaryOf ("p1", "Supernova"));
    // The header is 32 high, and gaps of 12 follow it and the 56 high project row: 32 + 12 = 44,
    // and 44 + 56 + 12 = 112 for the list. The two names, 26 + 18 = 44 high, are centred beside
    // the cover from y 50.
    EXPECT_EQ (view.back.getBounds(), R (0, 0, 116, 32));
    EXPECT_EQ (view.newTrack.getBounds(), R (582, 0, 130, 32));
    EXPECT_EQ (view.getCoverArea().toNearestInt(), R (0, 44, 56, 56));
    EXPECT_EQ (view.projectName.getBounds(), R (68, 50, 644, 26));
    EXPECT_EQ (view.artistName.getBounds(), R (68, 76, 644, 18));
    EXPECT_EQ (view.viewport.getBounds(), R (0, 112, 712, 348));
    // The text starts a block 86 high centred in the viewport: 112 + 131 = 243. Its width of 420
    // is centred in 712, which gives 146.
    EXPECT_EQ (view.status.getBounds(), R (146, 112 + (348 - 86) / 2, 420, 40));

    view.newTrack.onClick();
    EXPECT_EQ (view.create.getBounds(), R (612, 112, 100, 36));
    EXPECT_EQ (view.nameEditor.getBounds(), R (0, 112, 604, 36));
    // The naming row takes 36 and a gap of 10 from the list: 112 + 46 = 158, and 460 - 158 = 302.
    EXPECT_EQ (view.viewport.getBounds(), R (0, 158, 712, 302));

    // Many tracks: a scroll bar, and rows laid out beside it.
    for (int i = 0; i < 12; ++i)
        cloud.addTrack ("p1", "x" + juce::String (i), "Take " + juce::String (i), i);
    view.newTrack.onClick();
    loadAndWait (summaryOf ("p1", "Supernova"));
    EXPECT_TRUE (view.viewport.getVerticalScrollBar().isVisible());
    EXPECT_EQ (view.list->getWidth(), 712 - 8 - 6);

    for (auto& size : windowSizes())
        snapshotInWindow (view, size, size.pickerArea(), juce::String ("account/tracks-") + size.name);
}

// A project whose reply lists a million tracks (under the reply's 16 MB limit): the list keeps the
// first thousand and says so under its last row, and the reply is read on the network thread: the
// message thread never stops for long while it arrives.
TEST_F (TrackPickerTest, AMillionTracksShowTheFirstThousandWithACountAndNeverHoldTheMessageThread)
{
    constexpr int total = 1000000;
    juce::MemoryOutputStream body;
    body << R"({"result": {"project": {"projectName": "Big", "artistName": "Stella", "projectId": "p1", "artistId": "a1",)"
         << R"( "cover": ""}, "role": "Owner", "tracks": [)";
    // Each entry takes 13 characters plus a comma, about 14 MB in all. The entries carry just a
    // title, to fit a million of them under the limit.
    for (int i = 0; i < total; ++i)
        body << (i == 0 ? "" : ",") << R"({"title":"a"})";
    body << "]}}";
    // Makes sure the reply stays within the size limit, so that the limit on the number of rows is
    // what gets tested.
    ASSERT_LT (body.getDataSize(), (size_t) VelmoraApi::maxReplyBytes);
    cloud.inject ("pluginListTracks", FakeCloud::Fault::rawReply (200, body.toString()));

    view.load (summaryOf ("p1", "Supernova"), {});
    double longestPump = 0.0;
    const auto deadline = juce::Time::getMillisecondCounter() + 120000;

    while (view.status.isVisible() && juce::Time::getMillisecondCounter() < deadline)
    {
        // Each pump is meant to last about 5 ms. Time far beyond that was spent in a single piece
        // of work on the message thread, so the longest pump shows the worst stall.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        TestSupport::pump (5);
        longestPump = juce::jmax (longestPump, juce::Time::getMillisecondCounterHiRes() - start);
    }

    // The loop also ends at its deadline of two minutes, so this tells a finished load from a
    // timeout.
    ASSERT_FALSE (view.status.isVisible());
    EXPECT_LT (longestPump, 400.0) << "the message thread was held while the reply was read";
    ASSERT_EQ ((int) view.list->items.size(), Library::maxListed);
    EXPECT_EQ (view.list->note, "Showing the first 1000");
    EXPECT_EQ (view.list->noteBounds(), juce::Rectangle<int> (0, 52 * Library::maxListed, view.list->getWidth(),
                                                              TrackPickerView::List::noteHeight));
    EXPECT_EQ (view.list->getHeight(), 52 * Library::maxListed + TrackPickerView::List::noteHeight);
    // With 1000 rows this is y 52005, and 52005 / 52 gives 1000, one past the last index. The
    // lookup must check against the number of items, not just divide.
    EXPECT_EQ (view.list->rowAt (52 * Library::maxListed + 5), -1) << "the note is no row";

    // The list's full height is further than it can scroll; the viewport limits the position,
    // which brings the note at the bottom into the picture.
    view.viewport.setViewPosition (0, view.list->getHeight());
    snapshotInWindow (view, windowSizes()[1], windowSizes()[1].pickerArea(), "account/tracks-cut");

    // A short list says nothing.
    loadAndWait (summaryOf ("p1", "Supernova"));
    EXPECT_EQ (view.list->items.size(), 3u);
    EXPECT_TRUE (view.list->note.isEmpty());
    EXPECT_EQ (view.list->getHeight(), 3 * 52);
}
