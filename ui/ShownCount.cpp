/*
 * Builds the line from the number of entries kept.
 */
#include "ui/ShownCount.h"

juce::String shownCountText (int shown)
{
    return "Showing the first " + juce::String (shown);
}
