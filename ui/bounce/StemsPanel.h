#pragma once

#include "engine/StemsLinkHost.h"
#include "ui/LevelMeter.h"
#include "ui/SwitchButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// The live list of the process's Stems plug-ins, polled from the link host 15 times a second. On the
// leading Bounce plug-in each row shows a stem's name (double-click renames it), its track colour,
// its include switch and its level; edits go to the Stems plug-ins as requests in the link region.
// Elsewhere it shows a notice that another Bounce plug-in records the stems. Message thread only.
class StemsPanel : public juce::Component, public juce::Timer
{
public:
    class Row : public juce::Component
    {
    public:
        explicit Row (StemsLink::Host& host);
        ~Row() override;

        // Shows what the link publishes for the row's stem; an edit in progress and a recent click
        // on the switch (600 ms) are left alone.
        void update (const StemsLink::StemInfo& entry);

        void paint (juce::Graphics& g) override;
        void resized() override;

        static constexpr juce::uint32 includeHoldMs = 600;

        StemsLink::Host& host;
        int slot = -1;
        juce::uint32 colour = 0;
        juce::Rectangle<float> swatch;
        juce::uint32 holdUntil = 0;     // millisecond counter; 0 = no hold
        float levels[2] = { 0.0f, 0.0f };
        juce::Label name;
        SwitchButton include;
        LevelMeter meter;

    private:
        JUCE_DECLARE_NON_COPYABLE (Row)
    };

    explicit StemsPanel (StemsLink::Host& host);
    ~StemsPanel() override;

    // Builds the rows of the stems that pass the filter afresh.
    void rebuild();

    // An entry passes when the query is empty or its stem or track name holds it, ignoring case.
    static bool passes (const StemsLink::StemInfo& entry, const juce::String& query);

    void resized() override;
    void timerCallback() override;

    static constexpr const char* leaderText =
        "Put Velmora Stems last on each track you want to send with your bounce: they appear here.";
    static constexpr const char* followerText =
        "Stems are recorded by the other Velmora Bounce in this session. This one sends its own bounce, without stems.";
    static constexpr int rowHeight = 42;

    std::function<void (int count)> onCountChanged;
    StemsLink::Host& host;
    std::vector<StemsLink::StemInfo> stemList;
    int reportedCount = -1;
    bool leading = true;
    juce::TextEditor filter;
    juce::Label message;
    juce::Viewport viewport;
    juce::Component content;
    juce::OwnedArray<Row> rows;

private:
    void layoutRows();

    JUCE_DECLARE_NON_COPYABLE (StemsPanel)
};
