/*
 * Loads a track's comments through the cloud client and shows them as a scrolling list of rows
 * with avatars, ages and clickable timecodes. A reply is parsed and cut to displayable size by
 * `read` in the call's first callback, then applied in the second if it is still current: pictures
 * are requested, the list takes the comments and every row is laid out again. Laid out rows keep
 * pointers into the list's comment vector, so each change of that vector must be followed by a
 * layout before anything paints. The same load runs on a track change and on a timer, and numbered
 * requests keep an older answer from replacing a newer one.
 */
#include "ui/bounce/CommentsPanel.h"

#include "cloud/Library.h"
#include "engine/JsonReader.h"
#include "ui/DrawImageClipped.h"
#include "ui/HoverTracking.h"
#include "ui/Theme.h"
#include "ui/ShownCount.h"
#include "ui/bounce/Timecode.h"

#include <cmath>

namespace
{
// The text columns follow from the avatars drawn in `paint`: a comment's is 28 wide at 0 and a
// reply's 22 wide at 36, each followed by a gap of 8, which gives 36 and 66. Change them together.
constexpr float commentX = 36.0f, replyX = 66.0f;

juce::Font bodyFont() { return Theme::font (Theme::Text::body); }
// Used both to lay out the timecode and to measure its clickable area, so the two widths agree.
juce::Font timecodeFont() { return Theme::font (Theme::Text::body).withStyle ("SemiBold"); }

// True for C0 and C1 controls, the Unicode line and paragraph separators, and the marks that steer
// text direction. Tab, carriage return and line feed count too, so a caller that keeps line breaks
// must test for them first.
bool isControl (juce::juce_wchar c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029
           || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x200e || c == 0x200f;
}

// Control characters (and direction overrides) as blanks; line breaks kept up to `maxLines` lines;
// at most `maxCharacters` characters, an ellipsis marking a cut.
juce::String safeText (const juce::String& text, int maxCharacters, int maxLines)
{
    juce::String shown;
    // A UTF-8 character takes at most 4 bytes, and the last 4 leave room for the ellipsis. Short
    // texts reserve only their own size.
    shown.preallocateBytes ((size_t) juce::jmin (text.getNumBytesAsUTF8(), (size_t) maxCharacters * 4 + 4));
    int characters = 0, lines = 1;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        // Tested before a character is added, so a text of exactly `maxCharacters` gets no
        // ellipsis, while one of 1001 with a limit of 1000 shows 1000 characters and the ellipsis.
        if (characters == maxCharacters)
        {
            shown << juce::String::charToString ((juce::juce_wchar) 0x2026);
            break;
        }

        auto c = *p;

        // `lines` starts at 1, so a limit of 20 keeps the first 19 breaks and turns later ones
        // into blanks; a limit of 1, used for names, keeps none.
        if (c == '\n' && lines < maxLines)
            ++lines;
        else if (isControl (c))
            c = ' ';

        shown << juce::String::charToString (c);
        ++characters;
    }

    return shown;
}
// Adds one word to `out`, with line breaks put inside it when it is wider than `width`. An empty
// word, as between two blanks, adds nothing.
void appendWord (juce::String& out, const juce::String& word, const juce::Font& font, float width)
{
    if (font.getStringWidthFloat (word) <= width)
    {
        out << word;
        return;
    }

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, word, 0.0f, 0.0f);

    // The loop below uses a glyph's index as a character's index, which holds only when there is
    // one glyph per character. Otherwise the word is cut blindly every 8 characters: 20 characters
    // become pieces of 8, 8 and 4.
    if (glyphs.getNumGlyphs() != word.length())
    {
        for (int start = 0; start < word.length(); start += 8)
            out << (start > 0 ? "\n" : "") << word.substring (start, start + 8);
        return;
    }

    int start = 0;
    float lineLeft = 0.0f;

    // Starting at 1 leaves at least one character in each piece, even when that character alone is
    // wider than the row. With glyphs 30 wide and a width of 100, glyph 3 ends at 120, so the
    // break goes before it and `lineLeft` becomes 90; the next break comes before glyph 6, which
    // ends at 210.
    for (int i = 1; i < word.length(); ++i)
    {
        if (glyphs.getGlyph (i).getRight() - lineLeft > width)
        {
            out << word.substring (start, i) << "\n";
            start = i;
            lineLeft = glyphs.getGlyph (i).getLeft();
        }
    }

    out << word.substring (start);
}

