/*
 * Keeps one encoded QR code and paints it centred on a white card. Encoding happens when a text is
 * set; painting only reads the stored code.
 */
#include "ui/QrCodeView.h"

#include <cmath>

QrCodeView::QrCodeView() = default;

QrCodeView::~QrCodeView() = default;

bool QrCodeView::setText (const juce::String& text)
{
    code.reset();
    bool encoded = true;

    if (text.isNotEmpty())
    {
        try
        {
            code = qrcodegen::QrCode::encodeText (text.toRawUTF8(), qrcodegen::QrCode::Ecc::MEDIUM);
        }
        catch (const qrcodegen::data_too_long&)
        {
            encoded = false;
        }
    }

    repaint();
    return encoded;
}

void QrCodeView::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (juce::Colour (0xffffffff));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);

    if (! code.has_value())
        return;

    const auto n = code->getSize();
    // Rounding down gives every module the same whole size. The 4 stands for two margin modules on
    // each side: 29 modules in a 200 pixel square give 200 / 33, so 6 pixels each, a code 174 wide
    // and 13 pixels of white around it.
    const auto module = std::floor (juce::jmin (w, h) / (float) (n + 4));

    if (module <= 0.0f)
        return;

    const auto x0 = w / 2.0f - (float) n * module / 2.0f;
    const auto y0 = h / 2.0f - (float) n * module / 2.0f;
    juce::RectangleList<float> dark;

    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (code->getModule (x, y))
                dark.addWithoutMerging ({ x0 + (float) x * module, y0 + (float) y * module, module, module });

    g.setColour (juce::Colour (0xff000000));
    g.fillRectList (dark);
}
