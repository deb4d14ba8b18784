/*
 * Checks bytes against the rules of UTF-8 one sequence at a time, and builds a string only after
 * the whole range has passed.
 */
#include "engine/Utf8Text.h"

namespace Utf8Text
{
namespace
{
bool isContinuation (unsigned char byte) noexcept
{
    return (byte & 0xc0) == 0x80;
}
} // namespace

bool isWellFormed (const char* bytes, std::size_t size) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    std::size_t i = 0;

    while (i < size)
    {
        const auto lead = p[i];

        if (lead == 0)
            return false;

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        int extra;
        std::uint32_t minimum, code;

        // 0xc0 and 0xc1 could only begin overlong forms, and 0xf5 upwards would pass U+10FFFF, so
        // neither counts as a lead byte.
        if (lead >= 0xc2 && lead <= 0xdf)      { extra = 1; minimum = 0x80;    code = lead & 0x1fu; }
        else if (lead >= 0xe0 && lead <= 0xef) { extra = 2; minimum = 0x800;   code = lead & 0x0fu; }
        else if (lead >= 0xf0 && lead <= 0xf4) { extra = 3; minimum = 0x10000; code = lead & 0x07u; }
        else return false;

        // size - i counts the lead byte too: a three-byte form with two bytes left (2 <= 2) is
        // refused before anything past the end is read.
        if (size - i <= (std::size_t) extra)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            if (! isContinuation (p[i + (std::size_t) k]))
                return false;

            code = (code << 6) | (p[i + (std::size_t) k] & 0x3fu);
        }

        // The lead byte alone can't rule these out: e0 80 80 decodes to 0, below 0x800, and ed a0
        // 80 to the surrogate 0xd800.
        if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        i += (std::size_t) extra + 1;
    }

    return true;
}

std::optional<juce::String> decode (const char* bytes, std::size_t size)
{
    if (! isWellFormed (bytes, size))
        return std::nullopt;

    if (size == 0)
        return juce::String();

    // Well-formed and bounded: the framework reads exactly these bytes.
    return juce::String (juce::CharPointer_UTF8 (bytes), juce::CharPointer_UTF8 (bytes + size));
}
} // namespace Utf8Text
