#include "ui/bounce/Timecode.h"

#include <string>

namespace Timecode
{
namespace
{
// The longest timecode is a few blanks, eight digits and colons and a separator: only this much
// of a comment is looked at, so a hostile text costs nothing.
constexpr std::size_t searchedBytes = 128;

bool isBlank (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit (const std::string& text, std::size_t at)
{
    return at < text.size() && text[at] >= '0' && text[at] <= '9';
}

std::size_t skipBlanks (const std::string& text, std::size_t at)
{
    while (at < text.size() && isBlank (text[at]))
        ++at;

    return at;
}

int twoDigits (const std::string& text, std::size_t at)
{
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// "ss" or "mm" at `at`: two digits.
bool isPair (const std::string& text, std::size_t at)
{
    return isDigit (text, at) && isDigit (text, at + 1);
}
} // namespace

Leading parseLeading (const juce::String& text)
{
    const std::string utf8 = text.toStdString();
    const std::string head = utf8.substr (0, searchedBytes);

    // Blanks, then one or two digits and a colon.
    auto at = skipBlanks (head, 0);
    std::size_t digits = 0;

    while (digits < 3 && isDigit (head, at + digits))
        ++digits;

    if (digits == 0 || digits > 2 || at + digits >= head.size() || head[at + digits] != ':')
        return {};

    const int first = digits == 2 ? twoDigits (head, at) : head[at] - '0';
    at += digits + 1;

    // Two digits, then, when another colon and two digits follow and no digit after them, those.
    if (! isPair (head, at))
        return {};

    const int second = twoDigits (head, at);
    at += 2;

    const bool hasThird = at < head.size() && head[at] == ':' && isPair (head, at + 1) && ! isDigit (head, at + 3);
    int third = 0;

    if (hasThird)
    {
        third = twoDigits (head, at + 1);
        at += 3;
    }
    else if (isDigit (head, at))
    {
        return {}; // 1:234 is no timecode
    }

    // Blanks, and a ":" or "-" separator with the blanks after it.
    at = skipBlanks (head, at);

    if (at < head.size() && (head[at] == ':' || head[at] == '-'))
        at = skipBlanks (head, at + 1);

    // A timecode that runs to the end of a cut text might have gone on (1:234, 12:34:56): none.
    if (utf8.size() > head.size() && at == head.size())
        return {};

    if (second > 59 || third > 59)
        return {};

    Leading result;
    result.seconds = hasThird ? first * 3600.0 + second * 60.0 + third : first * 60.0 + second;
    result.label = juce::String::fromUTF8 (head.c_str(), (int) at).trim().trimCharactersAtEnd (":- ").trim();
    result.rest = juce::String::fromUTF8 (utf8.c_str() + at);
    return result;
}
} // namespace Timecode
