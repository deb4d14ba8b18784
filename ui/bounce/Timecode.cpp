#include "ui/bounce/Timecode.h"

#include <regex>

namespace Timecode
{
namespace
{
// The longest match is a few blanks, eight digits and colons and a separator: the expression only
// ever sees this much of a comment, so a hostile text costs nothing (the library's matcher
// recurses once per character it repeats over).
constexpr std::size_t searchedBytes = 128;

const std::regex& expression()
{
    static const std::regex leading (R"(^\s*(\d{1,2}):(\d{2})(?::(\d{2}))?(?!\d)\s*(?:[:\-]\s*)?)",
                                     std::regex::ECMAScript);
    return leading;
}

int number (const std::ssub_match& group)
{
    return std::stoi (group.str());
}
} // namespace

Leading parseLeading (const juce::String& text)
{
    const std::string utf8 = text.toStdString();
    const std::string head = utf8.substr (0, searchedBytes);
    std::smatch match;

    if (! std::regex_search (head, match, expression(), std::regex_constants::match_continuous))
        return {};

    // A match that runs to the end of a cut text might have gone on (1:234, 12:34:56): no timecode.
    if (utf8.size() > head.size() && (std::size_t) match.length (0) == head.size())
        return {};

    const int first = number (match[1]);
    const int second = number (match[2]);
    const bool hasThird = match[3].matched;
    const int third = hasThird ? number (match[3]) : 0;

    if (second > 59 || third > 59)
        return {};

    Leading result;
    result.seconds = hasThird ? first * 3600.0 + second * 60.0 + third : first * 60.0 + second;
    result.label = juce::String::fromUTF8 (match.str (0).c_str()).trim().trimCharactersAtEnd (":- ").trim();
    result.rest = juce::String::fromUTF8 (utf8.c_str() + match.length (0));
    return result;
}
} // namespace Timecode
