#pragma once

#include <juce_core/juce_core.h>

// The line a list shows when the service listed more than it keeps: "Showing the first N".
juce::String shownCountText (int shown);