// The framework wraps at blanks only: a word wider than the row (a long address, a key held down)
// is broken where it reaches the edge, so that no text runs past the row.
juce::String breakLongWords (const juce::String& text, const juce::Font& font, float width)
{
    juce::String out, word;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (juce::CharacterFunctions::isWhitespace (c))
        {
            appendWord (out, word, font, width);
            word.clear();
            out << juce::String::charToString (c);
        }
        else
        {
            word << juce::String::charToString (c);
        }
    }

    // The loop hands over a word only when it meets a blank, so the last one is still waiting
    // here.
    appendWord (out, word, font, width);
    return out;
}
} // namespace

//==================================================================================================
CommentsPanel::List::List (std::map<juce::String, juce::Image>& avatarCache)
    : avatars (avatarCache)
{
}

CommentsPanel::List::~List() = default;

// Each unit is rounded down: 90 seconds give "1m". A creation time ahead of the clock gives a
// negative age and reads "now". Weeks run up to 35 days although a month counts as 30, so 34 days
// give "4w" and 35 days "1mo". There is no unit above months: 400 days give "13mo".
juce::String CommentsPanel::List::ageText (juce::int64 createdMs, juce::int64 nowMs)
{
    if (createdMs <= 0)
        return {};

    const auto age = nowMs - createdMs;

    if (age < 60000)
        return "now";
    if (age < 3600000)
        return juce::String (age / 60000) + "m";
    if (age < 86400000)
        return juce::String (age / 3600000) + "h";
    if (age < 604800000)
        return juce::String (age / 86400000) + "d";
    if (age < 3024000000LL)
        return juce::String (age / 604800000) + "w";
    return juce::String (age / 2592000000LL) + "mo";
}

// Lays out one row at `y` and moves `y` to the top of the next. `comment` must be an element of
// `comments` or of its replies, not a temporary, because the row keeps its address for `paint`.
void CommentsPanel::List::add (const Model::Comment& comment, bool reply, int& y, int width)
{
    Item item;
    item.comment = &comment;
    item.reply = reply;
    item.y = y;
    item.x = reply ? replyX : commentX;
    item.textY = (float) y + 20.0f;
    // With a list 300 wide, a comment's text gets 260 and a reply's 230. The floor of 40 keeps a
    // usable width for wrapping when the panel is very narrow or has no size yet.
    item.textWidth = juce::jmax (40.0f, (float) width - item.x - 4.0f);

    const auto leading = Timecode::parseLeading (comment.text);
    juce::AttributedString text;
    text.setJustification (juce::Justification::topLeft);
    text.setWordWrap (juce::AttributedString::byWord);

    // Zero is a real position, so a leading 0:00 is a link too; only a negative value means that
    // there is no timecode.
    if (leading.seconds >= 0.0)
    {
        item.seconds = leading.seconds;
        item.label = leading.label;
        text.append (leading.label, timecodeFont(), Theme::Colours::accent);
        text.append (" " + breakLongWords (leading.rest, bodyFont(), item.textWidth - 1.0f), bodyFont(),
                     Theme::Colours::textPrimary);
    }
    else
    {
        text.append (breakLongWords (comment.text, bodyFont(), item.textWidth - 1.0f), bodyFont(),
                     Theme::Colours::textPrimary);
    }

    item.layout.createLayout (text, item.textWidth);

    if (item.seconds >= 0.0)
    {
        const auto lineHeight = item.layout.getNumLines() > 0
                                    ? item.layout.getLine (0).ascent + item.layout.getLine (0).descent
                                    : 16.0f;
        // The label opens the text, so its area is the start of the first line. It uses the list's
        // own coordinates, the same as the mouse positions tested against it.
        item.timecodeBounds = { item.x, item.textY, timecodeFont().getStringWidthFloat (item.label), lineHeight };
    }

    const auto least = reply ? 22.0f : 28.0f;
    const auto below = reply ? 0 : 4;
    // The 20 is the name line above the text, and `least` is the avatar's height, so short text
    // never lets the next row overlap the picture. Text 15.5 high gives a comment 36 + 4 + 10 = 50
    // and a reply 36 + 0 + 10 = 46.
    y += (int) std::ceil (juce::jmax (item.layout.getHeight() + 20.0f, least)) + below + 10;
    items.push_back (std::move (item));
}

