/*
 * Presents a finished take and turns clicks into callbacks, keeping the display state that its
 * owner sets. The version box and the three tiles are not components: resized() stores their
 * rectangles and paint() draws them, so setStats() and setVersion() have to ask for a repaint. The
 * saving and stems-ready flags meet in updateButtons(), which derives from them which buttons can
 * be clicked. A click on a button changes none of this state itself; the display follows when the
 * owner calls the matching setter.
 */
#include "ui/bounce/ReviewView.h"
#include "ui/Theme.h"

namespace
{
// Text in a box, cut with an ellipsis when it does not fit.
void drawFitted (juce::Graphics& g, const juce::String& text, FontOptions font, juce::Colour colour,
                 juce::Rectangle<float> area, juce::Justification justification)
{
    g.setFont (font);
    g.setColour (colour);
    g.drawText (text, area, justification, true);
}
} // namespace

ReviewView::ReviewView()
{
    using namespace Theme::Colours;

    // The labels stay fixed; setStats() fills in the values by the same indices.
    stats[0].label = "Duration";
    stats[1].label = "Format";
    stats[2].label = "Peak";

    title.setText ("Review your bounce", juce::dontSendNotification);
    Theme::style (title, Theme::Text::heading, textPrimary, juce::Justification::centredLeft);
    Theme::style (status, Theme::Text::secondary, textSecondary, juce::Justification::centredLeft);

    notes.setFont (Theme::font (Theme::Text::body));
    notes.setMultiLine (false);
    notes.setIndents (12, 0);
    notes.setJustification (juce::Justification::centredLeft);
    notes.setTextToShowWhenEmpty ("Notes for your team (optional)", textSecondary);

    previewButton.setIcon (IconButton::play);
    Theme::style (previewButton, accent, onAccent);
    Theme::style (saveButton, surfaceSecondary, textPrimary);
    Theme::style (discardButton, surfaceSecondary, destructive);
    Theme::style (sendButton, accent, onAccent);

    // Asks for the opposite of the state now shown. previewPlaying changes in setPreviewPlaying(),
    // so the button keeps its text until the owner confirms.
    previewButton.onClick = [this] { if (onPreview) onPreview (! previewPlaying); };
    saveButton.onClick = [this] { if (onSaveStems) onSaveStems(); };
    discardButton.onClick = [this] { if (onDiscard) onDiscard(); };
    // Passes the label last given to setVersion(), and the notes without surrounding blanks.
    sendButton.onClick = [this] { if (onSend) onSend (versionLabel, notes.getText().trim()); };

    addAndMakeVisible (title);
    addAndMakeVisible (previewButton);
    addAndMakeVisible (notes);
    addAndMakeVisible (status);
    // Hidden until setSaveVisible (true).
    addChildComponent (saveButton);
    addAndMakeVisible (discardButton);
    addAndMakeVisible (sendButton);
}

ReviewView::~ReviewView() = default;

void ReviewView::setSaving (std::optional<double> progress)
{
    saving = progress.has_value();
    // The progress is read only when there is one: 0.42 shows as "Saving 42 %".
    saveButton.setButtonText (saving ? "Saving " + juce::String (juce::roundToInt (*progress * 100.0)) + " %"
                                     : juce::String ("Save Stems"));
    updateButtons();
}

void ReviewView::setPreviewPlaying (bool playing)
{
    previewPlaying = playing;
    previewButton.setButtonText (playing ? "Pause Preview" : "Play Preview");
    previewButton.setIcon (playing ? IconButton::pause : IconButton::play);
}

void ReviewView::setStemsReady (bool ready)
{
    stemsReady = ready;
    updateButtons();
}

void ReviewView::setSaveVisible (bool visible)
{
    // Nothing moves when the visibility stays the same, so the layout is skipped.
    if (saveButton.isVisible() == visible)
        return;

    saveButton.setVisible (visible);
    resized();
}

void ReviewView::setStats (const juce::String& duration, const juce::String& format, const juce::String& peak)
{
    stats[0].value = duration;
    stats[1].value = format;
    stats[2].value = peak;
    repaint();
}

void ReviewView::setVersion (const juce::String& label, bool forApproval)
{
    versionLabel = label;
    sendButton.setButtonText (forApproval ? "Send for Approval" : "Send to Velmora");
    repaint();
}

