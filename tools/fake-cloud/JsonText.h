#pragma once

#include <juce_core/juce_core.h>

// One-line JSON text that is always valid JSON (the framework's writer escapes some control
// characters in ways JSON does not allow), with object members in their stored order.
class JsonText
{
public:
    static juce::String write (const juce::var& value);

    // {"error": {"message": message, "status": status}}; the message is left out when empty.
    static juce::String error (const juce::String& message, const juce::String& status);

    // True when the bytes are one JSON object or array and nothing after it but white space (the
    // framework's parser ignores whatever follows, such as a terminating zero).
    static bool isSingleValue (const std::string& bytes);

    // An object from name/value pairs, members in the given order.
    static juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members);

private:
    static void writeValue (juce::MemoryOutputStream& out, const juce::var& value, int depth);
    static void writeString (juce::MemoryOutputStream& out, const juce::String& text);
};
