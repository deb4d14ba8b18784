#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

// Text from bytes that another program (or a corrupt file) may have written: the framework makes
// strings of UTF-8 without a bound and trusts its well-formedness, so every such text is checked
// here first.
namespace Utf8Text
{
// Well-formed UTF-8 (no stray continuation bytes, no overlong forms, no surrogates, nothing past
// U+10FFFF, no zero byte), judged on exactly `size` bytes.
bool isWellFormed (const char* bytes, std::size_t size) noexcept;

// The text of exactly `size` bytes, or nothing when they are not well-formed UTF-8.
std::optional<juce::String> decode (const char* bytes, std::size_t size);
} // namespace Utf8Text
