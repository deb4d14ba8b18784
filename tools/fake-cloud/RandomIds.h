#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <random>

// Random texts for ids, secrets and tokens. Thread-safe.
class RandomIds
{
public:
    RandomIds();

    juce::String alphanumeric (int length);     // A-Z a-z 0-9
    juce::String hex (int length);              // 0-9 a-f
    juce::String base64 (int length);           // the standard alphabet, "+" and "/" included
    juce::String upperCode (int length);        // A-Z 2-9 without look-alikes, for codes a person types

private:
    juce::String draw (int length, const char* alphabet);

    std::mutex lock;
    std::mt19937_64 generator;
};
