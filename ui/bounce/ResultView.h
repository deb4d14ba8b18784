#pragma once

#include "ui/bounce/ProgressTrack.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// An upload as the bounce panel shows it: a round badge (an arrow while sending, a tick when done, an
// exclamation mark on failure), a title, a message, a progress bar with its percentage while the
// upload runs, and up to three buttons. It only draws, lays out and reports clicks; the panel fills it.
class ResultView : public juce::Component
{
public:
    enum Badge : int
    {
        progress = 0,   // an upward arrow on the accent colour
        success = 1,    // a tick on success green
        warning = 2     // an exclamation mark on warning orange
    };

    ResultView();
    ~ResultView() override;

    // Called by the first, second and third button, each only when installed.
    std::function<void()> onPrimary, onSecondary, onTertiary;

    // The bar takes p clamped to [0, 1]; the percentage shows p itself, rounded ("130 %").
    void setProgress (double p);

    // Each button takes its text and shows only with a text; the row is laid out again.
    void setButtons (const juce::String& first, const juce::String& second, const juce::String& third);

    // The bar and its percentage show only with the progress badge; the progress starts at 0.
    void setBadge (Badge newBadge);
    Badge getBadge() const { return badge; }

    void setTitle (const juce::String& text);
    void setMessage (const juce::String& text);

    // A message made of a text from elsewhere (a service's error) and a sentence of ours under it.
    // Ours always shows whole; the other is cut with an ellipsis to the lines left over.
    void setMessage (const juce::String& detail, const juce::String& fixed);

    // The lines the message label wraps a text into at its width (explicit line breaks included).
    int linesOf (const juce::String& text) const;

    juce::Rectangle<float> getBadgeBounds() const { return badgeBounds; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Label title, message, percent;
    ProgressTrack track;
    juce::TextButton primaryButton, secondaryButton, tertiaryButton;

private:
    void fitMessage();

    Badge badge = progress;
    juce::String messageDetail, messageFixed;   // the parts of a two-part message; fixed empty: one text
    int messageTop = 0;
    juce::Rectangle<float> badgeBounds;

    JUCE_DECLARE_NON_COPYABLE (ResultView)
};
