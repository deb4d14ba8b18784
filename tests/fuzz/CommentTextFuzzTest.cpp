/*
 * Feeds mutated comment texts through Timecode::parseLeading and then through CommentsPanel::List.
 * Each valid text is parsed, used in a comment and its reply, laid out at a changing width and
 * painted. The checks are limits and consistency rules, since the exact result for a mutant isn't
 * known beforehand.
 */
#include "support/Mutator.h"
#include "ui/VelmoraLookAndFeel.h"
#include "ui/bounce/CommentsPanel.h"
#include "ui/bounce/Timecode.h"

#include <gtest/gtest.h>

// Comment texts and names come from the service as they were typed: mutated ones must read as a
// timecode or not, and lay out within their bounds, without touching memory they don't own.
TEST (CommentTextFuzz, TimecodesAndRowsOfMutatedTexts)
{
    juce::SharedResourcePointer<VelmoraLookAndFeel> look;
    const std::string seeds[] = {
        "1:23 Love the lift here",
        "  01:02:03 - bridge is late",
        "0:05: intro\nsecond line\ttab",
        "12:34:5 odd",
        "99:59",
        "no timecode, just words and words and words",
    };

    std::map<juce::String, juce::Image> avatars;
    CommentsPanel::List list (avatars);
    // A fixed clock, equal to the time of the first comment below, keeps ages independent of when
    // the test runs.
    list.wallClockMs = [] { return (juce::int64) 1760000000000; };
    Mutator mutator (15);
    int tested = 0;

    for (int i = 0; i < 3000; ++i)
    {
        auto bytes = mutator.mutate (seeds[(size_t) i % std::size (seeds)]);

        // Six doublings give 64 times the length: 20 bytes become 1280.
        if (i % 7 == 0)   // now and then a long one
            for (int k = 0; k < 6; ++k)
                bytes += bytes;

        // Mutants that aren't valid UTF-8 are skipped, which is why the number tested is checked
        // at the end.
        if (! juce::CharPointer_UTF8::isValidString (bytes.c_str(), (int) bytes.size()))
            continue;

        const auto text = juce::String::fromUTF8 (bytes.c_str(), (int) bytes.size());
        const auto leading = Timecode::parseLeading (text);

        if (leading.seconds >= 0.0)
        {
            // The limit is 359999 seconds, or 99:59:59, a label of 8 characters.
            EXPECT_LE (leading.seconds, 99 * 3600 + 59 * 60 + 59) << i;
            EXPECT_LE (leading.label.length(), 8) << i;
            EXPECT_TRUE (text.endsWith (leading.rest)) << i;
        }
        else
        {
            EXPECT_TRUE (leading.label.isEmpty() && leading.rest.isEmpty()) << i;
        }

        // Each comment is 1000000 ms older than the one a round before. LL is needed because the
        // product would overflow an int from i = 2148 on.
        Model::Comment comment { text, text, {}, (i % 3) == 0, 1760000000000 - i * 1000000LL, {} };
        comment.replies.push_back ({ text, "R", {}, false, 0, {} });
        list.comments = { CommentsPanel::shownCopy (comment) };
        EXPECT_LE (list.comments[0].text.length(), CommentsPanel::maxShownCharacters + 1) << i;
        list.layout (200 + i % 300);
        // One item for the comment and one for its reply.
        ASSERT_EQ (list.items.size(), 2u) << i;

        for (auto& item : list.items)
            EXPECT_LE (item.layout.getWidth(), item.textWidth + 0.5f) << i;

        juce::Image image (juce::Image::ARGB, 80, 60, true);
        juce::Graphics g (image);
        list.paint (g);
        ++tested;
    }

    EXPECT_GT (tested, 1500);
}
