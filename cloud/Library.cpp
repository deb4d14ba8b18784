#include "cloud/Library.h"
#include "engine/JsonReader.h"

namespace Library
{
namespace
{
Model::Comment parseCommentAt (const juce::var& comment, int depth)
{
    Model::Comment c;
    c.text = comment["text"].toString();
    c.userName = comment["userName"].toString();
    c.profilePicture = comment["profilePicture"].toString();
    c.deletedUser = (bool) comment["deletedUser"];
    c.dateCreated = JsonReader::toInt64 (comment["dateCreated"]);

    // A reply may nest answers without end; the depth limit keeps the recursion (and the views
    // that draw it) bounded.
    if (auto* replies = comment["replies"].getArray(); replies != nullptr && depth < maxReplyDepth)
        for (auto& reply : *replies)
            c.replies.push_back (parseCommentAt (reply, depth + 1));

    return c;
}
} // namespace

Model::Project parseProjectWithTracks (const juce::var& reply)
{
    Model::Project project;
    auto p = reply["project"];
    project.name = p["projectName"].toString();
    project.artistName = p["artistName"].toString();
    project.projectId = p["projectId"].toString();
    project.artistId = p["artistId"].toString();
    project.coverUrl = p["cover"].toString();
    project.role = reply["role"].toString();

    if (auto* tracks = reply["tracks"].getArray())
    {
        for (auto& t : *tracks)
            project.tracks.push_back ({ t["title"].toString(), JsonReader::toInt (t["versionCount"]), t["trackId"].toString() });
    }

    return project;
}

Model::Comment parseComment (const juce::var& comment)
{
    return parseCommentAt (comment, 0);
}
} // namespace Library
