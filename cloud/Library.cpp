/*
 * Copies the cloud's JSON replies into plain Model records. Values go through JsonReader's
 * conversions and lists through getArray(), which gives null for anything but an array, so a
 * malformed list reads as an empty one. The parsers keep no state between calls; maxListed bounds
 * the lists and maxReplyDepth the nesting of answers.
 */
#include "cloud/Library.h"
#include "engine/JsonReader.h"

namespace Library
{
namespace
{
// `depth` is 0 for the comment itself and grows by one per level of answers. A comment at depth 15
// still reads its answers; those, at depth 16, keep their own text but get empty `replies`.
Model::Comment parseCommentAt (const juce::var& comment, int depth)
{
    Model::Comment c;
    c.text = JsonReader::toText (comment["text"]);
    c.userName = JsonReader::toText (comment["userName"]);
    c.profilePicture = JsonReader::toText (comment["profilePicture"]);
    c.deletedUser = JsonReader::toBool (comment["deletedUser"]);
    c.dateCreated = JsonReader::toInt64 (comment["dateCreated"]);

    // A reply may nest answers without end; the depth limit keeps the recursion (and the views
    // that draw it) bounded.
    if (auto* replies = comment["replies"].getArray(); replies != nullptr && depth < maxReplyDepth)
        for (auto& reply : *replies)
            c.replies.push_back (parseCommentAt (reply, depth + 1));

    return c;
}
} // namespace

Model::Project parseProjectWithTracks (const juce::var& reply, const juce::String& keepTrackId)
{
    Model::Project project;
    auto p = reply["project"];
    project.name = JsonReader::toText (p["projectName"]);
    project.artistName = JsonReader::toText (p["artistName"]);
    project.projectId = JsonReader::toText (p["projectId"]);
    project.artistId = JsonReader::toText (p["artistId"]);
    project.coverUrl = JsonReader::toText (p["cover"]);
    project.role = JsonReader::toText (reply["role"]);

    if (auto* tracks = reply["tracks"].getArray())
    {
        // The braces fill Model::Track by position, so this order must follow the order of the
        // struct's fields.
        auto read = [] (const juce::var& t) -> Model::Track
        { return { JsonReader::toText (t["title"]), JsonReader::toInt (t["versionCount"]), JsonReader::toText (t["trackId"]) }; };

        // Set once the linked track is in the list, so that a later entry with the same id is not
        // added a second time.
        bool kept = false;

        for (int i = 0; i < tracks->size(); ++i)
        {
            const auto& t = tracks->getReference (i);

            if (i < maxListed)
            {
                project.tracks.push_back (read (t));
                kept = kept || (keepTrackId.isNotEmpty() && project.tracks.back().trackId == keepTrackId);
                continue;
            }

            const auto id = JsonReader::toText (t["trackId"]);
            ++project.tracksLeftOut;
            project.createdTracksLeftOut += id.isNotEmpty() ? 1 : 0;

            // Takes back both counts made just above: keepTrackId is not empty here, so the
            // matching id was counted as created too. With 1003 created tracks and the linked one
            // at index 1001, the list ends with 1001 tracks and both counts at 2.
            if (! kept && keepTrackId.isNotEmpty() && id == keepTrackId)
            {
                project.tracks.push_back (read (t));
                --project.tracksLeftOut;
                --project.createdTracksLeftOut;
                kept = true;
            }
        }
    }

    return project;
}

ProjectList parseProjectList (const juce::var& reply)
{
    ProjectList list;

    if (auto* projects = reply["projects"].getArray())
    {
        for (auto& p : *projects)
        {
            // Checked before adding, so exactly 1000 entries never get here with a full list and
            // the count stays 0; 1200 entries give 200.
            if ((int) list.projects.size() == maxListed)
            {
                list.projectsLeftOut = projects->size() - maxListed;
                break;
            }

            list.projects.push_back ({ JsonReader::toText (p["artistId"]), JsonReader::toText (p["artistName"]),
                                       JsonReader::toText (p["projectId"]), JsonReader::toText (p["projectName"]),
                                       JsonReader::toText (p["cover"]), JsonReader::toText (p["role"]) });
        }
    }

    if (auto* artists = reply["artists"].getArray())
    {
        for (auto& a : *artists)
        {
            if ((int) list.artists.size() == maxListed)
            {
                list.artistsLeftOut = artists->size() - maxListed;
                break;
            }

            list.artists.push_back ({ JsonReader::toText (a["artistId"]), JsonReader::toText (a["artistName"]),
                                      JsonReader::toText (a["picture"]) });
        }
    }

    return list;
}

Model::Comment parseComment (const juce::var& comment)
{
    return parseCommentAt (comment, 0);
}
} // namespace Library
