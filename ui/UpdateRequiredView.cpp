/*
 * Presents a full-size notice whose fixed texts, styles and click handler are set once in the
 * constructor, with resized() stacking the children in one centred column and paint() covering the
 * area behind them. The versions label and downloadUrl get no content here; whoever shows the view
 * fills in these public fields. The address is read at the moment of the click, so it may be set
 * or changed at any time before that.
 */
#include "ui/UpdateRequiredView.h"
#include "platform/Launcher.h"
#include "ui/Theme.h"

#include "BinaryData.h"
#include "VelmoraBuildConfig.h"

UpdateRequiredView::UpdateRequiredView()
{
    using namespace Theme::Colours;

    icon.setImage (juce::ImageCache::getFromMemory (BinaryData::appicon_png, BinaryData::appicon_pngSize),
                   juce::RectanglePlacement::centred);
    addAndMakeVisible (icon);

    titleLabel.setText ("Update Velmora Bounce", juce::dontSendNotification);
    Theme::style (titleLabel, Theme::Text::title, textPrimary, juce::Justification::centred);
    addAndMakeVisible (titleLabel);

    messageLabel.setText ("This version no longer works with Velmora. Install the new one to keep sending your bounces. "
                          "Your sessions and their links are kept.",
                          juce::dontSendNotification);
    Theme::style (messageLabel, Theme::Text::secondary, textSecondary, juce::Justification::centredTop);
    addAndMakeVisible (messageLabel);

    Theme::style (versionsLabel, Theme::Text::caption, textSecondary, juce::Justification::centred);
    addAndMakeVisible (versionsLabel);

    downloadButton.setColour (juce::TextButton::buttonColourId, accent);
    downloadButton.setColour (juce::TextButton::textColourOffId, onAccent);
    downloadButton.setColour (juce::TextButton::textColourOnId, onAccent);
    downloadButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    downloadButton.onClick = [this] { openDownloadPage(); };
    addAndMakeVisible (downloadButton);
}

UpdateRequiredView::~UpdateRequiredView() = default;

void UpdateRequiredView::openDownloadPage() const
{
    // Both branches are made a juce::String so that the conditional has one type, which is then
    // converted for the launcher.
    Launcher::openUrl ((downloadUrl.isNotEmpty() ? downloadUrl : juce::String (VELMORA_WEBSITE_URL)).toStdString());
}

// Clicks stop here: nothing beneath the notice can be used while it shows.
void UpdateRequiredView::mouseDown (const juce::MouseEvent&) {}

void UpdateRequiredView::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::background);
}

void UpdateRequiredView::resized()
{
    const int w = getWidth(), h = getHeight();
    // The column keeps 24 pixels free on each side and stops growing at 420: a width of 400 gives
    // 352, a width of 900 gives 420.
    const int cw = juce::jmin (w, 468) - 48;
    const int x = (w - cw) / 2;
    // 256 is the height of the stack, whose last row starts at 238 and is 18 high; a new row or a
    // moved offset needs this number changed too.
    const int y = (h - 256) / 2;

    icon.setBounds (x + (cw - 72) / 2, y, 72, 72);
    titleLabel.setBounds (x, y + 88, cw, 30);
    messageLabel.setBounds (x, y + 126, cw, 40);
    downloadButton.setBounds (x + (cw - 220) / 2, y + 186, 220, 40);
    versionsLabel.setBounds (x, y + 238, cw, 18);
}
