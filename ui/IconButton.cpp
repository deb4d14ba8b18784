/*
 * Paints the look-and-feel's button background, then an icon and the text as one centred group.
 * paintButton() measures the group and hands drawIcon() the top left corner of the icon's box. The
 * shapes there are given as offsets from that corner in a 14 × 14 box, and polyline() and
 * strokeOpen() serve those made of open lines.
 */
#include "ui/IconButton.h"
#include "ui/Theme.h"

namespace
{
constexpr float iconSize = 14.0f, iconGap = 8.0f;

// Open strokes of the change and back icons.
void strokeOpen (juce::Graphics& g, const juce::Path& path)
{
    g.strokePath (path, juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Joins the points in order, each shifted by the origin. The path is never closed, so a chevron
// keeps its open side.
juce::Path polyline (std::initializer_list<juce::Point<float>> points, juce::Point<float> origin)
{
    juce::Path path;
    bool first = true;

    for (auto p : points)
    {
        if (first)
            path.startNewSubPath (p + origin);
        else
            path.lineTo (p + origin);
        first = false;
    }

    return path;
}
} // namespace

IconButton::IconButton (const juce::String& text) : juce::TextButton (text) {}

IconButton::~IconButton() = default;

void IconButton::setIcon (Icon newIcon)
{
    icon = newIcon;
    repaint();
}

void IconButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    getLookAndFeel().drawButtonBackground (g, *this, findColour (buttonColourId), shouldDrawButtonAsHighlighted,
                                           shouldDrawButtonAsDown);

    const juce::Font font (Theme::font (Theme::Text::emphasis));
    const auto text = getButtonText();
    const auto t = font.getStringWidthFloat (text);
    const auto s = icon != none ? iconSize : 0.0f;
    const auto gap = icon != none ? iconGap : 0.0f;
    const auto w = (float) getWidth(), h = (float) getHeight();
    // With a width of 100 and a text of 50 the group is 14 + 8 + 50 = 72 wide: the icon starts at
    // 14 and the text at 36. Without an icon the text alone is centred, from 25.
    const auto x0 = (w - (s + gap + t)) / 2.0f;

    auto colour = findColour (textColourOffId);

    // Icon and text share this colour, so a disabled button dims both.
    if (! isEnabled())
        colour = colour.withMultipliedAlpha (0.4f);

    g.setColour (colour);
    drawIcon (g, icon, { x0, (h - iconSize) / 2.0f });

    // The box is two pixels wider than the text, so the text is never shortened.
    g.setFont (font);
    g.drawText (text, juce::Rectangle<float> (x0 + s + gap, 0.0f, t + 2.0f, h), juce::Justification::centredLeft, true);
}

void IconButton::drawIcon (juce::Graphics& g, Icon icon, juce::Point<float> o)
{
    using P = juce::Point<float>;

    switch (icon)
    {
        case change:
        {
            // Shafts and heads go into one path and are stroked together: the upper arrow at
            // height 4 points right, the lower at height 10 points left.
            juce::Path arrows;
            arrows.addPath (polyline ({ P (1, 4), P (13, 4) }, o));
            arrows.addPath (polyline ({ P (9.5f, 0.5f), P (13, 4), P (9.5f, 7.5f) }, o));
            arrows.addPath (polyline ({ P (13, 10), P (1, 10) }, o));
            arrows.addPath (polyline ({ P (4.5f, 6.5f), P (1, 10), P (4.5f, 13.5f) }, o));
            strokeOpen (g, arrows);
            break;
        }
        case play:
        {
            juce::Path triangle;
            triangle.addTriangle (P (2, 1) + o, P (2, 13) + o, P (13, 7) + o);
            g.fillPath (triangle);
            break;
        }
        case pause:
            g.fillRoundedRectangle (o.x + 2, o.y, 4, 14, 1);
            g.fillRoundedRectangle (o.x + 8, o.y, 4, 14, 1);
            break;
        case remove:
            g.drawLine (o.x + 2, o.y + 2, o.x + 12, o.y + 12, 2.0f);
            g.drawLine (o.x + 12, o.y + 2, o.x + 2, o.y + 12, 2.0f);
            break;
        case back:
            strokeOpen (g, polyline ({ P (9.5f, 1.5f), P (3.5f, 7), P (9.5f, 12.5f) }, o));
            break;
        case add:
            // The two bars cross in the middle of the box, at (7, 7).
            g.fillRoundedRectangle (o.x + 1, o.y + 6, 12, 2, 1);
            g.fillRoundedRectangle (o.x + 6, o.y + 1, 2, 12, 1);
            break;
        // `none` lands here as well; for it paintButton() has set aside no width.
        default:
            break;   // no icon, but its room stays reserved
    }
}
