#pragma once

#include "cloud/Model.h"
#include "ui/bounce/ProgressTrack.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The bottom strip of the Bounce window: how much of the account's storage is used, as a thin bar
// and a line of text that turn orange at 80 % and red at 95 %, and on the right a badge with the
// plan ("Upgrade" for the free plan). Shows what the editor hands it; makes no call of its own.
class StorageFooter : public juce::Component
{
public:
    StorageFooter();
    ~StorageFooter() override;

    void setAccount (const Model::Account& account);

    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    std::function<void()> onUpgrade;
    ProgressTrack bar;
    juce::Label usageLabel;
    juce::String badgeText;
    bool upgrade = false;
    juce::Rectangle<float> badgeArea;

private:
    JUCE_DECLARE_NON_COPYABLE (StorageFooter)
};

// A size in decimal units with one decimal at most: "999 bytes", "1.5 KB", "2.3 GB".
juce::String formatBytes (long long bytes);
