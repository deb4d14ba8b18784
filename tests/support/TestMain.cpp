#include "support/WindowManagerAtoms.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

// GoogleTest main: the test's main thread is the framework's message thread, so tests can pump the
// message loop (timers, asynchronous calls) while a headless host renders on its own thread.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Before the framework opens the display, so that a bare X server behaves as a desktop's does.
    WindowManagerAtoms windowManagerAtoms;
    juce::ScopedJuceInitialiser_GUI framework;
    auto result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
