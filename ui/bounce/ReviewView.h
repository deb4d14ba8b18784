#pragma once

#include "ui/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <optional>

// The finished take, shown by the bounce panel in place of its arm button: the version it will
// become, three facts (duration, format, peak), a notes field, the preview button and the buttons to
// save its stems, discard it or send it. It only draws, lays out and reports clicks; the panel fills
// it and decides what the callbacks do.
class ReviewView : public juce::Component
{
public:
    struct Stat
    {
        juce::String value;
        juce::String label;
        juce::Rectangle<float> bounds;
    };

    ReviewView();
    ~ReviewView() override;

    // Called by the buttons, each only when installed.
    std::function<void()> onDiscard;
    std::function<void (bool play)> onPreview;
    std::function<void()> onSaveStems;
    std::function<void (const juce::String& versionLabel, const juce::String& notes)> onSend;

    // A value while a stems save runs (its progress, 0 to 1): the save button shows it and the save,
    // discard and send buttons are disabled. No value ends the saving display.
    void setSaving (std::optional<double> progress);

    // The preview button reads "Pause Preview" while the take plays, else "Play Preview".
    void setPreviewPlaying (bool playing);

    // Whether the stems are in (the send button waits for them).
    void setStemsReady (bool ready);

    // Shows or hides "Save Stems"; lays the buttons out again when that changes.
    void setSaveVisible (bool visible);

    // The three tiles' values, in the order duration, format, peak.
    void setStats (const juce::String& duration, const juce::String& format, const juce::String& peak);

    // The version box, and the send button's text for a version that goes for approval or not.
    void setVersion (const juce::String& label, bool forApproval);

    // Empties the notes, undo history included.
    void clearNotes();

    void setStatus (const juce::String& text);

    bool isSaving() const { return saving; }
    bool isPreviewPlaying() const { return previewPlaying; }
    bool areStemsReady() const { return stemsReady; }
    const juce::String& getVersionLabel() const { return versionLabel; }
    juce::Rectangle<float> getVersionBox() const { return versionBox; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    std::array<Stat, 3> stats;
    juce::Label title, status;
    juce::TextEditor notes;
    IconButton previewButton { "Play Preview" };
    juce::TextButton discardButton { "Discard" }, sendButton { "Send to Velmora" }, saveButton { "Save Stems" };

private:
    void updateButtons();

    juce::String versionLabel;
    juce::Rectangle<float> versionBox;
    bool stemsReady = true, saving = false, previewPlaying = false;

    JUCE_DECLARE_NON_COPYABLE (ReviewView)
};
