/*
 * Draws random texts from fixed alphabets with one generator, seeded once from the system's random
 * device. The public methods differ just in the alphabet they hand to draw, which takes the lock.
 */
#include "tools/fake-cloud/RandomIds.h"

#include <cstring>

RandomIds::RandomIds()
{
    std::random_device device;
    std::seed_seq seed { device(), device(), device(), device() };
    generator.seed (seed);
}

juce::String RandomIds::alphanumeric (int length)
{
    return draw (length, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
}

juce::String RandomIds::hex (int length)
{
    return draw (length, "0123456789abcdef");
}

juce::String RandomIds::base64 (int length)
{
    return draw (length, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

juce::String RandomIds::upperCode (int length)
{
    return draw (length, "ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
}

juce::String RandomIds::draw (int length, const char* alphabet)
{
    const auto size = std::strlen (alphabet);
    // Both bounds are inclusive, hence size - 1: the 32 characters of upperCode give picks from 0
    // to 31.
    std::uniform_int_distribution<size_t> pick (0, size - 1);
    juce::String text;
    text.preallocateBytes ((size_t) juce::jmax (0, length) + 1);
    // Each pick changes the generator's state, so threads drawing at once must take turns.
    const std::lock_guard<std::mutex> guard (lock);
    for (int i = 0; i < length; ++i)
        text += juce::String::charToString ((juce::juce_wchar) alphabet[pick (generator)]);
    return text;
}
