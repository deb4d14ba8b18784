#pragma once

#include "ui/bounce/CommentsPanel.h"
#include "ui/bounce/StemsPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Placeholder of the panel beside the bounce panel: holds the comments and the stems and shows the
// editor's hints; no tabs yet. Replaced by the real panel.
class SidePanel : public juce::Component
{
public:
    SidePanel (VelmoraClient& client, StemsLink::Host& host);
    ~SidePanel() override;

    // Shows a short line (the outcome of a click on a comment's timecode).
    void showHint (const juce::String& text);

    void paint (juce::Graphics& g) override;
    void resized() override;

    CommentsPanel comments;
    StemsPanel stems;
    juce::Label hint;

private:
    JUCE_DECLARE_NON_COPYABLE (SidePanel)
};
