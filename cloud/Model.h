#pragma once

#include <juce_core/juce_core.h>

// Records of the cloud service, parsed from its replies.
namespace Model
{
// The track a session sends to. trackId is empty for a track that does not exist yet.
struct LinkedTrack
{
    juce::String artistId, projectId, trackId, artistName, projectName, trackTitle, coverUrl;
};
} // namespace Model
