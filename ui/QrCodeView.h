#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <qrcodegen/qrcodegen.hpp>

#include <optional>

// Draws a text as a QR code: black modules centred on a white rounded square, with a quiet zone of
// at least two modules on every side. The code is encoded once, when the text is set.
class QrCodeView : public juce::Component
{
public:
    QrCodeView();
    ~QrCodeView() override;

    // An empty text removes the code. Any other text is encoded from its UTF-8 bytes at medium
    // error correction (raised when the data still fits the version). A text too long for the
    // largest code (version 40) is refused: false, and the view then shows no code.
    bool setText (const juce::String& text);

    bool hasCode() const { return code.has_value(); }

    // Modules per side of the code held; 0 without a code.
    int getModuleCount() const { return code.has_value() ? code->getSize() : 0; }

    void paint (juce::Graphics& g) override;

private:
    std::optional<qrcodegen::QrCode> code;

    JUCE_DECLARE_NON_COPYABLE (QrCodeView)
};
