/*
 * Checks how a timecode at the start of a comment is split into seconds, the label as typed and
 * the text after it, and that long texts are searched only near their start.
 */
#include "ui/bounce/Timecode.h"

#include <gtest/gtest.h>

TEST (Timecode, LeadingTimecodesAndNearMisses)
{
    struct Case
    {
        juce::String text;
        // -1 marks text without a timecode, because 0 is a real position, as "0:00 top" shows.
        double seconds;
        const char* label;
        const char* rest;
    };

    const Case cases[] = {
        { "1:23 great lift", 83, "1:23", "great lift" },
        { "01:02:03 - fix this", 3723, "01:02:03", "fix this" },
        { "   0:05: intro", 5, "0:05", "intro" },
        { "1:23", 83, "1:23", "" },
        { "1:23-", 83, "1:23", "" },
        { "0:00 top", 0, "0:00", "top" },
        { "99:59 the end", 5999, "99:59", "the end" },
        { "12:34:5 five", 754, "12:34", "5 five" },
        { "1:23:45:67", 5025, "1:23:45", "67" },
        { "1:23\tand a tab", 83, "1:23", "and a tab" },
        { "2:05\nnext line", 125, "2:05", "next line" },
        { "1:60 no", -1, "", "" },
        { "1:00:60 no", -1, "", "" },
        { "1:234 no", -1, "", "" },
        { "123:45 no", -1, "", "" },
        { "1:2 no", -1, "", "" },
        { "see 1:23", -1, "", "" },
        { ":23 no", -1, "", "" },
        { "", -1, "", "" },
        { juce::CharPointer_UTF8 ("\xef\xbc\x91:23 full-width digit"), -1, "", "" },
    };

    for (auto& c : cases)
    {
        // A third group needs two digits: "12:34:5 five" reads as 12 * 60 + 34 = 754 and the 5
        // stays in the rest. A fourth group is left to the rest as well.
        const auto got = Timecode::parseLeading (c.text);
        EXPECT_EQ (got.seconds, c.seconds) << c.text;
        EXPECT_EQ (got.label, juce::String (c.label)) << c.text;
        EXPECT_EQ (got.rest, juce::String (c.rest)) << c.text;
    }
}

// Only the start of a comment is searched, whatever follows; a timecode behind a page of blanks is
// not one.
TEST (Timecode, HostileTextsCostOnlyTheirStart)
{
    juce::String many ("1:23 ");
    for (int i = 0; i < 20000; ++i)
        many << "9:59 ";

    const auto got = Timecode::parseLeading (many);
    EXPECT_EQ (got.seconds, 83.0);
    // Only the 5 characters of "1:23 " go; what follows comes back whole, though it isn't
    // searched.
    EXPECT_EQ (got.rest.length(), many.length() - 5);

    EXPECT_EQ (Timecode::parseLeading (juce::String::repeatedString (" ", 100000) + "1:23 late").seconds, -1.0);
    // Reading only the 12:34 here would give 754 seconds, a wrong position.
    EXPECT_EQ (Timecode::parseLeading (juce::String::repeatedString (" ", 124) + "12:34:56").seconds, -1.0)
        << "a timecode cut by the searched length is not read short";
    EXPECT_EQ (Timecode::parseLeading (juce::String::repeatedString ("1", 100000)).seconds, -1.0);
}