// Rebuilds all rows for `width` and sets the list's own height, which the viewport scrolls by. It
// must run after `comments` or `note` changes: old rows would point at comments that are gone, and
// the note's strip is part of the height.
void CommentsPanel::List::layout (int width)
{
    items.clear();
    int y = 0;

    for (auto& comment : comments)
    {
        if ((int) items.size() >= maxItems)
            break;

        add (comment, false, y, width);

        for (auto& reply : comment.replies)
        {
            if ((int) items.size() >= maxItems)
                break;

            add (reply, true, y, width);
        }

        y += 6;
    }

    // The index referred to the rows just replaced.
    hoverIndex = -1;
    // The gap of 6 after the last comment is taken off again: a single comment 50 high leaves `y`
    // at 56 and the list 50 high, or 74 with the note. With no comments `y` is 0 and must not go
    // negative.
    setBounds (getX(), getY(), width, (y < 7 ? 0 : y - 6) + (note.isNotEmpty() ? noteHeight : 0));
}

juce::Rectangle<int> CommentsPanel::List::noteBounds() const
{
    return note.isEmpty() ? juce::Rectangle<int>() : getLocalBounds().removeFromBottom (noteHeight);
}

int CommentsPanel::List::timecodeAt (juce::Point<float> point) const
{
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].seconds >= 0.0 && items[i].timecodeBounds.expanded (2.0f).contains (point))
            return (int) i;

    return -1;
}

void CommentsPanel::List::mouseMove (const juce::MouseEvent& event)
{
    trackHover (*this, hoverIndex, timecodeAt (event.position));
}

void CommentsPanel::List::mouseExit (const juce::MouseEvent&)
{
    trackHover (*this, hoverIndex, -1);
}

void CommentsPanel::List::mouseUp (const juce::MouseEvent& event)
{
    const auto index = timecodeAt (event.position);

    if (index >= 0 && onSeek)
        onSeek (items[(size_t) index].seconds, items[(size_t) index].label);
}

