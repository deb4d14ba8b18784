/*
 * Keeps the service's records in memory, in the order they were added, and finds them by walking
 * the list until an id matches. The put functions overwrite a record whose id is already known and
 * append otherwise. The finders hand out pointers into the store, so a change made through one
 * changes the record itself, while the list functions return copies. Callers hold the state lock
 * for as long as they use such a pointer.
 */
#include "tools/fake-cloud/CloudStore.h"

#include <algorithm>

void CloudStore::putUser (const FakeCloudData::User& user)
{
    // Assigning into the existing element keeps its address, so a pointer taken earlier now sees
    // the new values. The whole record is replaced, not merged.
    if (auto* existing = findUser (user.uid))
        *existing = user;
    else
        users.push_back (user);
}

FakeCloudData::User* CloudStore::findUser (const juce::String& uid)
{
    for (auto& user : users)
        if (user.uid == uid)
            return &user;
    return nullptr;
}

FakeCloudData::User& CloudStore::ensureUser (const juce::String& uid)
{
    // A known user is returned untouched, so name, tier and usage set earlier survive.
    if (auto* existing = findUser (uid))
        return *existing;
    FakeCloudData::User user;
    user.uid = uid;
    user.userName = uid;
    users.push_back (user);
    // The reference outlives later additions because a deque that grows at its end does not move
    // its elements.
    return users.back();
}

void CloudStore::putArtist (const FakeCloudData::Artist& artist)
{
    if (auto* existing = findArtist (artist.artistId))
        *existing = artist;
    else
        artists.push_back (artist);
}

FakeCloudData::Artist* CloudStore::findArtist (const juce::String& artistId)
{
    for (auto& artist : artists)
        if (artist.artistId == artistId)
            return &artist;
    return nullptr;
}

std::vector<FakeCloudData::Artist> CloudStore::artistsOwnedBy (const juce::String& uid) const
{
    std::vector<FakeCloudData::Artist> owned;
    // An artist without owners is in nobody's list, even when a user has a role in one of that
    // artist's projects.
    for (const auto& artist : artists)
        if (artist.owners.contains (uid))
            owned.push_back (artist);
    return owned;
}

void CloudStore::putProject (const FakeCloudData::Project& project)
{
    if (auto* existing = findProject (project.projectId))
        *existing = project;
    else
        projects.push_back (project);
}

FakeCloudData::Project* CloudStore::findProject (const juce::String& projectId)
{
    for (auto& project : projects)
        if (project.projectId == projectId)
            return &project;
    return nullptr;
}

juce::String CloudStore::roleOf (const FakeCloudData::Project& project, const juce::String& uid) const
{
    // Uses find because the project is const and a lookup must not create an entry. An empty
    // result means the user has no role.
    const auto found = project.roles.find (uid);
    return found == project.roles.end() ? juce::String() : found->second;
}

std::vector<FakeCloudData::Project> CloudStore::projectsOf (const juce::String& uid) const
{
    std::vector<FakeCloudData::Project> found;
    for (const auto& project : projects)
        if (roleOf (project, uid).isNotEmpty())
            found.push_back (project);
    return found;
}

void CloudStore::putTrack (const juce::String& projectId, const FakeCloudData::Track& track)
{
    // Track ids are unique across all projects. Putting a known track under another project
    // therefore moves it there instead of making a second copy.
    for (auto& placed : tracks)
        if (placed.track.trackId == track.trackId)
        {
            placed = { projectId, track };
            return;
        }
    tracks.push_back ({ projectId, track });
}

FakeCloudData::Track* CloudStore::findTrack (const juce::String& trackId)
{
    for (auto& placed : tracks)
        if (placed.track.trackId == trackId)
            return &placed.track;
    return nullptr;
}

juce::String CloudStore::projectOfTrack (const juce::String& trackId) const
{
    for (const auto& placed : tracks)
        if (placed.track.trackId == trackId)
            return placed.projectId;
    return {};
}

std::vector<FakeCloudData::Track> CloudStore::tracksOf (const juce::String& projectId) const
{
    std::vector<FakeCloudData::Track> found;
    for (const auto& placed : tracks)
        if (placed.projectId == projectId)
            found.push_back (placed.track);
    // Only the copies are sorted. Equal indexes keep the order of adding: indexes 2, 0, 0 come out
    // as the two zeros, first added first, then the 2.
    std::stable_sort (found.begin(), found.end(),
                      [] (const auto& a, const auto& b) { return a.orderIndex < b.orderIndex; });
    return found;
}

int CloudStore::trackCount (const juce::String& projectId) const
{
    return (int) std::count_if (tracks.begin(), tracks.end(),
                                [&] (const auto& placed) { return placed.projectId == projectId; });
}

FakeCloudData::Version* CloudStore::findVersion (const juce::String& audioObjectKey, FakeCloudData::Track** track)
{
    // The returned pointer leads into the track's own version list, so adding a version to that
    // track can invalidate it, unlike a pointer to the track.
    for (auto& placed : tracks)
        for (auto& version : placed.track.versions)
            if (version.audioObjectKey == audioObjectKey)
            {
                // Written only on a match; otherwise the caller's pointer keeps its old value.
                if (track != nullptr)
                    *track = &placed.track;
                return &version;
            }
    return nullptr;
}

bool CloudStore::isReferenced (const juce::String& objectKey) const
{
    // Unlike findVersion, this also matches stems keys, so a stems object counts as in use too.
    for (const auto& placed : tracks)
        for (const auto& version : placed.track.versions)
            if (version.audioObjectKey == objectKey || version.stemsObjectKey == objectKey)
                return true;
    return false;
}

void CloudStore::addComment (const juce::String& trackId, const FakeCloudData::Comment& comment)
{
    // The track id is not checked, and equal comments are kept as separate entries.
    comments.push_back ({ trackId, comment });
}

std::vector<FakeCloudData::Comment> CloudStore::commentsOf (const juce::String& trackId) const
{
    std::vector<FakeCloudData::Comment> found;
    for (const auto& entry : comments)
        if (entry.trackId == trackId)
            found.push_back (entry.comment);
    return found;
}

std::vector<FakeCloudData::User> CloudStore::allUsers() const
{
    return { users.begin(), users.end() };
}

std::vector<FakeCloudData::Artist> CloudStore::allArtists() const
{
    return { artists.begin(), artists.end() };
}

std::vector<FakeCloudData::Project> CloudStore::allProjects() const
{
    return { projects.begin(), projects.end() };
}
