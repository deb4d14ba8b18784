/*
 * Supplies the fonts, colours and simple shapes that the controls are drawn with. The constructor
 * loads four faces and fills the colour table before it makes this object the default look; from
 * then on getTypefaceForFont() picks among those faces, and the drawing methods use the colours
 * given to them or found on the control. The destructor gives up the default again.
 */
#include "ui/VelmoraLookAndFeel.h"
#include "ui/Theme.h"

#include "BinaryData.h"

namespace
{
juce::Typeface::Ptr embedded (const char* data, int size)
{
    return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
}
} // namespace

VelmoraLookAndFeel::VelmoraLookAndFeel()
    : regular (embedded (BinaryData::DMSansRegular_ttf, BinaryData::DMSansRegular_ttfSize)),
      medium (embedded (BinaryData::DMSansMedium_ttf, BinaryData::DMSansMedium_ttfSize)),
      semiBold (embedded (BinaryData::DMSansSemiBold_ttf, BinaryData::DMSansSemiBold_ttfSize)),
      bold (embedded (BinaryData::DMSansBold_ttf, BinaryData::DMSansBold_ttfSize))
{
    // Labels wrap or end in an ellipsis rather than squeeze their text.
    juce::Font::setDefaultMinimumHorizontalScaleFactor (1.0f);

    using namespace Theme::Colours;
    // The zero-alpha outlines turn off the standard borders; a text field with the focus gets its
    // accent ring from drawTextEditorOutline() instead.
    const std::pair<int, juce::Colour> colours[] = {
        { juce::ResizableWindow::backgroundColourId, background },
        { juce::Label::textColourId, textPrimary },
        { juce::TextButton::buttonColourId, surfaceSecondary },
        { juce::TextButton::textColourOffId, textPrimary },
        { juce::TextButton::textColourOnId, textPrimary },
        { juce::TextEditor::backgroundColourId, surfaceSecondary },
        { juce::TextEditor::textColourId, textPrimary },
        { juce::TextEditor::outlineColourId, juce::Colour (0x00000000) },
        { juce::TextEditor::focusedOutlineColourId, accent },
        { juce::TextEditor::highlightColourId, accent.withAlpha ((juce::uint8) 0x40) },
        { juce::TextEditor::highlightedTextColourId, textPrimary },
        { juce::CaretComponent::caretColourId, accent },
        { juce::PopupMenu::backgroundColourId, background },
        { juce::PopupMenu::textColourId, textPrimary },
        { juce::PopupMenu::headerTextColourId, textSecondary },
        { juce::PopupMenu::highlightedBackgroundColourId, accent },
        { juce::PopupMenu::highlightedTextColourId, onAccent },
        { juce::ComboBox::backgroundColourId, surfaceSecondary },
        { juce::ComboBox::textColourId, textPrimary },
        { juce::ComboBox::outlineColourId, juce::Colour (0x00000000) },
        { juce::ComboBox::arrowColourId, textSecondary },
    };

    // These are defaults of the look: a colour set on a single control still wins over them.
    for (auto& [id, colour] : colours)
        setColour (id, colour);

    // Fonts resolved before this look existed are resolved again, through it.
    juce::Typeface::clearTypefaceCache();
    // Comes last because JUCE tells the windows on the desktop about the new default at once, and
    // they may ask for its fonts and colours.
    juce::Desktop::getInstance().setDefaultLookAndFeel (this);
}

VelmoraLookAndFeel::~VelmoraLookAndFeel()
{
    // Another look may have become the default since, and that one must stay. A null pointer
    // brings back JUCE's built-in look.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == this)
        juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
}

juce::Typeface::Ptr VelmoraLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // A font that names a family of its own is resolved by the base class; the embedded faces
    // answer just for the default sans-serif name.
    if (font.getTypefaceName() != juce::Font::getDefaultSansSerifFontName())
        return LookAndFeel::getTypefaceForFont (font);

    // Semibold has to be tested before bold, because "semibold" also contains "bold". Lower-casing
    // makes "SemiBold" and "Semibold" equal, and a style that matches none of the three, such as
    // "Italic", gets the regular face.
    const auto style = font.getTypefaceStyle().toLowerCase();

    if (style.contains ("semibold"))
        return semiBold;
    if (style.contains ("bold"))
        return bold;
    if (style.contains ("medium"))
        return medium;
    return regular;
}

void VelmoraLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    auto colour = backgroundColour;

    // Pressed is tested first because a button under the mouse is usually highlighted while it is
    // held down, and the darker shade should show then.
    if (shouldDrawButtonAsDown)
        colour = colour.darker (0.15f);
    else if (shouldDrawButtonAsHighlighted)
        colour = colour.darker (0.06f);

    // isEnabled() is false also when a parent is disabled.
    if (! button.isEnabled())
        colour = colour.withMultipliedAlpha (0.4f);

    auto bounds = button.getLocalBounds().toFloat();
    g.setColour (colour);
    // The radius is 8 pixels but at most half the height, so a button 40 high gets 8 and one 12
    // high gets 6, a half circle at each end.
    g.fillRoundedRectangle (bounds, juce::jmin (bounds.getHeight() * 0.5f, 8.0f));
}

juce::Font VelmoraLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return Theme::font (Theme::Text::emphasis);
}

void VelmoraLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    // The radius matches the one in drawTextEditorOutline(); change them together or the ring
    // leaves the corners of the fill.
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 8.0f);
}

void VelmoraLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (! editor.isEnabled() || editor.isReadOnly() || ! editor.hasKeyboardFocus (true))
        return;

    // reduced() never goes below a zero size.
    auto area = juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height).reduced (0.75f);
    g.setColour (editor.findColour (juce::TextEditor::focusedOutlineColourId));
    // The stroke is centred on its path, so the inset of 0.75, half of 1.5, keeps the whole line
    // inside the field.
    g.drawRoundedRectangle (area, 8.0f, 1.5f);
}

juce::Font VelmoraLookAndFeel::getPopupMenuFont()
{
    return Theme::font (Theme::Text::body);
}

juce::Font VelmoraLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return Theme::font (Theme::Text::body);
}