void CommentsPanel::List::paint (juce::Graphics& g)
{
    // Ages are worked out at paint time, so any repaint brings them up to date without a new
    // layout.
    const auto now = wallClockMs();
    const auto clip = g.getClipBounds();

    if (note.isNotEmpty())
    {
        g.setFont (Theme::font (Theme::Text::caption));
        g.setColour (Theme::Colours::textSecondary);
        g.drawText (note, noteBounds(), juce::Justification::centredLeft, true);
    }

    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];

        // Rows are laid out top to bottom: only those crossing the area being painted are drawn.
        const auto bottom = i + 1 < items.size() ? items[i + 1].y : getHeight();
        if (bottom < clip.getY())
            continue;
        if (item.y > clip.getBottom())
            break;

        const auto& comment = *item.comment;
        const auto size = item.reply ? 22.0f : 28.0f;
        const juce::Rectangle<float> square (item.reply ? 36.0f : 0.0f, (float) item.y, size, size);

        // An address may be in the cache with an invalid image, as while its download runs, so the
        // image is checked as well as the entry. Until it is valid, the circle below stands in for
        // it.
        auto avatar = comment.profilePicture.isNotEmpty() ? avatars.find (comment.profilePicture) : avatars.end();

        if (avatar != avatars.end() && avatar->second.isValid())
        {
            drawImageClipped (g, avatar->second, square, size * 0.5f);
        }
        else if (comment.deletedUser)
        {
            g.setColour (Theme::Colours::fill);
            g.fillEllipse (square);
        }
        else
        {
            g.setGradientFill (Theme::coverGradient (comment.userName, square));
            g.fillEllipse (square);
        }

        const auto name = comment.deletedUser ? juce::String ("Deleted User") : comment.userName;
        const juce::Font nameFont (Theme::font (Theme::Text::emphasis));
        // A long name keeps room for its age.
        const auto nameWidth = juce::jmin (nameFont.getStringWidthFloat (name), juce::jmax (0.0f, item.textWidth - 66.0f));
        g.setFont (nameFont);
        g.setColour (comment.deletedUser ? Theme::Colours::textSecondary : Theme::Colours::textPrimary);
        g.drawText (name, juce::Rectangle<float> (item.x, (float) item.y, nameWidth + 1.0f, 18.0f),
                    juce::Justification::centredLeft, true);

        const auto age = ageText (comment.dateCreated, now);

        if (age.isNotEmpty())
        {
            g.setFont (Theme::font (Theme::Text::caption));
            g.setColour (Theme::Colours::textSecondary);
            // The gap of 6 and this box of 60 are the 66 that the name's width leaves free, so the
            // age stays within the text column when that is at least 66 wide.
            g.drawText (age, juce::Rectangle<float> (item.x + nameWidth + 6.0f, (float) item.y, 60.0f, 18.0f),
                        juce::Justification::centredLeft, false);
        }

        item.layout.draw (g, { item.x, item.textY, item.textWidth, item.layout.getHeight() });

        if ((int) i == hoverIndex)
        {
            const auto& b = item.timecodeBounds;
            g.setColour (Theme::Colours::accent);
            g.fillRect (juce::Rectangle<float> (b.getX(), b.getBottom() - 1.5f, b.getWidth(), 1.0f));
        }
    }
}

//==================================================================================================
CommentsPanel::CommentsPanel (VelmoraClient& cloudClient)
    : client (cloudClient)
{
    title.setText ("Comments", juce::dontSendNotification);
    Theme::style (title, Theme::Text::heading, Theme::Colours::textPrimary, juce::Justification::centredLeft);
    addAndMakeVisible (title);

    Theme::style (headerRight, Theme::Text::caption, Theme::Colours::accent, juce::Justification::centredRight);
    addAndMakeVisible (headerRight);

    Theme::style (status, Theme::Text::secondary, Theme::Colours::textSecondary, juce::Justification::centred);
    addChildComponent (status);

    list = std::make_unique<List> (avatars);
    // The panel's own `onSeek` is looked up at each click, so it can be set or replaced after
    // construction.
    list->onSeek = [this] (double seconds, const juce::String& label)
    {
        if (onSeek)
            onSeek (seconds, label);
    };

    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (6);
    // The false leaves ownership with `list`; the viewport must not delete it.
    viewport.setViewedComponent (list.get(), false);
    addAndMakeVisible (viewport);
}

CommentsPanel::~CommentsPanel()
{
    stopTimer();
    // Takes the list out of the viewport while both still exist.
    viewport.setViewedComponent (nullptr, false);
}

void CommentsPanel::setEmbedded (bool shouldBeEmbedded)
{
    embedded = shouldBeEmbedded;
    title.setVisible (! embedded);
    headerRight.setVisible (! embedded);
    // The bounds have not changed, so nothing else would place the children for the new form.
    resized();
    repaint();
}

void CommentsPanel::setTrack (const juce::String& newArtistId, const juce::String& newProjectId, const juce::String& newTrackId)
{
    if (newArtistId == artistId && newProjectId == projectId && newTrackId == trackId)
        return;

    artistId = newArtistId;
    projectId = newProjectId;
    trackId = newTrackId;

    setTitle ("Comments");
    list->comments.clear();
    // Must follow the clearing at once, since the rows still point at the comments just removed.
    relayout();
    list->repaint();
    setStatus (trackId.isNotEmpty() ? "Loading comments..." : "");
    refresh();
}

