#pragma once

#include "tools/fake-cloud/CloudRecords.h"

#include <deque>

// The service's records: users, artists, projects with roles, tracks with versions, comments, the
// update info, blocked-send reports and discarded keys. Pointers it hands out stay valid while the
// record exists (deques). Not locked: the stand-in's state lock guards it.
class CloudStore
{
public:
    void putUser (const FakeCloudData::User& user);
    FakeCloudData::User* findUser (const juce::String& uid);
    FakeCloudData::User& ensureUser (const juce::String& uid);   // a new user is named after its uid

    void putArtist (const FakeCloudData::Artist& artist);
    FakeCloudData::Artist* findArtist (const juce::String& artistId);
    std::vector<FakeCloudData::Artist> artistsOwnedBy (const juce::String& uid) const;

    void putProject (const FakeCloudData::Project& project);
    FakeCloudData::Project* findProject (const juce::String& projectId);
    juce::String roleOf (const FakeCloudData::Project& project, const juce::String& uid) const;
    std::vector<FakeCloudData::Project> projectsOf (const juce::String& uid) const;

    void putTrack (const juce::String& projectId, const FakeCloudData::Track& track);
    FakeCloudData::Track* findTrack (const juce::String& trackId);
    juce::String projectOfTrack (const juce::String& trackId) const;
    std::vector<FakeCloudData::Track> tracksOf (const juce::String& projectId) const;   // by orderIndex
    int trackCount (const juce::String& projectId) const;

    // The version that holds this audio key, and its track; nullptr when none does.
    FakeCloudData::Version* findVersion (const juce::String& audioObjectKey, FakeCloudData::Track** track = nullptr);
    bool isReferenced (const juce::String& objectKey) const;   // audio or stems key of a version

    void addComment (const juce::String& trackId, const FakeCloudData::Comment& comment);
    std::vector<FakeCloudData::Comment> commentsOf (const juce::String& trackId) const;

    std::vector<FakeCloudData::User> allUsers() const;
    std::vector<FakeCloudData::Artist> allArtists() const;
    std::vector<FakeCloudData::Project> allProjects() const;

    FakeCloudData::UpdateInfo updateInfo;
    std::vector<FakeCloudData::BlockedReport> reports;
    juce::StringArray discards;

private:
    struct PlacedTrack
    {
        juce::String projectId;
        FakeCloudData::Track track;
    };

    struct TrackComments
    {
        juce::String trackId;
        FakeCloudData::Comment comment;
    };

    std::deque<FakeCloudData::User> users;
    std::deque<FakeCloudData::Artist> artists;
    std::deque<FakeCloudData::Project> projects;
    std::deque<PlacedTrack> tracks;
    std::vector<TrackComments> comments;
};
