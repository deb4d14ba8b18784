#pragma once

#include "cloud/AccountSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Placeholder of the sign-in screen: the editor's interface to it (callback, new code, timer) with
// no sign-in of its own yet. Replaced by the real view.
class LoginView : public juce::Component, public juce::Timer
{
public:
    explicit LoginView (juce::ThreadPool& pool);
    ~LoginView() override;

    // Asks for a fresh code (the editor calls it, with startTimer (1000), when it shows this screen).
    void requestNewLink();

    void timerCallback() override;
    void resized() override;

    std::function<void (const AccountSession&)> onSignedIn;

    int linkRequests = 0;   // how often a code was asked for

private:
    juce::ThreadPool& pool;
    juce::Label title;

    JUCE_DECLARE_NON_COPYABLE (LoginView)
};