void CommentsPanel::refresh()
{
    if (trackId.isEmpty())
        return;

    auto* data = new juce::DynamicObject();
    data->setProperty ("artistId", artistId);
    data->setProperty ("projectId", projectId);
    data->setProperty ("trackId", trackId);

    // Numbers start at 1 and run across all tracks. If loads 4 and 5 are under way and 5 answers
    // first, `latestApplied` is 5 and 4 is dropped when it arrives.
    const auto request = ++requestsSent;
    juce::Component::SafePointer<CommentsPanel> panel (this);
    const auto sentTrackId = trackId;

    // Carries the parsed comments from the first callback to the second. Both hold a share of it,
    // so it lives on even if the panel is gone by then.
    auto received = std::make_shared<Received>();

    client.call ("pluginListComments", juce::var (data),
                 [received] (VelmoraApi::Result& result)
                 {
                     if (result.error.isEmpty())
                         *received = read (result.json);

                     // `apply` needs only the error and the parsed copy, so the JSON is let go
                     // here and not carried on to the second callback.
                     result.json = juce::var();
                 },
                 [panel, sentTrackId, request, received] (const VelmoraApi::Result& result)
                 {
                     // Dropped when the panel is gone, when it shows another track by now, or when a newer load
                     // of the same track has already answered (two pool threads may answer out of order).
                     if (panel == nullptr || panel->trackId != sentTrackId || request < panel->latestApplied)
                         return;

                     // Set before the error is looked at, so a failed load also outdates the ones
                     // sent before it.
                     panel->latestApplied = request;
                     panel->apply (result, std::move (*received));
                 });
}

// Static and without any panel state, which lets it run away from the message thread.
CommentsPanel::Received CommentsPanel::read (const juce::var& reply)
{
    Received received;
    received.version = JsonReader::toInt (reply["versionNumber"]);
    int rows = 0;

    if (auto* array = reply["comments"].getArray())
    {
        for (auto& element : *array)
        {
            if (rows >= List::maxItems)
            {
                received.cut = true;
                break;
            }

            auto parsed = Library::parseComment (element);
            auto comment = shownCopy (parsed);
            rows += 1 + (int) comment.replies.size();
            // Rows are counted after a comment is added whole, so the last one may pass the limit:
            // at 298 rows, a comment with 5 replies makes 304. It is kept, the list lays out the
            // comment and its first reply, and `cut` reports the rest. The last test catches
            // replies that `shownCopy` already left out.
            received.cut = received.cut || rows > List::maxItems || comment.replies.size() < parsed.replies.size();
            received.shown.push_back (std::move (comment));
        }
    }

    return received;
}

void CommentsPanel::apply (const VelmoraApi::Result& result, Received received)
{
    if (result.error.isNotEmpty())
    {
        // A failed reload leaves comments already on show in place; the error appears only when
        // there is nothing else to see.
        if (list->comments.empty())
            setStatus (result.error);
        return;
    }

    const int version = received.version;
    auto shown = std::move (received.shown);

    setTitle (version > 0 ? "Comments on v" + juce::String (version) : juce::String ("Comments"));

    if (version == 0)
        setStatus ("No version yet.\nComments appear after your first bounce.");
    else if (shown.empty())
        setStatus ("No comments on v" + juce::String (version) + " yet.");
    else
        setStatus ({});

    loadPictures (shown);
    // Has to come before the move below, which empties `shown`, and before the layout, which adds
    // the note's height. The count is of top-level comments, without their replies.
    list->note = received.cut ? shownCountText ((int) shown.size()) : juce::String();
    list->comments = std::move (shown);
    relayout();
    list->repaint();
}

