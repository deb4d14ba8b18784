#pragma once

#include "stems/StemsProcessor.h"
#include "ui/LevelMeter.h"
#include "ui/SwitchButton.h"
#include "ui/VelmoraLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// The Stems plug-in's window (380 × 320): the stem's name (editable) and the DAW track it sits on,
// the include switch, where to put the plug-in, the track's level, and whether a Bounce plug-in is
// present, armed or recording. It reads everything from its processor and the link region, 30 times
// a second, and writes only the custom stem name and the included flag. Message thread only.
class StemsEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit StemsEditor (StemsProcessor& processor);
    ~StemsEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // Reads the track line, the name (unless the user is typing it) and the switch again.
    void refreshTrack();

    struct Status
    {
        juce::String text;
        juce::Colour colour;
    };

    // The status line for the capture engine's state (a speculative capture counts as idle) and
    // whether a leading Bounce plug-in's heartbeat is live.
    static Status statusFor (int engineState, bool speculative, bool bouncePresent);

    // Whether the user is typing in the name field (the field or a child holds the keyboard focus);
    // tests stand in for the focus, which needs a window on screen.
    std::function<bool()> isEditingName;

    StemsProcessor& processor;
    juce::SharedResourcePointer<VelmoraLookAndFeel> look;
    juce::ImageComponent icon;
    juce::Label captionLabel;
    juce::Label trackLabel;
    juce::Label includeLabel;
    juce::Label statusLabel;
    juce::Label hintLabel;
    juce::TextEditor nameEditor;
    SwitchButton includeSwitch;
    LevelMeter meter;
    juce::Rectangle<float> titleArea, cardArea, trackDot, statusDot;
    int lastChangeCount = -1;
    float levels[2] = { 0.0f, 0.0f };
    juce::Colour statusColour;

private:
    void applyName();
    juce::uint32 trackColour() const;

    JUCE_DECLARE_NON_COPYABLE (StemsEditor)
};