void ReviewView::clearNotes()
{
    notes.clear();   // its undo history goes with it
}

void ReviewView::setStatus (const juce::String& text)
{
    status.setText (text, juce::dontSendNotification);
}

void ReviewView::updateButtons()
{
    // Called after either flag changes. Sending needs both conditions, so stems that arrive during
    // a save enable it only once the save ends.
    saveButton.setEnabled (! saving);
    discardButton.setEnabled (! saving);
    sendButton.setEnabled (stemsReady && ! saving);
}

void ReviewView::paint (juce::Graphics& g)
{
    using namespace Theme::Colours;

    g.setColour (textPrimary);
    g.fillRoundedRectangle (versionBox, 8.0f);
    drawFitted (g, versionLabel, Theme::font (Theme::Text::title), onAccent, versionBox, juce::Justification::centred);

    for (auto& stat : stats)
    {
        g.setColour (surfaceSecondary);
        g.fillRoundedRectangle (stat.bounds, 8.0f);

        // The text is inset by 12 on both sides, so a tile of 24 or less has no room for it.
        if (stat.bounds.getWidth() <= 24.0f)
            continue;

        // Moves the rectangle first, then trims twice the inset: a tile of 110 by 55 leaves 86 by
        // 39, starting 12 in and 8 down.
        auto inner = stat.bounds.translated (12.0f, 8.0f).withTrimmedRight (24.0f).withTrimmedBottom (16.0f);
        // Taking the label's strip shrinks inner, which leaves the space below for the value.
        auto labelArea = inner.removeFromTop (juce::jmin (16.0f, inner.getHeight()));
        drawFitted (g, stat.label, Theme::font (Theme::Text::footnote), textSecondary, labelArea, juce::Justification::centredLeft);
        drawFitted (g, stat.value, Theme::font (Theme::Text::emphasis), textPrimary, inner, juce::Justification::centredLeft);
    }
}

void ReviewView::resized()
{
    const int w = getWidth(), h = getHeight();
    // The rows and gaps add up to 210 (20 + 11 + 55 + 11 + 47 + 32 + 34). A taller view centres
    // them: at a height of 300 they start at 45.
    const int block = juce::jmin (h, 210);
    auto area = juce::Rectangle<int> (0, (h - block) / 2, w, block);

    title.setBounds (area.removeFromTop (20));
    area.removeFromTop (11);

    // Row 1: the version box, then three equal tiles with gaps of 10.
    auto row = area.removeFromTop (55);
    const int boxWidth = juce::jmin (w, 160);
    versionBox = row.removeFromLeft (boxWidth).toFloat();
    // In a width of 520 the box takes 160 and the three gaps 30, so each tile is 110 wide.
    const float tileWidth = juce::jmax (0.0f, (float) (w - boxWidth - juce::jmin (w - boxWidth, 10) - 20) / 3.0f);
    float x = (float) boxWidth;

    for (auto& stat : stats)
    {
        // Gap and tile are each capped at the width left, so in a narrow view the tiles shrink to
        // nothing at the right edge instead of passing it.
        x += juce::jmin ((float) w - x, 10.0f);
        const auto width = juce::jmin ((float) w - x, tileWidth);
        stat.bounds = { x, (float) row.getY(), width, (float) row.getHeight() };
        x += width;
    }

    // Row 2: preview, and the notes beside it.
    area.removeFromTop (11);
    row = area.removeFromTop (47);
    previewButton.setBounds (row.removeFromLeft (boxWidth));
    row.removeFromLeft (10);
    // The field takes the top 32 of the row's 47, while the preview button beside it fills the
    // full height.
    notes.setBounds (row.removeFromTop (32));

    // Row 3, from the right: send, discard, save (when shown); the status line takes the rest.
    area.removeFromTop (32);
    row = area.removeFromTop (34);
    // Each removal is limited to what is left of the row, so in a narrow view the send button is
    // the last to lose width.
    sendButton.setBounds (row.removeFromRight (170));
    row.removeFromRight (10);
    discardButton.setBounds (row.removeFromRight (105));
    row.removeFromRight (10);

    // A hidden save button leaves its 125 and the gap of 10 to the status line.
    if (saveButton.isVisible())
    {
        saveButton.setBounds (row.removeFromRight (125));
        row.removeFromRight (10);
    }

    status.setBounds (row);
}
