#pragma once

#include "cloud/Model.h"

// Parsers of the cloud replies that more than one view reads.
namespace Library
{
// The most tracks, projects or artists a list keeps from one reply: the service may answer with
// any number, and every one of them would be laid out, painted and offered in a menu.
constexpr int maxListed = 1000;

// The "result" of "pluginListTracks", with its first maxListed tracks; the project's
// tracksLeftOut and createdTracksLeftOut count the rest. A track whose id is `keepTrackId` (when
// not empty) is kept even past the limit, last: the linked track is always found.
Model::Project parseProjectWithTracks (const juce::var& reply, const juce::String& keepTrackId = {});

// The "projects" and "artists" of "pluginListProjects", each with its first maxListed entries.
struct ProjectList
{
    std::vector<Model::ProjectSummary> projects;
    std::vector<Model::ArtistSummary> artists;
    int projectsLeftOut = 0;
    int artistsLeftOut = 0;
};
ProjectList parseProjectList (const juce::var& reply);

// One element of the "comments" array of "pluginListComments". Answers nest at most
// maxReplyDepth levels below the comment; deeper answers are left out.
Model::Comment parseComment (const juce::var& comment);

constexpr int maxReplyDepth = 16;
} // namespace Library
