/*
 * Draws the title and the avatar itself and leaves the icon, the name and the update button to
 * child components. resized() works out titleArea and avatarArea, which paint() draws into and
 * mouseUp() tests clicks against, so both depend on the layout having run. A click on the avatar
 * goes through showAccountMenu() and presentMenu to onSignOut.
 */
#include "ui/HeaderBar.h"
#include "platform/Launcher.h"
#include "ui/DrawImageClipped.h"
#include "ui/Theme.h"
#include "ui/UpperCase.h"

#include "BinaryData.h"

HeaderBar::HeaderBar()
{
    icon.setImage (juce::ImageCache::getFromMemory (BinaryData::appicon_png, BinaryData::appicon_pngSize),
                   juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
    // Clicks on the icon fall through to the bar itself.
    icon.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (icon);

    Theme::style (nameLabel, Theme::Text::secondary, Theme::Colours::textSecondary, juce::Justification::centredRight);
    addAndMakeVisible (nameLabel);

    updateButton.setColour (juce::TextButton::buttonColourId, Theme::Colours::accent);
    updateButton.setColour (juce::TextButton::textColourOffId, Theme::Colours::onAccent);
    updateButton.setColour (juce::TextButton::textColourOnId, Theme::Colours::onAccent);
    updateButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    updateButton.onClick = [this] { openDownloadPage(); };
    // Starts hidden. resized() gives the button bounds only while it is visible, so the layout has
    // to run again after it is shown or hidden.
    addChildComponent (updateButton);

    presentMenu = [] (juce::PopupMenu menu, juce::Rectangle<int> screenArea)
    {
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (screenArea));
    };
}

HeaderBar::~HeaderBar() = default;

juce::String HeaderBar::initialsOf (const juce::String& userName)
{
    juce::StringArray tokens;
    tokens.addTokens (userName, " ", {});
    juce::String result;

    // Doubled spaces yield empty tokens, which are skipped. "anna maria lopez" gives "AM": the
    // length check shuts out the third word.
    for (auto& token : tokens)
        if (result.length() <= 1 && token.isNotEmpty())
            result += withCapitalFirst (token.substring (0, 1));

    return result;
}

void HeaderBar::setAccount (const Model::Account& account)
{
    nameLabel.setText (account.userName, juce::dontSendNotification);
    initials = initialsOf (account.userName);
    repaint();
}

void HeaderBar::setAccountVisible (bool visible)
{
    accountVisible = visible;
    nameLabel.setVisible (visible);
    repaint();
}

void HeaderBar::openDownloadPage() const
{
    if (downloadUrl.isNotEmpty())
        Launcher::openUrl (downloadUrl.toStdString());
}

void HeaderBar::mouseUp (const juce::MouseEvent& e)
{
    if (accountVisible && avatarArea.contains (e.position))
        showAccountMenu();
}

void HeaderBar::showAccountMenu()
{
    juce::PopupMenu menu;
    // The menu answers later, when the bar may already be gone; the pointer is null by then and
    // the choice is dropped.
    juce::Component::SafePointer<HeaderBar> safe (this);
    menu.addItem ("Sign out", [safe]
    {
        if (safe != nullptr && safe->onSignOut)
            safe->onSignOut();
    });

    if (presentMenu)
        presentMenu (std::move (menu), localAreaToGlobal (avatarArea.toNearestInt()));
}

void HeaderBar::paint (juce::Graphics& g)
{
    const juce::Font title (Theme::font (Theme::Text::title));
    juce::AttributedString text;
    text.append ("VELMORA", title, Theme::Colours::accent);
    text.append (" Bounce", title.withTypefaceStyle ("Regular"), Theme::Colours::textPrimary);
    text.setJustification (juce::Justification::centredLeft);
    text.setWordWrap (juce::AttributedString::none);
    text.draw (g, titleArea);

    if (! accountVisible)
        return;

    if (avatar.isValid())
    {
        drawImageClipped (g, avatar, avatarArea, avatarArea.getWidth() / 2.0f);
        return;
    }

    g.setGradientFill (juce::ColourGradient (Theme::Colours::accent, avatarArea.getTopLeft(), Theme::Colours::bannerGray,
                                             avatarArea.getBottomRight(), false));
    g.fillEllipse (avatarArea);
    g.setColour (Theme::Colours::onAccent);
    g.setFont (juce::Font (Theme::font (Theme::Text::emphasis)));
    g.drawText (initials, avatarArea, juce::Justification::centred, false);
}

void HeaderBar::resized()
{
    const int w = getWidth(), h = getHeight();
    int left = juce::jmin (w, 36);
    icon.setBounds (0, (h - 36) / 2, left, 36);
    // From here on `left` is the limit for the pieces on the right: 36 + 8 = 44 in a bar of normal
    // width.
    left += juce::jmin (w - left, 8);

    // Pieces from the right edge, each taking at most the width still left.
    int right = w;
    // In a bar 240 wide the avatar moves `right` to 204 and the gap to 194; the name then gets
    // min(160, 194 - 44) = 150, and later pieces get 0.
    auto take = [&] (int wanted) { const int width = juce::jmin (wanted, juce::jmax (0, right - left)); right -= width; return width; };

    const int avatarWidth = take (36);
    avatarArea = juce::Rectangle<int> (right, (h - 36) / 2, avatarWidth, 36).toFloat();
    take (10);
    const int nameWidth = take (160);
    nameLabel.setBounds (right, 0, nameWidth, h);

    // A hidden button takes no room, which leaves its width to the title.
    if (updateButton.isVisible())
    {
        take (8);
        const int buttonWidth = take (getLookAndFeel().getTextButtonWidthToFitText (updateButton, 28) + 20);
        updateButton.setBounds (right, (h - 28) / 2, buttonWidth, 28);
    }

    // The title starts after the icon and its gap (36 + 8) and ends where the last piece taken
    // from the right begins.
    titleArea = juce::Rectangle<int> (44, 0, juce::jmax (0, right - 44), h).toFloat();
}
