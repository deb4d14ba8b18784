/*
 * Turns an input into a damaged one by applying random edits in a row to a copy. mutate picks the
 * number of edits, applyOne picks the kind and the place, and position supplies offsets. The draws
 * come from one generator whose state moves on from call to call, so replaying a case means
 * starting from the same seed and repeating the earlier calls with the same inputs.
 */
#include "support/Mutator.h"

#include <algorithm>

namespace
{
constexpr unsigned char interesting[] = { 0x00, 0x01, 0x7f, 0x80, 0xff, 0xc0, 0xe0, 0xf0, 0xf8,
                                          '"', '\'', '\\', '<', '>', '[', ']', '{', '}', '&', ';', '/' };
}

Mutator::Mutator (std::uint64_t seed) : random (seed) {}

std::size_t Mutator::position (std::string const& data)
{
    // The end counts as a position, so an insertion can append: 10 bytes give 0 to 10. Empty data
    // gives 0 without a draw.
    return data.empty() ? 0 : static_cast<std::size_t> (random() % (data.size() + 1));
}

std::string Mutator::mutate (std::string const& input)
{
    auto data = input;
    auto const edits = 1 + random() % 4;
    for (std::uint64_t i = 0; i < edits; ++i)
        applyOne (data);
    return data;
}

void Mutator::applyOne (std::string& data)
{
    auto const at = position (data);
    // An index that can be read: with 10 bytes and at = 10 it is 9. Empty data has none, so the
    // cases below check for it or end up with a zero length.
    auto const inside = data.empty() ? 0 : std::min (at, data.size() - 1);
    switch (random() % 9)
    {
        case 0: // flip a bit
            if (! data.empty())
                data[inside] = static_cast<char> (data[inside] ^ (1 << (random() % 8)));
            break;
        case 1: // an interesting byte
            if (! data.empty())
                data[inside] = static_cast<char> (interesting[random() % sizeof (interesting)]);
            break;
        case 2: // insert random bytes
        {
            std::string bytes (1 + random() % 16, '\0');
            for (auto& b : bytes)
                b = static_cast<char> (random());
            data.insert (at, bytes);
            break;
        }
        case 3: // delete a range
            data.erase (inside, std::min<std::size_t> (1 + random() % 64, data.size() - inside));
            break;
        case 4: // duplicate a range
        {
            auto const length = std::min<std::size_t> (1 + random() % 256, data.size() - inside);
            data.insert (position (data), data.substr (inside, length));
            break;
        }
        case 5: // swap two ranges of equal length
        {
            auto const other = data.empty() ? 0 : std::min (position (data), data.size() - 1);
            // Limited by the bytes left after both starts, so neither range runs past the end.
            auto const length = std::min ({ std::size_t (1 + random() % 32), data.size() - inside, data.size() - other });
            for (std::size_t i = 0; i < length; ++i)
                std::swap (data[inside + i], data[other + i]);
            break;
        }
        case 6: // truncate
            data.resize (position (data));
            break;
        case 7: // deep nesting
            data.insert (at, std::string (1 + random() % 2048, "[{<"[random() % 3]));
            break;
        default: // overwrite with a 32-bit value (sizes, counts, offsets)
            if (data.size() >= 4)
            {
                // Leaves room for four bytes: in 10 bytes the value starts at 6 at the latest.
                auto const where = std::min (inside, data.size() - 4);
                std::uint32_t const values[] = { 0, 1, 0x7fffffff, 0x80000000, 0xffffffff,
                                                 static_cast<std::uint32_t> (random()) };
                auto const value = values[random() % 6];
                // Low byte first: 0x80000000 is written as 00 00 00 80.
                for (int i = 0; i < 4; ++i)
                    data[where + static_cast<std::size_t> (i)] = static_cast<char> ((value >> (8 * i)) & 0xff);
            }
            break;
    }
}
