#include "engine/JsonReader.h"

#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include <cstring>
#include <limits>
#include <vector>

namespace JsonReader
{
namespace
{
// Builds the juce::var as the parser reports what it reads, one container per open bracket.
class VarBuilder : public nlohmann::json_sax<nlohmann::json>
{
public:
    explicit VarBuilder (int depthLimit) : maxDepth (depthLimit) {}

    bool null() override { return add (juce::var()); }
    bool boolean (bool value) override { return add (value); }

    bool number_integer (number_integer_t value) override
    {
        if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
            return add ((int) value);

        return add ((juce::int64) value);
    }

    bool number_unsigned (number_unsigned_t value) override
    {
        if (value <= (number_unsigned_t) std::numeric_limits<int>::max())
            return add ((int) value);

        if (value <= (number_unsigned_t) std::numeric_limits<juce::int64>::max())
            return add ((juce::int64) value);

        return add ((double) value);
    }

    bool number_float (number_float_t value, const string_t&) override { return add (value); }
    bool string (string_t& value) override { return add (textOf (value)); }
    bool binary (binary_t&) override { return false; } // never in JSON text

    bool start_object (std::size_t) override { return open (juce::var (new juce::DynamicObject())); }
    bool start_array (std::size_t) override { return open (juce::var (juce::Array<juce::var>())); }

    bool key (string_t& name) override
    {
        pendingKey = textOf (name);
        return true;
    }

    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    juce::var result;

private:
    static juce::String textOf (const string_t& text)
    {
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }

    bool open (juce::var container)
    {
        if ((int) stack.size() >= maxDepth)
            return false;

        // The open container is filled here and attached to its parent when it closes, under the
        // member name that was pending when it opened.
        stack.push_back ({ std::move (container), pendingKey });
        pendingKey = {};
        return true;
    }

    bool close()
    {
        auto finished = std::move (stack.back());
        stack.pop_back();
        pendingKey = finished.key;
        return add (std::move (finished.value));
    }

    bool add (juce::var value)
    {
        if (stack.empty())
        {
            result = std::move (value);
            return true;
        }

        auto& parent = stack.back().value;

        if (auto* array = parent.getArray())
            array->add (std::move (value));
        else if (pendingKey.isNotEmpty())
            parent.getDynamicObject()->setProperty (pendingKey, std::move (value));

        pendingKey = {};
        return true;
    }

    struct Open
    {
        juce::var value;
        juce::String key; // the member name it goes under in its parent object
    };

    int maxDepth;
    std::vector<Open> stack;
    juce::String pendingKey;
};
} // namespace

std::optional<juce::var> parse (const char* data, std::size_t size, int maxDepth)
{
    // A NUL is never part of JSON text (inside a string it must be escaped), and the parser would
    // take it for the end of the input, accepting whatever follows it.
    if (data == nullptr || std::memchr (data, 0, size) != nullptr)
        return std::nullopt;

    VarBuilder builder (maxDepth);
    auto ok = nlohmann::json::sax_parse (data, data + size, &builder, nlohmann::json::input_format_t::json,
                                         true /* strict: nothing may follow the value */,
                                         false /* comments are not JSON */);

    if (! ok)
        return std::nullopt;

    return std::move (builder.result);
}

std::optional<juce::var> parse (const std::string& text, int maxDepth)
{
    return parse (text.data(), text.size(), maxDepth);
}

std::optional<juce::var> parse (const juce::String& text, int maxDepth)
{
    auto utf8 = text.toRawUTF8();
    return parse (utf8, text.getNumBytesAsUTF8(), maxDepth);
}

juce::int64 toInt64 (const juce::var& value, juce::int64 fallback)
{
    if (value.isInt() || value.isInt64() || value.isBool())
        return (juce::int64) value;

    if (value.isString()) // saturates where the framework's own reading would overflow
        return (juce::int64) std::strtoll (value.toString().toRawUTF8(), nullptr, 10);

    if (! value.isDouble())
        return fallback;

    const auto d = (double) value;
    if (std::isnan (d))
        return fallback;

    // 2^63 is the first double past the 64-bit range; every double below it converts exactly.
    constexpr double limit = 9223372036854775808.0;
    if (d >= limit)
        return std::numeric_limits<juce::int64>::max();
    if (d < -limit)
        return std::numeric_limits<juce::int64>::min();
    return (juce::int64) d;
}

int toInt (const juce::var& value, int fallback)
{
    if (! (value.isInt() || value.isInt64() || value.isBool() || value.isString() || value.isDouble()))
        return fallback;
    if (value.isDouble() && std::isnan ((double) value))
        return fallback;

    return (int) juce::jlimit<juce::int64> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                                            toInt64 (value, fallback));
}
juce::String toText (const juce::var& value)
{
    if (value.isString() || value.isInt() || value.isInt64() || value.isDouble())
        return value.toString();

    return {};
}

bool toBool (const juce::var& value)
{
    if (value.isBool() || value.isInt() || value.isInt64())
        return (bool) value;

    return value.isDouble() && (double) value != 0.0;
}
} // namespace JsonReader
