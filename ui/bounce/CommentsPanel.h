#pragma once

#include "cloud/Model.h"
#include "cloud/VelmoraClient.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// The comments collaborators left on the latest version of the linked track, with their direct
// replies, avatars and ages. A timecode at the start of a comment (1:23, 1:02:03) is a link: a click
// hands its position to `onSeek`. Loads with "pluginListComments" when the track changes and every
// 30 seconds while the panel and every parent of it are visible. Message thread only.
class CommentsPanel : public juce::Component, public juce::Timer
{
public:
    // The scrolled content: every comment laid out once per width, and painted.
    class List : public juce::Component
    {
    public:
        struct Item
        {
            const Model::Comment* comment = nullptr;   // points into `comments`
            bool reply = false;
            int y = 0;
            float x = 0.0f;
            float textY = 0.0f;
            float textWidth = 0.0f;
            juce::TextLayout layout;
            double seconds = -1.0;                      // -1: no leading timecode
            juce::String label;
            juce::Rectangle<float> timecodeBounds;
        };

        explicit List (std::map<juce::String, juce::Image>& avatars);
        ~List() override;

        void add (const Model::Comment& comment, bool reply, int& y, int width);
        void layout (int width);

        void mouseMove (const juce::MouseEvent& event) override;
        void mouseExit (const juce::MouseEvent& event) override;
        void mouseUp (const juce::MouseEvent& event) override;
        void paint (juce::Graphics& g) override;

        // The first item whose timecode (widened by 2 on every side) holds the point; -1 for none.
        int timecodeAt (juce::Point<float> point) const;

        // "now", "5m", "3h", "2d", "1w", "4mo"; empty for a creation time of 0 or less.
        static juce::String ageText (juce::int64 createdMs, juce::int64 nowMs);

        // The most rows laid out: a reply of thousands of comments stays quick to lay out and paint.
        static constexpr int maxItems = 300;
        static constexpr int noteHeight = 24;

        // The line under the comments that says the list was cut ("Showing the first N"); empty
        // when nothing was left out.
        juce::String note;
        juce::Rectangle<int> noteBounds() const;

        std::vector<Model::Comment> comments;
        std::map<juce::String, juce::Image>& avatars;
        std::function<void (double seconds, const juce::String& label)> onSeek;
        std::vector<Item> items;
        int hoverIndex = -1;
        // The wall clock the ages are counted from (ms since 1970).
        std::function<juce::int64()> wallClockMs = [] { return juce::Time::currentTimeMillis(); };

    private:
        JUCE_DECLARE_NON_COPYABLE (List)
    };

    explicit CommentsPanel (VelmoraClient& client);
    ~CommentsPanel() override;

    // Shows this track's comments; nothing happens when the ids are those already shown.
    void setTrack (const juce::String& artistId, const juce::String& projectId, const juce::String& trackId);

    // Loads the comments again (nothing for a track not created yet).
    void refresh();

    // Starts the avatar downloads of these comments and their direct replies, each address once.
    void loadPictures (const std::vector<Model::Comment>& shown);

    // The side panel's form: no header and no background of its own, the list fills the panel.
    void setEmbedded (bool shouldBeEmbedded);

    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // The texts a comment shows, made safe to lay out: control characters become blanks, and the
    // text, the number of its lines and the name are cut to what a row can show.
    static Model::Comment shownCopy (const Model::Comment& comment);

    // A "pluginListComments" reply read into what the panel shows, on the network thread that
    // received it: the version, and the comments (each a shownCopy) up to the rows the list lays out.
    struct Received
    {
        int version = 0;
        std::vector<Model::Comment> shown;
        bool cut = false;   // comments or replies were left out
    };
    static Received read (const juce::var& reply);

    static constexpr int refreshIntervalMs = 30000;
    static constexpr int maxShownCharacters = 1000;
    static constexpr int maxShownLines = 20;
    static constexpr int maxNameCharacters = 100;

    std::function<void (double seconds, const juce::String& label)> onSeek;
    std::function<void (const juce::String&)> onTitleChanged;
    VelmoraClient& client;
    juce::String artistId, projectId, trackId;
    std::map<juce::String, juce::Image> avatars;
    juce::Label title;
    juce::Label headerRight;
    juce::Label status;
    bool embedded = false;
    juce::Viewport viewport;
    std::unique_ptr<List> list;

private:
    void loadPicture (const juce::String& url);
    void apply (const VelmoraApi::Result& result, Received received);
    void setTitle (const juce::String& text);
    void setStatus (const juce::String& text);
    void relayout();
    // The panel and all its parents are visible: the poll only calls the service then.
    bool onScreen() const;

    juce::uint64 requestsSent = 0;      // numbers the loads of this panel
    juce::uint64 latestApplied = 0;     // the newest load whose reply was applied

    JUCE_DECLARE_NON_COPYABLE (CommentsPanel)
};
