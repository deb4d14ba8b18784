/*
 * Converts text one code point at a time through the character facet of a named UTF-8 locale,
 * which is looked up on first use and kept for the rest of the process. Where none of the names
 * can be opened, JUCE's own conversion takes over.
 */
#include "ui/UpperCase.h"

#include <locale>
#include <memory>

namespace
{
// A UTF-8 locale object of its own: the process's global locale is never touched.
const std::ctype<wchar_t>* unicodeCase()
{
    static const auto locale = []() -> std::unique_ptr<std::locale>
    {
        for (auto* name : { "C.UTF-8", "C.utf8", "en_US.UTF-8" })
        {
            // std::locale throws for a name the system doesn't have, so a failure just moves on to
            // the next name.
            try
            {
                return std::make_unique<std::locale> (name);
            }
            catch (const std::exception&)
            {
            }
        }

        return nullptr;
    }();

    // The pointer stays valid because the static above owns the locale.
    return locale != nullptr ? &std::use_facet<std::ctype<wchar_t>> (*locale) : nullptr;
}
} // namespace

juce::String upperCase (const juce::String& text)
{
    auto* facet = unicodeCase();

    if (facet == nullptr)
        return text.toUpperCase();

    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8());

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        result += juce::String::charToString ((juce::juce_wchar) facet->toupper ((wchar_t) p.getAndAdvance()));

    return result;
}

juce::String withCapitalFirst (const juce::String& text)
{
    return upperCase (text.substring (0, 1)) + text.substring (1);
}
