#include "cloud/CloudFixture.h"
#include "support/Snapshot.h"
#include "ui/VelmoraLookAndFeel.h"
#include "ui/bounce/CommentsPanel.h"
#include "ViewEvents.h"

#include <gtest/gtest.h>

namespace
{
constexpr juce::int64 now = 1760000000000;
// Milliseconds, the unit of the comments' creation times, so now - 2 * hour is a comment two hours
// old.
constexpr juce::int64 minute = 60000, hour = 3600000, day = 86400000;

// A signed-in client against the stand-in, with artist a1, project p1 and tracks t1 (3 versions),
// t2 (1 version), t0 (no version yet).
class CommentsTest : public CloudTest
{
protected:
    // The base fixture goes first because the cloud and sign-in are used right after it. The
    // client is built on the session and the panel on the client, so this order can't be swapped.
    void SetUp() override
    {
        CloudTest::SetUp();
        cloud.addArtist ({ "a1", "The Artist", "", { "u1" } });
        cloud.addProject ({ "a1", "p1", "First", "", { { "u1", "Owner" } } });
        cloud.addTrack ("p1", "t1", "Song", 3);
        cloud.addTrack ("p1", "t2", "Other Song", 1);
        cloud.addTrack ("p1", "t0", "New Song", 0);
        session = signIn();
        client = std::make_unique<VelmoraClient> (session, sessions, pool);
        panel = std::make_unique<CommentsPanel> (*client);
        panel->list->wallClockMs = [] { return now; };
        // Attached after the panel is built, so titles records the changes made from here on and
        // not those of the constructor.
        panel->onTitleChanged = [this] (const juce::String& t) { titles.add (t); };
    }

    // Reverse order of SetUp: the panel refers to the client, so it goes first. Calls still under
    // way are then waited for while the client and session exist. A test may have destroyed the
    // panel already; resetting an empty pointer does nothing.
    void TearDown() override
    {
        panel.reset();
        settle();
        client.reset();
        CloudTest::TearDown();
    }

    // Waits until every call has answered and its reply has reached the message thread.
    void settle()
    {
        // A job posts its reply before it leaves the pool, so an empty pool means the replies are
        // at least queued. A failed ASSERT in here returns from settle() only; the calling test
        // goes on.
        ASSERT_TRUE (TestSupport::pumpUntil ([this] { return pool.getNumJobs() == 0; }, 30000));
        // The flag is shared with the queued callback, which could still run after a timeout has
        // ended this function.
        auto done = std::make_shared<bool> (false);
        // Messages are delivered in order, so once this marker has run, the replies queued before
        // it have run too.
        juce::MessageManager::callAsync ([done] { *done = true; });
        ASSERT_TRUE (TestSupport::pumpUntil ([done] { return *done; }, 10000));
    }

    // Selecting the track that is already set makes no call; use panel->refresh() to load the same
    // track again.
    void show (const juce::String& trackId)
    {
        panel->setTrack ("a1", "p1", trackId);
        settle();
    }

    size_t calls() const { return cloud.requestsTo ("pluginListComments").size(); }

    AccountSession session;
    std::unique_ptr<VelmoraClient> client;
    std::unique_ptr<CommentsPanel> panel;
    juce::StringArray titles;
    juce::SharedResourcePointer<VelmoraLookAndFeel> look;
};

// The creation time is absolute, so callers pass now minus the wanted age. Replies nest to any
// depth, as each is built by this same function.
FakeCloud::Comment comment (const juce::String& text, const juce::String& name, juce::int64 created,
                            std::vector<FakeCloud::Comment> replies = {}, bool deleted = false)
{
    return { text, name, {}, deleted, created, std::move (replies) };
}
} // namespace

