/*
 * Turns repeated mouse moves over one list item into a single cursor change and repaint.
 */
#include "ui/HoverTracking.h"

void trackHover (juce::Component& list, int& hovered, int index)
{
    if (index == hovered)
        return;

    hovered = index;
    list.setMouseCursor (index >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    list.repaint();
}
