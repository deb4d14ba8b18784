#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The item under the mouse in a component that draws a list of items itself (tiles, rows,
// timecodes): stores `index` in `hovered` (-1 for none), shows a pointing hand over an item, and
// repaints only when the item changed.
void trackHover (juce::Component& list, int& hovered, int index);
