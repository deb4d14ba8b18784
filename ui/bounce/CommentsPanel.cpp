#include "ui/bounce/CommentsPanel.h"

CommentsPanel::CommentsPanel (VelmoraClient& c) : client (c) {}

CommentsPanel::~CommentsPanel() = default;

void CommentsPanel::setTrack (const juce::String& artist, const juce::String& project, const juce::String& track)
{
    if (artist == artistId && project == projectId && track == trackId)
        return;

    artistId = artist;
    projectId = project;
    trackId = track;
    refresh();
}

void CommentsPanel::refresh()
{
    ++refreshes;
}
