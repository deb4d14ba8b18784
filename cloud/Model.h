#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Records of the cloud service, parsed from its replies. Plain values, copied freely; a key that a
// reply lacks reads as an empty text, 0 or false.
namespace Model
{
// The track a session sends to. trackId is empty for a track that does not exist yet.
struct LinkedTrack
{
    juce::String artistId, projectId, trackId, artistName, projectName, trackTitle, coverUrl;
};

// One track of a project. versionCount is -1 until the project's track list has come and 0 for a
// track that its first upload will create.
struct Track
{
    juce::String title;
    int versionCount = 0;
    juce::String trackId;
};

// A project with its tracks ("pluginListTracks"). The role "Creative" means the user's versions go
// for approval and the user creates no tracks.
struct Project
{
    juce::String name;
    juce::String artistName;
    std::vector<Track> tracks;
    juce::String projectId;
    juce::String artistId;
    juce::String coverUrl;
    juce::String role;
    // A reply may list more tracks than a list keeps (Library::maxListed): how many were left out
    // of `tracks`, and how many of those exist already (they still count for a new track's place).
    int tracksLeftOut = 0;
    int createdTracksLeftOut = 0;
};

// One entry of the project list ("pluginListProjects").
struct ProjectSummary
{
    juce::String artistId, artistName, projectId, projectName, coverUrl, role;
};

// An artist the user may create projects for.
struct ArtistSummary
{
    juce::String artistId, artistName, pictureUrl;
};

// The signed-in account and its storage ("pluginAccount"). tier is empty until loaded.
struct Account
{
    juce::String userName;
    juce::String tier;
    juce::int64 bytesUsed = 0;
    juce::int64 storageLimit = 0;
    bool unlimited = false;
};

// A comment on a version, with its answers.
struct Comment
{
    juce::String text;
    juce::String userName;
    juce::String profilePicture;
    bool deletedUser = false;
    juce::int64 dateCreated = 0;
    std::vector<Comment> replies;
};

// The bounce panel's state, as handed to the editor on every change.
enum class BounceState
{
    idle = 0,
    armed = 1,
    recording = 2,
    review = 3,
    uploading = 4,
    done = 5,
    failed = 6
};
} // namespace Model