Model::Comment CommentsPanel::shownCopy (const Model::Comment& comment)
{
    Model::Comment copy;
    copy.text = safeText (comment.text, maxShownCharacters, maxShownLines);
    copy.userName = safeText (comment.userName, maxNameCharacters, 1);
    copy.profilePicture = comment.profilePicture;
    copy.deletedUser = comment.deletedUser;
    copy.dateCreated = comment.dateCreated;

    // Only direct replies are shown; their own answers are left out.
    const auto replies = juce::jmin (comment.replies.size(), (size_t) List::maxItems);
    for (size_t i = 0; i < replies; ++i)
    {
        // The reply is passed on with an empty list of replies, so the recursion ends one level
        // down and deeper answers are not even copied.
        auto reply = shownCopy (Model::Comment { comment.replies[i].text, comment.replies[i].userName,
                                                 comment.replies[i].profilePicture, comment.replies[i].deletedUser,
                                                 comment.replies[i].dateCreated, {} });
        copy.replies.push_back (std::move (reply));
    }

    return copy;
}

void CommentsPanel::loadPictures (const std::vector<Model::Comment>& shown)
{
    for (auto& comment : shown)
    {
        loadPicture (comment.profilePicture);

        for (auto& reply : comment.replies)
            loadPicture (reply.profilePicture);
    }
}

void CommentsPanel::loadPicture (const juce::String& url)
{
    if (url.isEmpty() || avatars.find (url) != avatars.end())
        return;

    // The empty image marks the address as asked for, so the repeated loads do not download it
    // again. It goes in before the call so that it cannot overwrite a picture that has arrived.
    avatars[url] = juce::Image();
    juce::Component::SafePointer<CommentsPanel> panel (this);

    client.downloadImage (url, [panel, url] (const juce::Image& image)
    {
        if (panel == nullptr)
            return;

        panel->avatars[url] = image;
        panel->list->repaint();
    });
}

// The callback gets the title as well, so an owner can show it while the embedded form hides the
// label.
void CommentsPanel::setTitle (const juce::String& text)
{
    title.setText (text, juce::dontSendNotification);

    if (onTitleChanged)
        onTitleChanged (text);
}

void CommentsPanel::setStatus (const juce::String& text)
{
    status.setText (text, juce::dontSendNotification);
    status.setVisible (text.isNotEmpty());
}

// The timer follows only the panel's own visible flag, and its first tick comes a full interval
// after the panel is shown; showing it does not load by itself.
void CommentsPanel::visibilityChanged()
{
    if (isVisible())
        startTimer (refreshIntervalMs);
    else
        stopTimer();
}

// `isVisible` tells only a component's own flag, so a panel inside a hidden parent still reads as
// visible and keeps its timer running. Walking up the parents catches that.
bool CommentsPanel::onScreen() const
{
    for (auto* c = static_cast<const juce::Component*> (this); c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;

    return true;
}

void CommentsPanel::timerCallback()
{
    if (onScreen())
        refresh();
}

void CommentsPanel::paint (juce::Graphics& g)
{
    if (embedded)
        return;

    g.setColour (Theme::Colours::surfaceSecondary);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 16.0f);
}

void CommentsPanel::resized()
{
    const auto w = getWidth(), h = getHeight();

    if (embedded)
    {
        viewport.setBounds (0, 0, w, h);
        status.setBounds (0, 0, w, h);
    }
    else
    {
        // The limits keep every size from going negative in a small panel. At a height of 60, `d`
        // is 28, the header takes 22, the gap shrinks to 6 and the viewport gets 0. For an odd
        // `c`, the title takes the extra unit.
        const auto c = juce::jmax (0, w - 32), d = juce::jmax (0, h - 32);
        const auto r = juce::jmin (22, d);
        title.setBounds (16, 16, c - c / 2, r);
        headerRight.setBounds (16 + c - c / 2, 16, c / 2, r);
        const auto gap = juce::jmin (12, d - r);
        viewport.setBounds (16, 16 + r + gap, c, d - r - gap);
        status.setBounds (viewport.getBounds());
    }

    relayout();
}

void CommentsPanel::relayout()
{
    // The 6 is the scroll bar thickness set in the constructor; the two must change together.
    auto widthNow = [this] { return viewport.getWidth() - (viewport.getVerticalScrollBar().isVisible() ? 6 : 0); };

    const auto width = widthNow();
    list->layout (width);

    // The list's height decides whether the scroll bar shows, which changes the width to lay out for.
    if (widthNow() != width)
        list->layout (widthNow());
}
