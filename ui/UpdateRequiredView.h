#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Laid over the whole Bounce window when the service no longer works with this version: it explains,
// offers the download page and shows the installed and the new version. It takes every click, so
// nothing beneath it can be used while it shows. The editor decides when it shows and fills it.
class UpdateRequiredView : public juce::Component
{
public:
    UpdateRequiredView();
    ~UpdateRequiredView() override;

    // The download page, or the maker's web site when no address is known.
    void openDownloadPage() const;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::ImageComponent icon;
    juce::Label titleLabel, messageLabel, versionsLabel;
    juce::TextButton downloadButton { "Download the update" };
    juce::String downloadUrl;

private:
    JUCE_DECLARE_NON_COPYABLE (UpdateRequiredView)
};
