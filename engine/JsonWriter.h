#pragma once

#include <juce_core/juce_core.h>

// Writes a juce::var as JSON in the framework's layout (multi-line form: two-space indent, CR LF,
// closing brackets on their own line; or the one-line form with ", " separators), but always as
// valid JSON: every control character is written as \uXXXX (the framework writes BEL as "\a"),
// 64-bit integers are written exactly, and numbers that are not finite become null.
class JsonWriter
{
public:
    static juce::String toString (const juce::var& value, bool allOnOneLine);

    // The multi-line text, UTF-8 without byte-order mark, written to a temporary file beside
    // `file` and renamed over it, so a reader never sees half a report. Returns false on failure.
    static bool writeFile (const juce::File& file, const juce::var& value);

private:
    static void write (juce::MemoryOutputStream& out, const juce::var& value, int indent, bool oneLine);
    static void writeString (juce::MemoryOutputStream& out, const juce::String& text);
    static void writeObject (juce::MemoryOutputStream& out, juce::DynamicObject& object, int indent, bool oneLine);
    static void writeArray (juce::MemoryOutputStream& out, const juce::Array<juce::var>& array, int indent, bool oneLine);
};
