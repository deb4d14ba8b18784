#pragma once

#include "cloud/Model.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The top strip of the Bounce window: the icon and "VELMORA Bounce" on the left; on the right an
// update button when an update is known, the user's name and a round avatar whose click opens a
// one-item menu to sign out. It only draws and reports: the editor fills it and decides what
// signing out does.
class HeaderBar : public juce::Component
{
public:
    HeaderBar();
    ~HeaderBar() override;

    // The name label's text and the initials drawn without a picture.
    void setAccount (const Model::Account& account);

    // Shows or hides the account part (avatar and name); hidden on the sign-in screen.
    void setAccountVisible (bool visible);

    // Opens the update page, when one is known.
    void openDownloadPage() const;

    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    // At most two capitals: the first letters of the first two words (split at every space).
    static juce::String initialsOf (const juce::String& userName);

    std::function<void()> onSignOut;
    bool accountVisible = true;
    juce::ImageComponent icon;
    juce::Label nameLabel;
    juce::TextButton updateButton;
    juce::String downloadUrl;
    juce::String initials;
    juce::Image avatar;
    juce::Rectangle<float> titleArea, avatarArea;

    // Shows the account menu at the avatar; tests put their own in its place.
    std::function<void (juce::PopupMenu, juce::Rectangle<int> screenArea)> presentMenu;

private:
    void showAccountMenu();

    JUCE_DECLARE_NON_COPYABLE (HeaderBar)
};