TEST_F (CommentsTest, ATrackLoadsItsCommentsWithTitleAndRows)
{
    cloud.addComment ("t1", comment ("1:23 Love the lift here", "Sam", now - 2 * hour,
                                     { comment ("Agreed, keep it.", "Ada", now - 30 * minute) }));
    cloud.addComment ("t1", comment ("Vocals a touch loud", "Former", now - 8 * day, {}, true));
    panel->setSize (360, 400);

    panel->setTrack ("a1", "p1", "t1");
    // Read before settle(): the reply needs the message thread, which this test occupies until it
    // pumps.
    EXPECT_EQ (panel->status.getText(), "Loading comments...");
    EXPECT_TRUE (panel->status.isVisible());
    settle();

    const auto sent = cloud.requestsTo ("pluginListComments");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].body, R"({"data": {"artistId": "a1", "projectId": "p1", "trackId": "t1"}})");

    EXPECT_EQ (panel->title.getText(), "Comments on v3");
    // The plain title comes first because the version number is known only once the reply is in.
    EXPECT_EQ (titles, juce::StringArray ({ "Comments", "Comments on v3" }));
    EXPECT_FALSE (panel->status.isVisible());

    auto& items = panel->list->items;
    ASSERT_EQ (items.size(), 3u);
    EXPECT_TRUE (panel->list->note.isEmpty()) << "nothing left out";
    EXPECT_FALSE (items[0].reply);
    EXPECT_EQ (items[0].x, 36.0f);
    // 1:23 is 1 * 60 + 23 = 83 seconds; a text without a timecode has -1, as the reply below
    // shows.
    EXPECT_EQ (items[0].seconds, 83.0);
    EXPECT_EQ (items[0].label, "1:23");
    EXPECT_EQ (items[0].textY, items[0].y + 20.0f);
    EXPECT_TRUE (items[1].reply);
    EXPECT_EQ (items[1].x, 66.0f);
    EXPECT_EQ (items[1].seconds, -1.0);
    // A reply's text starts at 66, 30 further right than a comment's, and stops 4 short of the
    // viewport's right edge.
    EXPECT_EQ (items[1].textWidth, panel->viewport.getWidth() - 66.0f - 4.0f);
    EXPECT_EQ (items[2].comment->deletedUser, true);

    // Row heights: text + 20 or at least 28 (comment) / 22 (reply), then 4 more below a comment and
    // 10 between rows; 6 more after a comment's replies.
    const auto step0 = (int) std::ceil (juce::jmax (items[0].layout.getHeight() + 20.0f, 28.0f)) + 4 + 10;
    // The first row starts at 0, so its step is the second row's y. A layout 15.2 high gives 35.2,
    // rounded up to 36, and 36 + 4 + 10 = 50.
    EXPECT_EQ (items[1].y, step0);
    const auto step1 = (int) std::ceil (juce::jmax (items[1].layout.getHeight() + 20.0f, 22.0f)) + 10;
    EXPECT_EQ (items[2].y, step0 + step1 + 6);
}

TEST_F (CommentsTest, EmptyStatesAndFailures)
{
    panel->setSize (360, 400);

    show ("t0");
    EXPECT_EQ (panel->status.getText(), "No version yet.\nComments appear after your first bounce.");
    EXPECT_EQ (panel->title.getText(), "Comments");

    show ("t1");
    EXPECT_EQ (panel->status.getText(), "No comments on v3 yet.");
    EXPECT_TRUE (panel->status.isVisible());

    // A track not created yet: no call, no status.
    const auto before = calls();
    panel->setTrack ("a1", "p1", "");
    EXPECT_FALSE (panel->status.isVisible());
    panel->refresh();
    EXPECT_EQ (calls(), before);

    // A failure while nothing is shown says so; one while comments are shown changes nothing.
    cloud.inject ("pluginListComments", FakeCloud::Fault::reply (503, "busy"));
    show ("t2");
    EXPECT_TRUE (panel->status.isVisible());
    // The text of the service's error reply is what the user sees.
    EXPECT_EQ (panel->status.getText(), "busy");

    cloud.addComment ("t2", comment ("0:05 intro", "Sam", now - minute));
    // The injected fault was used up by the call before, so this refresh gets a normal answer and
    // clears the status.
    panel->refresh();
    settle();
    ASSERT_EQ (panel->list->items.size(), 1u);
    EXPECT_FALSE (panel->status.isVisible());

    cloud.inject ("pluginListComments", FakeCloud::Fault::drop());
    panel->refresh();
    settle();
    EXPECT_EQ (panel->list->items.size(), 1u);
    EXPECT_FALSE (panel->status.isVisible());
    EXPECT_EQ (panel->title.getText(), "Comments on v1");

    // The same track again changes nothing and calls nothing.
    const auto count = calls();
    panel->setTrack ("a1", "p1", "t2");
    EXPECT_EQ (calls(), count);
}

