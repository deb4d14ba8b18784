#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The look of both plug-ins: the embedded DM Sans faces served for the default sans-serif family, the
// framework's standard controls recoloured from the palette, flat rounded buttons and text fields.
// One per plug-in while an editor is open: each editor holds it through a
// juce::SharedResourcePointer, so the first window creates it and the last one releases it. While it
// lives it is the process's default look-and-feel (popup menus, tooltips and every default-family
// font use it).
class VelmoraLookAndFeel : public juce::LookAndFeel_V4
{
public:
    VelmoraLookAndFeel();
    ~VelmoraLookAndFeel() override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;
    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    void drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;

private:
    juce::Typeface::Ptr regular, medium, semiBold, bold;

    JUCE_DECLARE_NON_COPYABLE (VelmoraLookAndFeel)
};
