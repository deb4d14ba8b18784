#pragma once

#include "cloud/VelmoraClient.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Placeholder of the comments of the current track: the editor's interface to it (track, refresh,
// seek callback) with no list of its own yet. Replaced by the real panel.
class CommentsPanel : public juce::Component
{
public:
    explicit CommentsPanel (VelmoraClient& client);
    ~CommentsPanel() override;

    // Shows this track's comments; nothing changes when the ids are those already shown.
    void setTrack (const juce::String& artistId, const juce::String& projectId, const juce::String& trackId);

    // Loads the comments again.
    void refresh();

    std::function<void (double seconds, const juce::String& label)> onSeek;
    std::function<void (const juce::String&)> onTitleChanged;

    juce::String artistId, projectId, trackId;
    int refreshes = 0;

private:
    VelmoraClient& client;

    JUCE_DECLARE_NON_COPYABLE (CommentsPanel)
};