TEST_F (CommentsTest, PollsEvery30SecondsOnlyWhileVisible)
{
    juce::Component parent;
    parent.setVisible (true);
    panel->setVisible (false);
    // addChildComponent leaves the panel hidden, so the timer's start can be tied to the
    // setVisible call further down.
    parent.addChildComponent (*panel);
    show ("t1");
    const auto afterLoad = calls();
    EXPECT_FALSE (panel->isTimerRunning());

    panel->setVisible (true);
    EXPECT_TRUE (panel->isTimerRunning());
    EXPECT_EQ (panel->getTimerInterval(), 30000);
    settle();
    EXPECT_EQ (calls(), afterLoad) << "becoming visible does not load at once";

    // Called by hand in place of a 30 second wait.
    panel->timerCallback();
    settle();
    EXPECT_EQ (calls(), afterLoad + 1);

    // A hidden parent (the side panel during review, another screen) stops the poll's calls.
    parent.setVisible (false);
    // The panel's own visible flag is still set here, so the callback has to take its parent into
    // account before it calls the service.
    panel->timerCallback();
    settle();
    EXPECT_EQ (calls(), afterLoad + 1);
    parent.setVisible (true);

    panel->setVisible (false);
    EXPECT_FALSE (panel->isTimerRunning());
    // The parent is local and dies at the end of this test, while the fixture keeps the panel
    // until TearDown.
    parent.removeChildComponent (panel.get());
}

TEST_F (CommentsTest, StaleRepliesAreDropped)
{
    cloud.addComment ("t1", comment ("first track", "Sam", now - minute));
    cloud.addComment ("t2", comment ("second track", "Ada", now - minute));
    panel->setSize (360, 400);

    // The first track's answer comes last: only the second track's comments show.
    cloud.inject ("pluginListComments", FakeCloud::Fault::delay (600));
    panel->setTrack ("a1", "p1", "t1");
    panel->setTrack ("a1", "p1", "t2");
    settle();
    // Both calls reached the service, so the first track's comments were dropped on arrival and
    // not merely never requested.
    ASSERT_EQ (cloud.requestsTo ("pluginListComments").size(), 2u);
    ASSERT_EQ (panel->list->items.size(), 1u);
    EXPECT_EQ (panel->list->items[0].comment->text, "second track");
    EXPECT_EQ (panel->title.getText(), "Comments on v1");

    // A reply arriving after the panel is gone changes nothing (and touches nothing).
    cloud.inject ("pluginListComments", FakeCloud::Fault::delay (300));
    panel->refresh();
    // The call is still delayed at this point; settle() then delivers its reply with no panel left
    // to receive it.
    panel.reset();
    settle();
}

