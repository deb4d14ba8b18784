/*
 * Polls the host 15 times a second and mirrors its stems as rows. timerCallback() compares the new
 * list with the last one: if the rows are the same it only updates them in place, otherwise
 * rebuild() creates them anew. Both walk the list with the same filter, which is what ties a row's
 * index to its entry. Clicks and renames go straight to the host as requests, and the display
 * takes up the result from a later poll.
 */
#include "ui/bounce/StemsPanel.h"

#include "ui/Theme.h"

namespace
{
// Compares what identifies a row and its place in the list. Levels, colour and the include state
// are left out because Row::update() handles them; counting them would rebuild the rows on nearly
// every poll and end a rename in progress.
bool sameRows (const std::vector<StemsLink::StemInfo>& a, const std::vector<StemsLink::StemInfo>& b)
{
    if (a.size() != b.size())
        return false;

    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].slot != b[i].slot || a[i].trackName != b[i].trackName || a[i].stemName != b[i].stemName)
            return false;

    return true;
}
} // namespace

//==================================================================================================
StemsPanel::Row::Row (StemsLink::Host& linkHost)
    : host (linkHost)
{
    Theme::style (name, Theme::Text::emphasis, Theme::Colours::textPrimary, juce::Justification::centredLeft);
    // The theme lets a label's clicks through; this one is edited by a double-click.
    name.setInterceptsMouseClicks (true, true);
    // Editing starts on a double-click, not a single one, and losing the focus keeps the typed
    // text.
    name.setEditable (false, true, false);
    name.setColour (juce::Label::backgroundWhenEditingColourId, Theme::Colours::background);
    name.setColour (juce::Label::outlineWhenEditingColourId, Theme::Colours::accent);
    name.setColour (juce::Label::textWhenEditingColourId, Theme::Colours::textPrimary);
    name.onTextChange = [this]
    {
        const auto text = name.getText().trim();

        // A blank name is not sent; the next update puts the host's name back.
        if (text.isNotEmpty())
            host.requestRename (slot, text);
    };
    addAndMakeVisible (name);

    include.onClick = [this]
    {
        host.requestInclude (slot, include.getToggleState());
        // For includeHoldMs after a click update() leaves the switch alone, so that a poll still
        // carrying the old state does not flip it back. 0 means no hold, so a sum that wraps to 0
        // becomes 1.
        holdUntil = juce::jmax ((juce::uint32) 1, juce::Time::getMillisecondCounter() + includeHoldMs);
        setAlpha (include.getToggleState() ? 1.0f : 0.55f);
    };
    addAndMakeVisible (include);
    addAndMakeVisible (meter);
}

StemsPanel::Row::~Row() = default;

void StemsPanel::Row::update (const StemsLink::StemInfo& entry)
{
    slot = entry.slot;

    // Leaves the text alone while the user is typing a new name.
    if (! name.isBeingEdited())
        name.setText (entry.stemName, juce::dontSendNotification);

    // The counter wraps after 49 days: the hold is judged by the signed difference.
    const auto now = juce::Time::getMillisecondCounter();
    // Across the wrap, a hold until 100 seen at 4294967196 gives a difference of 200 and still
    // counts.
    const bool held = holdUntil != 0 && (juce::int32) (holdUntil - now) > 0;

    if (! held)
    {
        // Cleared once over, because after about 25 days the signed difference of an old deadline
        // would turn positive again.
        holdUntil = 0;
        include.setToggleState (entry.included, juce::dontSendNotification);
    }

    for (int c = 0; c < 2; ++c)
        levels[c] = juce::jmax (levels[c] * 0.85f, entry.peak[c]);

    meter.setLevels (levels[0], levels[1]);

    if (entry.colour != colour)
    {
        colour = entry.colour;
        repaint();
    }

    // Follows the switch rather than the entry, so the dimming also respects the hold.
    setAlpha (include.getToggleState() ? 1.0f : 0.55f);
}

void StemsPanel::Row::paint (juce::Graphics& g)
{
    g.setColour (Theme::Colours::fill);
    // The separator starts at 16, where the name does.
    g.fillRect (16, getHeight() - 1, juce::jmax (0, getWidth() - 16), 1);

    if (juce::Colour (colour).getAlpha() != 0)
    {
        g.setColour (juce::Colour (colour));
        g.fillEllipse (swatch);
    }
}

void StemsPanel::Row::resized()
{
    const auto w = getWidth();
    // At least 1, so that the switch's height of h - 1 is not negative.
    const auto h = getHeight() >= 2 ? getHeight() : 1;

    const auto m = juce::jmin (w, 10);
    swatch = juce::Rectangle<int> ((m - 8) / 2, (h - 9) / 2, 8, 8).toFloat();
    const auto x0 = m + juce::jmin (w - m, 6);
    auto right = w;

    // Placed from the right, each part capped at the space left after x0. In a width of 300 the
    // switch takes 254 to 300, the meter 188 to 244 and the name 16 to 178.
    const auto switchWidth = juce::jmin (right - x0, 46);
    right -= switchWidth;
    include.setBounds (right, 0, switchWidth, h - 1);

    right -= juce::jmin (right - x0, 10);
    const auto meterSpan = juce::jmin (right - x0, 56);
    // The meter keeps its width of 56 and is centred on its span, even when that is narrower.
    meter.setBounds (right - meterSpan + (meterSpan - 56) / 2, (h - 11) / 2, 56, 10);
    right -= meterSpan;

    right -= juce::jmin (right - x0, 10);
    name.setBounds (x0, (h - 19) / 2, right - x0, 18);
}

