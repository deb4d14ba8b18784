#pragma once

#include "engine/StemsLinkHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Placeholder of the live list of Stems plug-ins. Replaced by the real panel.
class StemsPanel : public juce::Component
{
public:
    explicit StemsPanel (StemsLink::Host& host);
    ~StemsPanel() override;

    std::function<void (int count)> onCountChanged;

private:
    StemsLink::Host& host;

    JUCE_DECLARE_NON_COPYABLE (StemsPanel)
};
