#include "cloud/Library.h"

#include <gtest/gtest.h>

TEST (LibraryTest, ProjectWithTracksReadsWhatIsThere)
{
    auto full = juce::JSON::parse (R"({
        "project": {"projectName": "First", "artistName": "The Artist", "projectId": "p1", "artistId": "a1", "cover": "https://c/1.jpg"},
        "role": "Creative",
        "tracks": [{"title": "Song", "versionCount": 3, "trackId": "t1"}, {"title": "New"}]
    })");
    auto project = Library::parseProjectWithTracks (full);
    EXPECT_EQ (project.name, "First");
    EXPECT_EQ (project.artistName, "The Artist");
    EXPECT_EQ (project.projectId, "p1");
    EXPECT_EQ (project.artistId, "a1");
    EXPECT_EQ (project.coverUrl, "https://c/1.jpg");
    EXPECT_EQ (project.role, "Creative");
    ASSERT_EQ (project.tracks.size(), 2u);
    EXPECT_EQ (project.tracks[0].title, "Song");
    EXPECT_EQ (project.tracks[0].versionCount, 3);
    EXPECT_EQ (project.tracks[0].trackId, "t1");
    EXPECT_EQ (project.tracks[1].versionCount, 0) << "no versionCount: a track not created yet";
    EXPECT_TRUE (project.tracks[1].trackId.isEmpty());

    auto noProject = Library::parseProjectWithTracks (juce::JSON::parse (R"({"tracks": [{"title": "A", "trackId": "t"}]})"));
    EXPECT_TRUE (noProject.name.isEmpty() && noProject.projectId.isEmpty() && noProject.role.isEmpty());
    EXPECT_EQ (noProject.tracks.size(), 1u);

    for (auto reply : { R"({"tracks": {"title": "A"}})", R"({"tracks": "A"})", "[]" })
        EXPECT_TRUE (Library::parseProjectWithTracks (juce::JSON::parse (reply)).tracks.empty()) << reply;

    EXPECT_TRUE (Library::parseProjectWithTracks ({}).tracks.empty());
}

TEST (LibraryTest, CommentsWithRepliesToAnyReasonableDepth)
{
    auto comment = Library::parseComment (juce::JSON::parse (R"({
        "text": "01:02 louder", "userName": "Bo", "profilePicture": "https://p/b.png", "deletedUser": true,
        "dateCreated": "1700000000123",
        "replies": [{"text": "ok", "replies": [{"text": "done", "replies": []}]}, {"text": "no"}]
    })"));
    EXPECT_EQ (comment.text, "01:02 louder");
    EXPECT_EQ (comment.userName, "Bo");
    EXPECT_EQ (comment.profilePicture, "https://p/b.png");
    EXPECT_TRUE (comment.deletedUser);
    EXPECT_EQ (comment.dateCreated, 1700000000123) << "a decimal text is read as its number";
    ASSERT_EQ (comment.replies.size(), 2u);
    ASSERT_EQ (comment.replies[0].replies.size(), 1u);
    EXPECT_EQ (comment.replies[0].replies[0].text, "done");
    EXPECT_TRUE (comment.replies[0].replies[0].replies.empty());
    EXPECT_FALSE (comment.replies[1].deletedUser) << "missing deletedUser reads false";

    auto bare = Library::parseComment (juce::JSON::parse (R"({"replies": {"text": "x"}})"));
    EXPECT_TRUE (bare.text.isEmpty() && bare.replies.empty());
    EXPECT_EQ (bare.dateCreated, 0);
}

TEST (LibraryTest, RepliesNestOnlyToABoundedDepth)
{
    // A chain of answers far deeper than any conversation.
    juce::var innermost (new juce::DynamicObject());
    for (int i = 0; i < 1000; ++i)
    {
        auto* outer = new juce::DynamicObject();
        outer->setProperty ("text", "level");
        outer->setProperty ("replies", juce::Array<juce::var> { innermost });
        innermost = juce::var (outer);
    }

    auto comment = Library::parseComment (innermost);
    int depth = 0;
    for (auto* c = &comment; ! c->replies.empty(); c = &c->replies[0])
        ++depth;

    EXPECT_EQ (depth, Library::maxReplyDepth);
}

