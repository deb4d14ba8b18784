#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string>

// Reads JSON text that came from outside (a server's reply, a stored secret) into a juce::var, the
// form the rest of the code reads. Strict JSON only: no single-quoted strings, no comments, nothing
// after the value, valid UTF-8; and never nested deeper than `maxDepth` arrays and objects. The
// parser keeps its own stack instead of recursing, so no input can exhaust the thread's stack
// (the framework's own parser recurses once per level and accepts more than JSON).
namespace JsonReader
{
constexpr int defaultMaxDepth = 64;

// The value, or nothing when the text is not JSON or nests deeper than maxDepth. Numbers become an
// int when they fit, else a 64-bit integer, else a double; objects keep their members in order (a
// repeated name keeps its last value; an empty name is left out).
std::optional<juce::var> parse (const char* data, std::size_t size, int maxDepth = defaultMaxDepth);
std::optional<juce::var> parse (const std::string& text, int maxDepth = defaultMaxDepth);
std::optional<juce::var> parse (const juce::String& text, int maxDepth = defaultMaxDepth);

// A number read from such a value, limited to the target's range: the framework's own conversion of
// a double like 1e300 (or NaN) to an integer is undefined. Text is read as a decimal number;
// anything else that is not a number gives `fallback`.
int toInt (const juce::var& value, int fallback = 0);

// A text read from such a value: a string as it is, a number in decimal; anything else (an object,
// an array, true/false, null) reads as empty rather than as the framework's description of it.
juce::String toText (const juce::var& value);
// true/false, or a number other than 0; anything else (an object, a text) reads as false.
bool toBool (const juce::var& value);
juce::int64 toInt64 (const juce::var& value, juce::int64 fallback = 0);
} // namespace JsonReader