//==================================================================================================
StemsPanel::StemsPanel (StemsLink::Host& linkHost)
    : host (linkHost)
{
    filter.setFont (Theme::font (Theme::Text::secondary));
    filter.setColour (juce::TextEditor::backgroundColourId, Theme::Colours::background);
    filter.setColour (juce::TextEditor::textColourId, Theme::Colours::textPrimary);
    filter.setTextToShowWhenEmpty ("Filter stems", Theme::Colours::textSecondary);
    filter.setIndents (10, 0);
    filter.setJustification (juce::Justification::centredLeft);
    filter.onTextChange = [this] { rebuild(); };
    addChildComponent (filter);

    message.setText (leaderText, juce::dontSendNotification);
    Theme::style (message, Theme::Text::secondary, Theme::Colours::textSecondary, juce::Justification::centred);
    addAndMakeVisible (message);

    // The viewport does not own the content, which is a member here; the destructor detaches it.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (6);
    addAndMakeVisible (viewport);

    startTimerHz (15);
}

StemsPanel::~StemsPanel()
{
    stopTimer();
    viewport.setViewedComponent (nullptr, false);
}

bool StemsPanel::passes (const StemsLink::StemInfo& entry, const juce::String& query)
{
    // An empty query lets all entries through; otherwise a match in either name is enough.
    return query.isEmpty() || entry.stemName.containsIgnoreCase (query) || entry.trackName.containsIgnoreCase (query);
}

void StemsPanel::timerCallback()
{
    const bool lead = host.isLeader();
    // A plug-in that is not the leader shows an empty list, which also removes rows left from when
    // it was.
    auto list = lead ? host.list() : std::vector<StemsLink::StemInfo>();

    leading = lead;

    // Without a usable link this plug-in records no stems, and no other one records them for it.
    if (auto text = host.problemText(); text.isNotEmpty() || ! lead)
        message.setText (text.isNotEmpty() ? text : juce::String (followerText), juce::dontSendNotification);
    else
        message.setText (leaderText, juce::dontSendNotification);

    // Compared before the move below replaces the old list.
    const bool same = sameRows (list, stemList);
    stemList = std::move (list);

    // Counts all stems, whatever the filter hides, and reports only changes.
    if ((int) stemList.size() != reportedCount)
    {
        reportedCount = (int) stemList.size();

        if (onCountChanged)
            onCountChanged (reportedCount);
    }

    if (! same)
    {
        rebuild();
        // The new rows were already updated by rebuild(); going on would let their levels decay
        // twice in one poll.
        return;
    }

    const auto query = filter.getText().trim();
    int shown = 0;

    for (auto& entry : stemList)
    {
        if (! passes (entry, query))
            continue;

        if (shown >= rows.size())
            break;

        rows[shown++]->update (entry);
    }
}

// Clears the filter without a notification, since its change callback would call this method
// again.
void StemsPanel::rebuild()
{
    // A hidden filter field must not hide rows.
    if (stemList.size() <= 5 && filter.getText().isNotEmpty())
        filter.setText ({}, juce::dontSendNotification);

    const auto query = filter.getText().trim();
    rows.clear();

    for (auto& entry : stemList)
    {
        if (! passes (entry, query))
            continue;

        auto* row = rows.add (new Row (host));
        content.addAndMakeVisible (row);
        row->update (entry);
    }

    // Depends on the whole list, so a filter that matches nothing leaves the area blank.
    message.setVisible (stemList.empty());
    filter.setVisible (stemList.size() > 5);
    // Comes after the visibility changes, because the layout makes room for the filter only when
    // it is visible.
    resized();
}

void StemsPanel::resized()
{
    auto area = getLocalBounds();

    if (filter.isVisible())
    {
        filter.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 28)));
        area.removeFromTop (juce::jmin (area.getHeight(), 8));
    }

    viewport.setBounds (area);
    message.setBounds (area);
    layoutRows();
}

void StemsPanel::layoutRows()
{
    // The 6 matches the scroll bar thickness set in the constructor.
    auto widthNow = [this] { return viewport.getWidth() - (viewport.getVerticalScrollBar().isVisible() ? 6 : 0); };

    // If the bar appears at a width of 200, the second pass lays the rows out at 194. Two passes
    // are the limit, so the loop ends even if the bar keeps changing.
    for (int pass = 0; pass < 2; ++pass)
    {
        const auto w = widthNow();
        content.setSize (w, rowHeight * rows.size());

        for (int i = 0; i < rows.size(); ++i)
            rows[i]->setBounds (0, rowHeight * i, w, rowHeight);

        // Sizing the content may have shown or hidden the scroll bar, which changes the width.
        if (widthNow() == w)
            break;
    }
}
