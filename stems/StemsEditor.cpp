/*
 * Builds the window once in the constructor and from then on keeps it current by polling: a timer
 * tick compares the processor's change counter, reads names and switch again only when it moved,
 * then updates the status line and the meter. User input goes the other way, from the callbacks of
 * the name field and the switch straight into the processor. The track name and colour are read
 * under the processor's trackLock, which is released before a component is touched. paint() draws
 * into the rectangles resized() computed, so a new track colour needs both.
 */
#include "stems/StemsEditor.h"

#include "BinaryData.h"
#include "ui/Theme.h"

namespace
{
constexpr int editorWidth = 380, editorHeight = 320;

void styleLabel (juce::Label& label, const juce::String& text, Theme::Text style, juce::Colour colour)
{
    label.setText (text, juce::dontSendNotification);
    Theme::style (label, style, colour, juce::Justification::centredLeft);
}
} // namespace

StemsEditor::StemsEditor (StemsProcessor& p)
    : AudioProcessorEditor (p), processor (p), statusColour (Theme::Colours::textSecondary)
{
    setLookAndFeel (&look.get());

    // Set before refreshTrack() runs below, which calls it: an empty std::function would throw.
    isEditingName = [this] { return nameEditor.hasKeyboardFocus (true); };

    icon.setImage (juce::ImageCache::getFromMemory (BinaryData::appicon_png, BinaryData::appicon_pngSize),
                   juce::RectanglePlacement::centred);
    addAndMakeVisible (icon);

    styleLabel (captionLabel, "Stem name", Theme::Text::caption, Theme::Colours::textSecondary);
    addAndMakeVisible (captionLabel);

    nameEditor.setFont (Theme::font (Theme::Text::emphasis));
    nameEditor.setColour (juce::TextEditor::backgroundColourId, Theme::Colours::background);
    nameEditor.setColour (juce::TextEditor::textColourId, Theme::Colours::textPrimary);
    nameEditor.setIndents (10, 0);
    nameEditor.setJustification (juce::Justification::centredLeft);
    nameEditor.setMultiLine (false);
    nameEditor.onReturnKey = [this]
    {
        // Leaving the field applies the name (focus lost); without the focus, apply it here.
        if (isEditingName())
        {
            if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
                focused->giveAwayKeyboardFocus();
        }
        else
        {
            applyName();
        }
    };
    nameEditor.onFocusLost = [this] { applyName(); };
    addAndMakeVisible (nameEditor);

    styleLabel (trackLabel, {}, Theme::Text::caption, Theme::Colours::textSecondary);
    addAndMakeVisible (trackLabel);
    styleLabel (includeLabel, "Include in bounces", Theme::Text::emphasis, Theme::Colours::textPrimary);
    addAndMakeVisible (includeLabel);
    styleLabel (hintLabel, "Put it last on the track, after your other plugins.", Theme::Text::caption,
                Theme::Colours::textSecondary);
    addAndMakeVisible (hintLabel);

    includeSwitch.setToggleState (processor.included.load(), juce::dontSendNotification);
    includeSwitch.onClick = [this]
    {
        processor.included = includeSwitch.getToggleState();
        // The included flag is saved with the session but is no parameter, so the host has to be
        // told that the state changed.
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
    };
    addAndMakeVisible (includeSwitch);

    addAndMakeVisible (meter);

    styleLabel (statusLabel, "Waiting for Velmora Bounce", Theme::Text::caption, Theme::Colours::textSecondary);
    addAndMakeVisible (statusLabel);

    // Fills in the texts while the window still has no size; setSize() comes last and lays out the
    // finished children at the real width.
    refreshTrack();
    startTimerHz (30);
    setSize (editorWidth, editorHeight);
}

StemsEditor::~StemsEditor()
{
    // The look is a member and is released before the base class is destroyed, so the component
    // lets go of it first.
    setLookAndFeel (nullptr);
    stopTimer();
}

juce::uint32 StemsEditor::trackColour() const
{
    const juce::ScopedLock sl (processor.trackLock);
    return processor.trackColour;
}

void StemsEditor::refreshTrack()
{
    // The counter is read before the data: a change that lands in between leaves the stored count
    // behind, and the next tick refreshes again.
    lastChangeCount = processor.uiChangeCount.load();

    juce::String track;
    {
        const juce::ScopedLock sl (processor.trackLock);
        track = processor.trackName;
    }

    trackLabel.setText (track.isNotEmpty() ? "Track: " + track : juce::String ("Your DAW doesn't share the track name"),
                        juce::dontSendNotification);

    // Typing is never overwritten.
    if (! isEditingName())
        nameEditor.setText (processor.getStemName(), juce::dontSendNotification);

    includeSwitch.setToggleState (processor.included.load(), juce::dontSendNotification);
    // The track line moves when a colour appears or goes away, so new properties need a new layout
    // as well as a repaint.
    resized();
    repaint();
}

