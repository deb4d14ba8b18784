/*
 * Builds framework values and checks the text the writer makes of them, once against the
 * framework's own writer and once by having Python parse it. The second check is for values where
 * being valid JSON matters more than matching the framework.
 */
#include "engine/JsonWriter.h"
#include "support/Isolation.h"

#include <gtest/gtest.h>

namespace
{
juce::var objectOf (std::initializer_list<std::pair<const char*, juce::var>> pairs)
{
    // The returned var holds a counted reference to the object, so nothing here deletes it.
    auto* object = new juce::DynamicObject();
    for (auto& [name, value] : pairs)
        object->setProperty (name, value);
    return juce::var (object);
}
} // namespace

TEST (JsonWriter, MultiLineLayoutMatchesTheFrameworkWriter)
{
    auto value = objectOf ({ { "a", 1 }, { "b", juce::Array<juce::var> { 1.5, "x" } }, { "c", juce::Array<juce::var>() } });
    EXPECT_EQ (JsonWriter::toString (value, false), juce::JSON::toString (value, false));
    EXPECT_EQ (JsonWriter::toString (value, true), juce::JSON::toString (value, true));
}

TEST (JsonWriter, ControlCharactersAndExtremeIntegersStayValidJson)
{
    auto value = objectOf ({ { "text", juce::String::fromUTF8 ("bell\a tab\t \x01 \xc3\xa9 \xf0\x9f\x8e\xb5") },
                             { "lowest", std::numeric_limits<juce::int64>::min() },
                             { "highest", std::numeric_limits<juce::int64>::max() },
                             { "nan", std::numeric_limits<double>::quiet_NaN() } });
    auto text = JsonWriter::toString (value, false);

    // Python's parser is strict and has exact integers, so a limit rounded through a double would
    // fail. NaN has no JSON form and must arrive as null.
    auto check = TestSupport::python (
        "import json,sys; d=json.loads(sys.argv[1]);"
        "assert d['text']=='bell\\x07 tab\\t \\x01 \\u00e9 \\U0001F3B5', repr(d['text']);"
        "assert d['lowest']==-9223372036854775808 and type(d['lowest']) is int;"
        "assert d['highest']==9223372036854775807; assert d['nan'] is None; print('ok')",
        { text });
    EXPECT_EQ (check.output.trim(), "ok") << text;
}