// A value of the wrong type reads as a missing one: never as the framework's description of it
// ("Object 0x2ae20"), and an object is no "true".
TEST (LibraryTest, AValueOfTheWrongTypeReadsAsEmpty)
{
    struct Case
    {
        const char* value;
        const char* text;   // what a text field reads
        bool flag;          // what "deletedUser" reads
    };
    const Case cases[] {
        { R"({"a": 1})", "", false },
        { "[1, 2]", "", false },
        { "[]", "", false },
        { "null", "", false },
        { "true", "", true },
        { "\"words\"", "words", false },
        { "42", "42", true },
        { "0", "0", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        const auto v = juce::String (c.value);
        auto comment = Library::parseComment (juce::JSON::parse ("{\"text\": " + v + ", \"userName\": " + v
                                                                 + ", \"profilePicture\": " + v + ", \"deletedUser\": " + v + "}"));
        EXPECT_EQ (comment.text, c.text);
        EXPECT_EQ (comment.userName, c.text);
        EXPECT_EQ (comment.profilePicture, c.text);
        EXPECT_EQ (comment.deletedUser, c.flag);

        auto project = Library::parseProjectWithTracks (juce::JSON::parse (
            "{\"project\": {\"projectName\": " + v + ", \"artistName\": " + v + ", \"projectId\": " + v + ", \"artistId\": " + v
            + ", \"cover\": " + v + "}, \"role\": " + v + ", \"tracks\": [{\"title\": " + v + ", \"trackId\": " + v + "}]}"));
        for (auto& text : { project.name, project.artistName, project.projectId, project.artistId, project.coverUrl, project.role })
            EXPECT_EQ (text, c.text);
        ASSERT_EQ (project.tracks.size(), 1u);
        EXPECT_EQ (project.tracks[0].title, c.text);
        EXPECT_EQ (project.tracks[0].trackId, c.text);
    }
}

namespace
{
juce::var objectWith (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (auto& [name, value] : members)
        o->setProperty (name, value);
    return juce::var (o);
}
} // namespace

// A list keeps its first maxListed entries and counts the rest; of the tracks left out, those that
// exist still count for a new track's place, and the linked track is kept wherever it stands.
TEST (LibraryTest, LongListsKeepTheirFirstEntriesAndCountTheRest)
{
    constexpr int total = Library::maxListed + 250;
    juce::Array<juce::var> tracks, projects, artists;

    for (int i = 0; i < total; ++i)
    {
        // Every other track exists already.
        tracks.add (objectWith ({ { "title", "T" + juce::String (i) }, { "trackId", i % 2 == 0 ? "t" + juce::String (i) : juce::String() } }));
        projects.add (objectWith ({ { "projectId", "p" + juce::String (i) }, { "projectName", "P" + juce::String (i) } }));
        artists.add (objectWith ({ { "artistId", "a" + juce::String (i) } }));
    }

    const auto reply = objectWith ({ { "tracks", tracks }, { "projects", projects }, { "artists", artists } });

    struct Case
    {
        const char* what;
        juce::String keep;
        size_t kept;
        int leftOut, createdLeftOut;
        juce::String last;
    };
    const Case cases[] {
        { "no linked track", {}, (size_t) Library::maxListed, 250, 125, "T" + juce::String (Library::maxListed - 1) },
        { "the linked track among the first", "t10", (size_t) Library::maxListed, 250, 125, "T" + juce::String (Library::maxListed - 1) },
        { "the linked track past the limit", "t1100", (size_t) Library::maxListed + 1, 249, 124, "T1100" },
        { "a linked track not listed", "gone", (size_t) Library::maxListed, 250, 125, "T" + juce::String (Library::maxListed - 1) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto project = Library::parseProjectWithTracks (reply, c.keep);
        ASSERT_EQ (project.tracks.size(), c.kept);
        EXPECT_EQ (project.tracks.front().title, "T0");
        EXPECT_EQ (project.tracks.back().title, c.last);
        EXPECT_EQ (project.tracksLeftOut, c.leftOut);
        EXPECT_EQ (project.createdTracksLeftOut, c.createdLeftOut);
    }

    const auto list = Library::parseProjectList (reply);
    ASSERT_EQ ((int) list.projects.size(), Library::maxListed);
    EXPECT_EQ (list.projects.back().projectName, "P" + juce::String (Library::maxListed - 1));
    EXPECT_EQ (list.projectsLeftOut, 250);
    ASSERT_EQ ((int) list.artists.size(), Library::maxListed);
    EXPECT_EQ (list.artistsLeftOut, 250);

    const auto shortList = Library::parseProjectList (juce::JSON::parse (
        R"({"projects": [{"projectId": "p1", "cover": {"x": 1}, "role": "Owner"}], "artists": "none"})"));
    ASSERT_EQ (shortList.projects.size(), 1u);
    EXPECT_EQ (shortList.projects[0].projectId, "p1");
    EXPECT_TRUE (shortList.projects[0].coverUrl.isEmpty());
    EXPECT_EQ (shortList.projectsLeftOut, 0);
    EXPECT_TRUE (shortList.artists.empty());
}
