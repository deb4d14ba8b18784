/*
 * Draws a round button in one of three modes and animates a halo around it. setMode() is where the
 * mode changes: it sets the caption and starts or stops the timer, whose ticks move the phase that
 * paintButton() turns into the halo's size and fade.
 */
#include "ui/bounce/ArmButton.h"
#include "ui/Theme.h"

ArmButton::ArmButton() : juce::Button ("Arm")
{
    setButtonText (captionOf (Mode::arm));
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

ArmButton::~ArmButton()
{
    stopTimer();
}

juce::String ArmButton::captionOf (Mode m)
{
    switch (m)
    {
        case Mode::armed: return "Armed";
        case Mode::stop:  return "Stop";
        case Mode::arm:   break;
    }

    return "Arm";
}

void ArmButton::setMode (Mode newMode)
{
    mode = newMode;
    setButtonText (captionOf (mode));

    // A second armed keeps the running pulse where it is.
    if (mode == Mode::armed)
    {
        if (! isTimerRunning())
            startTimerHz (60);
    }
    else
    {
        stopTimer();
        phase = 0.0f;
    }

    repaint();
}

void ArmButton::timerCallback()
{
    // One ninetieth of a cycle per tick. Subtracting 1 below, rather than setting 0, carries the
    // remainder into the next cycle.
    phase += 0.011111111f;

    if (phase >= 1.0f)
        phase -= 1.0f;

    repaint();
}

juce::Rectangle<float> ArmButton::circleFor (float width, float height)
{
    // A button of 148 by 148 gets a circle of 120. The 14 pixels left on each side are the room
    // the halo grows into.
    const auto d = juce::jmin (width, height) - 28.0f;
    return { (width - d) / 2.0f, (height - d) / 2.0f, d, d };
}

void ArmButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    using namespace Theme::Colours;

    const auto circle = circleFor ((float) getWidth(), (float) getHeight());
    const auto d = circle.getWidth();
    const auto centre = circle.getCentre();

    if (mode == Mode::armed)
    {
        // Halfway, at phase 0.5, the halo is 7 pixels outside the circle with an alpha of 0.225;
        // towards 1 it reaches 14 pixels and fades out, so the jump back to 0 doesn't show at the
        // outer edge.
        const auto grow = phase * 14.0f;
        const auto side = juce::jmax (0.0f, d + 2.0f * grow);
        g.setColour (accent.withAlpha ((1.0f - phase) * 0.45f));
        g.drawEllipse (circle.getX() - grow, circle.getY() - grow, side, side, 3.0f);
    }

    juce::Colour ink = accent;

    if (mode == Mode::arm)
    {
        const auto alpha = shouldDrawButtonAsDown ? 0.16f : (shouldDrawButtonAsHighlighted ? 0.08f : 0.0f);

        if (alpha > 0.0f)
        {
            g.setColour (accent.withAlpha (alpha));
            g.fillEllipse (circle);
        }

        g.setColour (accent);
        // Half of the 4 pixel stroke lies outside its path, so the inset of 2 puts the outer edge
        // on the same circle that the filled modes cover.
        g.drawEllipse (circle.reduced (2.0f), 4.0f);
    }
    else
    {
        auto fill = accent;

        if (shouldDrawButtonAsDown)
            fill = fill.darker (0.15f);
        else if (shouldDrawButtonAsHighlighted)
            fill = fill.brighter (0.08f);

        g.setColour (fill);
        g.fillEllipse (circle);
        ink = onAccent;
    }

    g.setColour (ink);
    const juce::Rectangle<float> glyph (centre.x - 12.0f, centre.y - 12.0f, 24.0f, 24.0f);

    switch (mode)
    {
        case Mode::arm:
            g.fillEllipse (glyph);
            break;
        case Mode::armed:
            g.drawEllipse (glyph.reduced (1.5f), 2.5f);
            g.fillEllipse (glyph.reduced (7.0f));
            break;
        case Mode::stop:
            g.fillRoundedRectangle (glyph.reduced (2.0f), 3.0f);
            break;
    }

    g.setFont (Theme::font (Theme::Text::heading));
    // The glyph ends 12 pixels below the centre, which leaves a gap of 4 above the caption.
    g.drawText (getButtonText(), juce::Rectangle<float> (centre.x - d / 2.0f, centre.y + 16.0f, d, 22.0f),
                juce::Justification::centred, true);
}
