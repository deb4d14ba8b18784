/*
 * Feeds literal JSON texts to the reader and checks the resulting framework values, the refusals
 * and the conversions to integers. A parse yields an optional: it is empty for refused text, while
 * a valid null still counts as a value, so the tests check for presence before they look inside.
 * Numbers are converted in a second step, which takes the parsed value and a fallback.
 */
#include "engine/JsonReader.h"
#include "engine/JsonWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Numbers take the narrowest type that holds them: 5000000000 is beyond a 32-bit int and becomes
// int64, while 18446744073709551615 is beyond int64 too and becomes a double.
TEST (JsonReaderTest, ReadsJsonIntoTheFrameworksValues)
{
    auto value = JsonReader::parse (std::string (R"({"a": 1, "big": 5000000000, "huge": 18446744073709551615, "neg": -7,
        "f": 0.5, "t": true, "n": null, "s": "caf\u00e9 \ud83c\udfb5", "list": [1, "x", {"k": []}], "a": 2, "": 3})"));
    ASSERT_TRUE (value.has_value());
    auto& v = *value;

    EXPECT_TRUE (v["a"].isInt());
    EXPECT_EQ ((int) v["a"], 2) << "a repeated name keeps its last value";
    EXPECT_TRUE (v["big"].isInt64());
    EXPECT_EQ ((juce::int64) v["big"], 5000000000);
    EXPECT_TRUE (v["huge"].isDouble());
    EXPECT_EQ ((int) v["neg"], -7);
    EXPECT_EQ ((double) v["f"], 0.5);
    EXPECT_TRUE ((bool) v["t"]);
    EXPECT_TRUE (v["n"].isVoid());
    EXPECT_EQ (v["s"].toString(), juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xf0\x9f\x8e\xb5")));
    ASSERT_TRUE (v["list"].isArray());
    EXPECT_EQ (v["list"].size(), 3);
    EXPECT_TRUE (v["list"][2]["k"].isArray());
    // Eleven members are written: the second "a" overwrites the first and the empty name is
    // dropped, which leaves nine.
    EXPECT_EQ (v.getDynamicObject()->getProperties().size(), 9) << "the empty name is left out";

    // Member order is kept, so what is read writes back the same way.
    auto text = juce::String (R"({"z": 1, "y": [true, null], "x": {"w": "v"}})");
    EXPECT_EQ (JsonWriter::toString (*JsonReader::parse (text), true), R"({"z": 1, "y": [true, null], "x": {"w": "v"}})");

    EXPECT_TRUE (JsonReader::parse (std::string ("  \"just text\"\n")).has_value());
    EXPECT_TRUE (JsonReader::parse (std::string ("null")).has_value());
}

TEST (JsonReaderTest, RefusesWhatIsNotStrictJson)
{
    const char* refused[] = {
        "",
        "   ",
        "{'a': 1}",
        "['a']",
        "{\"a\": 1} x",
        "{\"a\": 1}}",
        "[1]]",
        "]",
        "{\"a\": 1 /* c */}",
        "// c\n{}",
        "{\"a\": 1,}",
        "[1,]",
        "{a: 1}",
        "{\"a\": 01}",
        "{\"a\": NaN}",
        "{\"a\": \"\x01\"}",
        "\"\xc3\x28\"",          // invalid UTF-8
        "\"\xed\xa0\x80\"",      // a lone surrogate written as UTF-8
        "\"\\ud800\"",           // a lone surrogate escaped
    };

    for (auto* text : refused)
        EXPECT_FALSE (JsonReader::parse (std::string (text)).has_value()) << text;

    // The explicit length of 4 keeps the NUL in the string; built from the bare literal, it would
    // end after "[1]" and be accepted.
    EXPECT_FALSE (JsonReader::parse (std::string ("[1]\0", 4)).has_value()) << "a NUL after the value";
    EXPECT_FALSE (JsonReader::parse (static_cast<const char*> (nullptr), std::size_t { 0 }).has_value());
}

TEST (JsonReaderTest, NestingIsCappedWithoutRecursion)
{
    // Builds `depth` opening brackets followed by as many closing ones, so the innermost array
    // lies exactly at that depth and 64 against 65 tests both sides of the default cap.
    auto nested = [] (int depth) { return std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']'); };

    EXPECT_TRUE (JsonReader::parse (nested (64)).has_value());
    EXPECT_FALSE (JsonReader::parse (nested (65)).has_value());
    EXPECT_TRUE (JsonReader::parse (nested (3), 3).has_value());
    EXPECT_FALSE (JsonReader::parse (nested (4), 3).has_value());

    // Deep enough to overflow any recursive parser's stack: refused at once.
    EXPECT_FALSE (JsonReader::parse (nested (2000000)).has_value());
    EXPECT_FALSE (JsonReader::parse ("{\"result\": ['\"', " + std::string (1000, ']') + std::string (2000000, '[')).has_value());
}

// Out-of-range values stop at the nearest limit: 4294967296 is 2^32, which a wrapping cast would
// turn into 0, but toInt gives the largest int. Fractions are cut towards zero (2.9 gives 2),
// numeric strings are read as numbers, and null, arrays and objects give the fallback.
TEST (JsonReaderTest, NumbersBecomeIntegersWithinTheirRange)
{
    struct Row { const char* json; int asInt; juce::int64 asInt64; };
    const juce::int64 big = std::numeric_limits<juce::int64>::max(), small = std::numeric_limits<juce::int64>::min();
    const Row rows[] = {
        { "3", 3, 3 },
        { "-7", -7, -7 },
        { "2.9", 2, 2 },
        { "4294967296", std::numeric_limits<int>::max(), 4294967296LL },
        { "-4294967296", std::numeric_limits<int>::min(), -4294967296LL },
        { "1e300", std::numeric_limits<int>::max(), big },
        { "-1e300", std::numeric_limits<int>::min(), small },
        { "9223372036854775807", std::numeric_limits<int>::max(), big },
        { "\"12\"", 12, 12 },
        { "\"99999999999999999999999\"", std::numeric_limits<int>::max(), big },
        { "true", 1, 1 },
        { "null", -1, -1 },
        { "[1]", -1, -1 },
        { "{}", -1, -1 },
    };

    for (auto& row : rows)
    {
        auto value = JsonReader::parse (std::string (row.json));
        ASSERT_TRUE (value.has_value()) << row.json;
        EXPECT_EQ (JsonReader::toInt (*value, -1), row.asInt) << row.json;
        EXPECT_EQ (JsonReader::toInt64 (*value, -1), row.asInt64) << row.json;
    }

    // NaN has no nearest limit, so it gives the fallback, whereas infinity is clamped like any
    // other large number.
    EXPECT_EQ (JsonReader::toInt (juce::var (std::nan ("")), -1), -1);
    EXPECT_EQ (JsonReader::toInt64 (juce::var (std::numeric_limits<double>::infinity()), -1), big);
}