TEST_F (CommentsTest, HostileCommentsStayBoundedAndAreShownAsText)
{
    // Five characters here and five per round make 25,005, far more than is shown. The leading
    // 0:01 is the timecode expected for the row.
    juce::String longText ("0:01 ");
    for (int i = 0; i < 5000; ++i)
        longText << "9:59 ";
    juce::String control ("2:00 bell\a tab\t esc\x1b nul-free \r\n");
    control << juce::String::repeatedString ("line\n", 200);

    std::vector<FakeCloud::Comment> manyReplies;
    for (int i = 0; i < 2000; ++i)
        manyReplies.push_back (comment ("reply " + juce::String (i), "R", now - minute));

    // Each round wraps the previous comment as a reply, so "level 19" ends up outermost with 20
    // levels below it.
    auto deep = comment ("deepest", "D", now);
    for (int i = 0; i < 20; ++i)
        deep = comment ("level " + juce::String (i), "D", now, { deep });

    cloud.addComment ("t1", comment (longText, juce::String::repeatedString ("Name", 500), now - minute));
    cloud.addComment ("t1", comment (control, "Ctl\x01Name", now - minute));
    // 900 letters without a space: the layout must break inside the word for the row to keep to
    // its width.
    cloud.addComment ("t1", comment ("0:30 " + juce::String::repeatedString ("w", 900), "Key held down", now - minute));
    cloud.addComment ("t1", comment ("many", "M", now - minute, manyReplies));
    cloud.addComment ("t1", deep);
    for (int i = 0; i < 1000; ++i)
        cloud.addComment ("t1", comment (juce::String (i % 60) + ":00 filler", "F", now - hour));

    panel->setSize (360, 400);
    show ("t1");

    auto& list = *panel->list;
    ASSERT_EQ ((int) list.items.size(), CommentsPanel::List::maxItems);
    EXPECT_EQ (list.items[0].seconds, 1.0);
    EXPECT_LE (list.items[0].comment->text.length(), CommentsPanel::maxShownCharacters + 1);
    EXPECT_LE (list.items[0].comment->userName.length(), CommentsPanel::maxNameCharacters + 1) << "and an ellipsis";

    const auto& shown = list.items[1].comment->text;
    EXPECT_EQ (list.items[1].seconds, 120.0);
    // Line breaks are the one control character let through; the bell, tab, escape and carriage
    // return must be gone.
    for (auto p = shown.getCharPointer(); ! p.isEmpty(); ++p)
        EXPECT_TRUE (*p == '\n' || *p >= 0x20) << (int) *p;
    EXPECT_LE (juce::StringArray::fromLines (shown).size(), CommentsPanel::maxShownLines);
    EXPECT_FALSE (list.items[1].comment->userName.containsChar (1));

    // Only direct replies are shown.
    for (auto& item : list.items)
    {
        if (item.reply)
        {
            EXPECT_TRUE (item.comment->replies.empty());
        }
    }

    // Every row's text fits its width; the list is as wide as the viewport and no higher than the
    // capped rows can be.
    for (auto& item : list.items)
        EXPECT_LE (item.layout.getWidth(), item.textWidth + 0.5f);
    EXPECT_EQ (list.getWidth(), panel->viewport.getWidth() - 6);
    EXPECT_LT (list.getHeight(), CommentsPanel::List::maxItems * 400);

    // The list says that it was cut, under its last row.
    EXPECT_EQ (list.note, "Showing the first 4");
    EXPECT_EQ (list.noteBounds(), juce::Rectangle<int> (0, list.getHeight() - CommentsPanel::List::noteHeight,
                                                        list.getWidth(), CommentsPanel::List::noteHeight));
    EXPECT_GE (list.noteBounds().getY(), list.items.back().y + 20);
    // Scrolls to the end so that the note is in the picture.
    panel->viewport.setViewPosition (0, list.getHeight());
    Snapshot::render (*panel, "side/comments-hostile");
}

TEST_F (CommentsTest, AgesFromTheInjectedClock)
{
    struct Case
    {
        juce::int64 age;
        const char* text;
    };
    // Both sides of the unit changes: 59,999 ms is still "now" and 60,000 is "1m"; 34 days are 4
    // whole weeks, while 35 switch to months. 400 days make 13 months of 30 days. A time in the
    // future, from a clock that runs ahead, reads "now".
    const Case cases[] = {
        { 0, "now" }, { 59999, "now" }, { -5 * minute, "now" }, { 60000, "1m" }, { 59 * minute, "59m" },
        { hour, "1h" }, { 23 * hour, "23h" }, { day, "1d" }, { 6 * day, "6d" }, { 8 * day, "1w" },
        { 34 * day, "4w" }, { 35 * day, "1mo" }, { 40 * day, "1mo" }, { 400 * day, "13mo" },
    };

    for (auto& c : cases)
        EXPECT_EQ (CommentsPanel::List::ageText (now - c.age, now), c.text) << c.age;

    // A creation time of zero or less gives no age at all, not a huge one.
    EXPECT_EQ (CommentsPanel::List::ageText (0, now), "");
    EXPECT_EQ (CommentsPanel::List::ageText (-1, now), "");
}