void StemsEditor::applyName()
{
    processor.setCustomStemName (nameEditor.getText());
    // Read back because the processor trims the text and has fallbacks: an emptied field shows the
    // track's name, or "Stem" when there is none.
    nameEditor.setText (processor.getStemName(), juce::dontSendNotification);
}

StemsEditor::Status StemsEditor::statusFor (int engineState, bool speculative, bool bouncePresent)
{
    // The engine's state comes before presence below, so a speculative capture has to become idle
    // here: with a live Bounce plug-in it then reads as connected, without one as waiting.
    const auto state = engineState == CaptureEngine::capturing && speculative ? (int) CaptureEngine::idle : engineState;

    if (state == CaptureEngine::capturing || state == CaptureEngine::stopping)
        return { "Recording with Velmora Bounce", Theme::Colours::destructive };
    if (state == CaptureEngine::armed)
        return { "Armed with Velmora Bounce", Theme::Colours::accent };
    if (bouncePresent)
        return { "Connected to Velmora Bounce", Theme::Colours::success };
    return { "Waiting for Velmora Bounce", Theme::Colours::textSecondary };
}

void StemsEditor::timerCallback()
{
    if (processor.uiChangeCount.load() != lastChangeCount)
        refreshTrack();

    const auto status = statusFor (processor.capture.state.load(), processor.capture.speculative.load(),
                                   processor.member.isBouncePresent());

    // The dot is drawn by paint() and not by the label, so a change needs a repaint of the window;
    // an unchanged status costs none.
    if (status.text != statusLabel.getText() || status.colour != statusColour)
    {
        statusLabel.setText (status.text, juce::dontSendNotification);
        statusColour = status.colour;
        repaint();
    }

    // The exchange takes the highest peak since the last tick and clears it, so a short peak
    // between two ticks still shows. A level rises at once and falls by 15 % a tick: 1.0, then
    // 0.85, then 0.7225 in silence.
    for (int c = 0; c < 2; ++c)
        levels[c] = juce::jmax (levels[c] * 0.85f, processor.editorPeaks[c].exchange (0.0f));

    meter.setLevels (levels[0], levels[1]);
}

void StemsEditor::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::background);

    const auto heading = Theme::font (Theme::Text::heading).withHeight (17.0f);
    juce::AttributedString title;
    title.setJustification (juce::Justification::centredLeft);
    title.append ("VELMORA", heading.withStyle ("Bold"), Theme::Colours::accent);
    title.append (" Stems", heading.withStyle ("Regular"), Theme::Colours::textPrimary);
    title.draw (g, titleArea);

    g.setColour (Theme::Colours::surfaceSecondary);
    g.fillRoundedRectangle (cardArea, 16.0f);

    const juce::Colour colour (trackColour());

    if (colour.getAlpha() != 0)
    {
        g.setColour (colour);
        g.fillEllipse (trackDot);
    }

    g.setColour (statusColour);
    g.fillEllipse (statusDot);
}

void StemsEditor::resized()
{
    const auto w = getWidth(), h = getHeight();
    // At the window's 380 pixels d is 340 and inner, below, is 312. The clamps keep widths from
    // going negative while the window has no size, as during the constructor's first refresh.
    const auto d = juce::jmax (0, w - 40);

    icon.setBounds (20, 20, 28, 28);
    titleArea = juce::Rectangle<int> (56, 20, juce::jmax (0, d - 36), 28).toFloat();

    cardArea = juce::Rectangle<int> (20, 62, d, 118).toFloat();
    const auto inner = juce::jmax (0, d - 28);
    captionLabel.setBounds (34, 76, inner, 16);
    nameEditor.setBounds (34, 98, inner, 36);

    // With a dot the label starts 14 pixels further right and is 14 narrower, so both cases end at
    // the same edge: 48 + 298 and 34 + 312 are 346.
    if (juce::Colour (trackColour()).getAlpha() != 0)
    {
        trackDot = { 34.0f, 147.0f, 8.0f, 8.0f };
        trackLabel.setBounds (48, 142, juce::jmax (0, d - 42), 18);
    }
    else
    {
        trackDot = {};
        trackLabel.setBounds (34, 142, inner, 18);
    }

    includeSwitch.setBounds (w - 68, 194, 48, 28);
    includeLabel.setBounds (20, 194, juce::jmax (0, d - 48), 28);
    hintLabel.setBounds (20, 226, d, 16);
    meter.setBounds (20, 256, d, 12);

    // Measured from the bottom edge, 282 at a height of 320. The 5 pixel offset centres the 8
    // pixel dot on the 18 pixel line.
    const auto statusY = h - 38;
    statusDot = juce::Rectangle<int> (20, statusY + 5, 8, 8).toFloat();
    statusLabel.setBounds (34, statusY, juce::jmax (0, d - 14), 18);
}
