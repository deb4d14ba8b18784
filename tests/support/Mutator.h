#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Deterministic mutations of a seed input for the fuzz tests: the same seed number always gives the
// same sequence, so a failing case can be replayed by its index.
class Mutator
{
public:
    explicit Mutator (std::uint64_t seed);

    // One mutated copy of `input`: one to four edits (bit flips, interesting bytes, insertions,
    // deletions, duplicated or swapped ranges, truncation, repeated brackets).
    std::string mutate (std::string const& input);

private:
    void applyOne (std::string& data);
    std::size_t position (std::string const& data);

    std::mt19937_64 random;
};