TEST_F (CommentsTest, ClickingATimecodeSeeks)
{
    // 1 * 3600 + 2 * 60 + 3 = 3723 seconds.
    cloud.addComment ("t1", comment ("1:02:03 - bridge", "Sam", now - minute));
    cloud.addComment ("t1", comment ("no timecode here", "Ada", now - minute, { comment ("0:42 reply seek", "Sam", now) }));
    panel->setSize (360, 400);
    show ("t1");

    std::vector<std::pair<double, juce::String>> seeks;
    panel->onSeek = [&seeks] (double s, const juce::String& l) { seeks.push_back ({ s, l }); };

    auto& list = *panel->list;
    ASSERT_EQ (list.items.size(), 3u);
    const auto timecode = list.items[0].timecodeBounds;
    EXPECT_EQ (timecode.getX(), 36.0f);
    EXPECT_GT (timecode.getWidth(), 20.0f);

    list.mouseMove (ViewEvents::at (list, timecode.getCentre()));
    EXPECT_EQ (list.hoverIndex, 0);
    list.mouseExit (ViewEvents::at (list, { 0.0f, 0.0f }));
    EXPECT_EQ (list.hoverIndex, -1);

    // Within the widened area, then just outside it, then on a text without a timecode.
    list.mouseUp (ViewEvents::at (list, timecode.getBottomRight().translated (1.5f, 1.5f)));
    // 1.5 pixels beyond the corner still counts as a hit, 3 pixels to the right does not, so two
    // of the four clicks seek.
    list.mouseUp (ViewEvents::at (list, timecode.getBottomRight().translated (3.0f, 0.0f)));
    list.mouseUp (ViewEvents::at (list, { 40.0f, list.items[1].textY + 4.0f }));
    list.mouseUp (ViewEvents::at (list, list.items[2].timecodeBounds.getCentre()));

    ASSERT_EQ (seeks.size(), 2u);
    EXPECT_EQ (seeks[0].first, 3723.0);
    EXPECT_EQ (seeks[0].second, "1:02:03");
    EXPECT_EQ (seeks[1].first, 42.0);
    EXPECT_EQ (seeks[1].second, "0:42");
}

TEST_F (CommentsTest, FailedAvatarsAreFetchedOnce)
{
    auto withPicture = comment ("0:10 hi", "Sam", now - minute);
    withPicture.profilePicture = "http://127.0.0.1:1/avatar.png";   // not https: the download fails
    cloud.addComment ("t1", withPicture);
    panel->setSize (360, 400);
    show ("t1");
    // The picture's address is known only from the comments' reply, so its download starts during
    // the first settle() and needs a second one.
    settle();

    // A failed download leaves an invalid image under its address, which tells a picture already
    // tried from one not yet asked for.
    ASSERT_EQ (panel->avatars.count (withPicture.profilePicture), 1u);
    EXPECT_FALSE (panel->avatars[withPicture.profilePicture].isValid());

    panel->refresh();
    settle();
    EXPECT_EQ (panel->avatars.size(), 1u);
    Snapshot::render (*panel, "side/comments-gradient-avatar");
}

TEST_F (CommentsTest, StandaloneLayout)
{
    panel->setSize (400, 300);
    // 400 less a margin of 16 on both sides leaves 368, split into halves of 184 for the title and
    // the right part. The viewport starts at 16 + 22 + 12 = 50 and is 300 - 50 - 16 = 234 high.
    EXPECT_EQ (panel->title.getBounds(), juce::Rectangle<int> (16, 16, 184, 22));
    EXPECT_EQ (panel->headerRight.getBounds(), juce::Rectangle<int> (200, 16, 184, 22));
    EXPECT_EQ (panel->viewport.getBounds(), juce::Rectangle<int> (16, 50, 368, 234));
    EXPECT_EQ (panel->status.getBounds(), panel->viewport.getBounds());

    panel->setSize (20, 20);
    // The margins alone need 32, more than the 20 there are; the size must stop at zero and not go
    // negative.
    EXPECT_EQ (panel->viewport.getBounds(), juce::Rectangle<int> (16, 16, 0, 0));

    panel->setEmbedded (true);
    panel->setSize (300, 200);
    EXPECT_FALSE (panel->title.isVisible());
    EXPECT_FALSE (panel->headerRight.isVisible());
    // Embedded, the panel has neither margins nor a header, so the viewport fills it.
    EXPECT_EQ (panel->viewport.getBounds(), juce::Rectangle<int> (0, 0, 300, 200));
}
