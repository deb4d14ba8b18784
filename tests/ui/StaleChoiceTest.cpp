#include "ui/EditorFixture.h"

namespace
{
// The project "First" with four tracks; the window linked to "Song", its card's menu opened on them.
class StaleChoiceTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        cloud->addTrack ("p1", "t4", "Third", 1);
        cloud->addTrack ("p1", "t5", "Fourth", 1);
    }

    Editor& openWithFourTracks()
    {
        auto& e = openOnSong();
        EXPECT_TRUE (waitFor ([&] { return e.trackCard.trackTitles.size() == 4; }));
        return e;
    }

    // The reply of "pluginListTracks" holding these tracks of "First", in this order.
    static FakeCloud::Fault listOf (const juce::StringArray& tracks)
    {
        juce::StringArray items;
        for (auto& t : tracks)
        {
            const auto parts = juce::StringArray::fromTokens (t, ":", "");
            items.add (R"({"title":")" + parts[1] + R"(","versionCount":1,"trackId":")" + parts[0] + "\"}");
        }
        return FakeCloud::Fault::rawReply (200, R"({"result":{"project":{"projectName":"First","artistName":"The Artist",)"
                                                R"("projectId":"p1","artistId":"a1","cover":""},"role":"Owner","tracks":[)"
                                                + items.joinIntoString (",") + "]}}");
    }
};
} // namespace

// A choice comes back from a menu that stayed open while the window changed under it: it acts only
// when the card still lists the tracks the menu showed, and the card is shown and enabled.
TEST_F (StaleChoiceTest, AChoiceFromAMenuWhoseTracksChangedLinksNothing)
{
    struct Row
    {
        const char* name;
        std::function<void (Editor&)> meanwhile;
        int item;                 // the menu item picked: 1 is the first track
        const char* linkedId;     // the linked track afterwards
        Screen screen;            // and the screen
    };

    const Row rows[] = {
        { "nothing changed: the pick links", [] (Editor&) {}, 2, "t2", Screen::currentTrack },
        { "a refresh brought a shorter list",
          [this] (Editor& e)
          {
              cloud->inject ("pluginListTracks", listOf ({ "t1:Song", "t2:Other" }));
              e.refreshLinkedProject();
              ASSERT_TRUE (waitFor ([&] { return e.trackCard.trackTitles.size() == 2; }));
          },
          4, "t1", Screen::currentTrack },
        { "a refresh brought the same number in another order",
          [this] (Editor& e)
          {
              cloud->inject ("pluginListTracks", listOf ({ "t1:Song", "t5:Fourth", "t2:Other", "t4:Third" }));
              e.refreshLinkedProject();
              ASSERT_TRUE (waitFor ([&] { return e.trackCard.trackTitles[1] == "Fourth"; }));
          },
          2, "t1", Screen::currentTrack },
        { "an upload disabled the card",
          [this] (Editor& e)
          {
              startUpload();
              ASSERT_TRUE (waitFor ([&] { return e.bouncePanel.getState() == State::uploading; }));
              ASSERT_FALSE (e.trackCard.isEnabled());
          },
          2, "t1", Screen::currentTrack },
        { "the card was hidden (the link removed)",
          [] (Editor& e)
          {
              e.removeLink();
              e.projectPicker.setVisible (false);   // whatever the picker shows, the card is hidden
          },
          2, "", Screen::projects },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        TearDown();
        SetUp();
        auto& e = openWithFourTracks();

        auto choose = e.trackCard.menuResultHandler();   // the menu opens on Song, Other, Third, Fourth
        row.meanwhile (e);
        choose (row.item);

        EXPECT_EQ (processor->getLinkedTrack().trackId, juce::String (row.linkedId));
        EXPECT_EQ (e.getScreen(), row.screen);
        EXPECT_GE (e.trackIndex, 0);
        EXPECT_LT (e.trackIndex, (int) e.project.tracks.size());
        if (juce::String (row.name).contains ("upload"))
        {
            EXPECT_EQ (e.bouncePanel.getState(), State::uploading) << "the upload goes on";
        }
    }
}

// Where the index of a click or a menu reaches the editor, it is checked against the project's tracks.
TEST_F (StaleChoiceTest, AnIndexPastTheProjectsTracksLinksNothing)
{
    auto& e = openWithFourTracks();
    Model::Project two { "First", "The Artist", { { "Song", 2, "t1" }, { "Other", 1, "t2" } }, "p1", "a1", "", "Owner" };

    for (int index : { -1, 4, 9 })
    {
        e.trackPicker.onTrackChosen (two, index, {});
        e.trackCard.onTrackSelected (index);
        e.trackCard.menuChosen (index + 1, {});
    }

    EXPECT_EQ (processor->getLinkedTrack().trackId, "t1");
    EXPECT_EQ (e.getScreen(), Screen::currentTrack);
}
