#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

// A fixture that gives every test a fresh temporary folder and points the captures folder
// (XDG_DATA_HOME), TMPDIR and the runtime folder of the link files (XDG_RUNTIME_DIR) into it, so no
// test sees another's files or link region.
class IsolatedTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    juce::File root;          // the test's own folder
    juce::File dataHome;      // XDG_DATA_HOME
    juce::File temporary;     // TMPDIR
    juce::File runtime;       // XDG_RUNTIME_DIR (mode 0700, as the login's own)

    juce::File captures() const;  // <data>/Velmora Bounce/Captures
};

namespace TestSupport
{
// A new folder in `parent` whose name starts with `prefix`, made by this call alone (never one that
// another process or thread made or is making); none when it could not be made.
juce::File newFolder (const juce::File& parent, const juce::String& prefix);

// Runs the message loop on this (the message) thread for the given time.
void pump (int milliseconds);

// Runs the message loop until the condition holds or the time-out passes; returns the condition.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

// Runs the message loop until every message posted to it before this call has been handled (the
// queue is first in, first out: a marker posted now runs after them), or the time-out passes;
// returns whether they were.
bool pumpPosted (int timeoutMs = 10000);

struct CommandResult
{
    int exitCode = -1;
    juce::String output;
};

// Runs a program with an argument list (no shell) and collects its standard output and error.
CommandResult run (const juce::StringArray& arguments, int timeoutMs = 60000);

// Runs python3 on a script with the given arguments.
CommandResult python (const juce::String& script, const juce::StringArray& arguments = {});

// A WAV (or any sox-readable) file decoded by sox into interleaved floats.
struct Decoded
{
    int channels = 0;
    double sampleRate = 0.0;
    int bits = 0;
    juce::int64 frames = 0;
    std::vector<float> samples;

    float at (juce::int64 frame, int channel) const { return samples[(size_t) (frame * channels + channel)]; }
};
Decoded decodeWithSox (const juce::File& file);

// soxi's answer for one option ("-c", "-r", "-b", "-s", "-e").
juce::String soxi (const juce::File& file, const juce::String& option);

// The messages of an export log (each line without its date, time and host description), in order.
juce::StringArray exportLogMessages (const juce::File& log, const juce::String& hostDescription);
} // namespace TestSupport
