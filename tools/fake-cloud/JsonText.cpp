/*
 * Turns var trees into compact JSON text and checks that received bytes hold exactly one JSON
 * container. Writing recurses through writeValue, which appends to one shared stream and passes
 * strings and member names to writeString for escaping. Whatever has no JSON form becomes null, so
 * the output stays parseable. The check on received bytes only finds where the value ends; it does
 * not judge the syntax inside.
 */
#include "tools/fake-cloud/JsonText.h"

#include <cmath>

juce::String JsonText::write (const juce::var& value)
{
    juce::MemoryOutputStream out;
    writeValue (out, value, 0);
    return out.toUTF8();
}

juce::String JsonText::error (const juce::String& message, const juce::String& status)
{
    auto* inner = new juce::DynamicObject();
    if (message.isNotEmpty())
        inner->setProperty ("message", message);
    inner->setProperty ("status", status);
    auto* outer = new juce::DynamicObject();
    // Wrapping the raw pointer in a var hands over ownership, since DynamicObject is reference
    // counted; nothing here deletes it.
    outer->setProperty ("error", juce::var (inner));
    return write (juce::var (outer));
}

juce::var JsonText::object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* object = new juce::DynamicObject();
    // A name given twice keeps its first position and takes the last value.
    for (const auto& member : members)
        object->setProperty (member.first, member.second);
    return juce::var (object);
}

bool JsonText::isSingleValue (const std::string& bytes)
{
    const auto isBlank = [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t i = 0;
    while (i < bytes.size() && isBlank (bytes[i]))
        ++i;
    // Blank input and bare scalars such as 12 or "x" are refused here, so the scan below starts on
    // an opening bracket.
    if (i == bytes.size() || (bytes[i] != '{' && bytes[i] != '['))
        return false;

    int depth = 0;
    bool inString = false;
    // Tracks nesting until the first bracket is closed again. Brackets inside strings do not
    // count: in {"a":"}"} the depth goes to 1, ignores the quoted brace and reaches 0 at the last
    // character.
    for (; i < bytes.size(); ++i)
    {
        const char c = bytes[i];
        if (c == '\0')
            return false;
        if (inString)
        {
            // Skips the escaped character, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && --depth == 0)
            break;
    }
    // Starts just past the closing bracket. If the value was never closed, i is already beyond the
    // end, the loop does not run and the depth test below returns false.
    for (++i; i < bytes.size(); ++i)
        if (! isBlank (bytes[i]))
            return false;
    return depth == 0;
}

void JsonText::writeValue (juce::MemoryOutputStream& out, const juce::var& value, int depth)
{
    // Records nest a handful of levels; a cycle or a runaway nesting is cut off as null.
    if (depth > 64 || value.isVoid() || value.isUndefined())
        out << "null";
    else if (value.isBool())
        out << ((bool) value ? "true" : "false");
    else if (value.isInt() || value.isInt64())
        out << juce::String ((juce::int64) value);
    else if (value.isDouble())
    {
        const auto number = (double) value;
        // JSON has no infinity or NaN, so these become null.
        out << (std::isfinite (number) ? juce::String (number) : juce::String ("null"));
    }
    else if (value.isString())
        writeString (out, value.toString());
    else if (const auto* array = value.getArray())
    {
        out << "[";
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out << ",";
            writeValue (out, array->getReference (i), depth + 1);
        }
        out << "]";
    }
    else if (auto* object = value.getDynamicObject())
    {
        out << "{";
        bool first = true;
        for (const auto& property : object->getProperties())
        {
            if (! first)
                out << ",";
            first = false;
            writeString (out, property.name.toString());
            out << ":";
            writeValue (out, property.value, depth + 1);
        }
        out << "}";
    }
    else
        out << "null";
}

void JsonText::writeString (juce::MemoryOutputStream& out, const juce::String& text)
{
    out << "\"";
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        switch (c)
        {
            case '"':  out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '\t': out << "\\t"; break;
            case '\b': out << "\\b"; break;
            case '\f': out << "\\f"; break;
            default:
                if (c < 0x20)
                    out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
                else
                    out << juce::String::charToString (c);
        }
    }
    out << "\"";
}
