#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Mouse events for views tested without a display: handed straight to the component's handlers.
namespace ViewEvents
{
inline juce::MouseEvent at (juce::Component& component, juce::Point<float> position, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                             0.0f, &component, &component, now, position, now, clicks, false);
}
} // namespace ViewEvents
