#pragma once

#include "ui/bounce/CommentsPanel.h"
#include "ui/bounce/StemsPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The right-hand panel of the track screen: the current track's comments and the live stems behind
// two tabs, and a hint line where the editor tells what a click on a timecode did. Message thread
// only.
class SidePanel : public juce::Component
{
public:
    SidePanel (VelmoraClient& client, StemsLink::Host& host);
    ~SidePanel() override;

    // Shows the text for 4 seconds, unless a newer hint takes its place.
    void showHint (const juce::String& text);

    // Clears the hint when it is still the one numbered `sequence` (the delayed end of showHint).
    void endHint (int sequence);

    // Switches to the stems page, or back to the comments.
    void showStems (bool shouldShowStems);

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The width of a tab for its text.
    static int tabWidth (const juce::String& text);

    static constexpr int hintMs = 4000;

    CommentsPanel comments;
    StemsPanel stems;
    juce::TextButton commentsTab { "Comments" };
    juce::TextButton stemsTab { "Stems" };
    juce::Label hint;
    bool showingStems = false;
    int hintSequence = 0;
    juce::Rectangle<float> tabsArea;

private:
    JUCE_DECLARE_NON_COPYABLE (SidePanel)
};
