#pragma once

#include <juce_core/juce_core.h>

// Cuts frames off the start of a finished WAV take. In place when the file's layout allows it (the
// dropped frames become a "JUNK" chunk and a new "data" chunk header follows them; the file length
// and everything else stay as they were), otherwise by rewriting the rest of the take into
// "<name> trimmed.wav" beside it and renaming that over the take in one step. On failure the take
// is left as it was.
class TakeTrimmer
{
public:
    enum class Outcome
    {
        inPlace,
        rewritten,
        failed
    };

    static Outcome trimStart (const juce::File& take, juce::int64 frames, int bitsPerSample);

    // The file's "data" chunk: where its header starts, its usable size, and the bytes per frame.
    struct Layout
    {
        juce::int64 dataOffset = -1;
        juce::int64 dataSize = 0;
        int blockAlign = 0;
    };
    static Layout readLayout (const juce::File& take);

    // The file's "data" chunk really holds that many frames of blockAlign bytes: a writer whose last
    // buffer was lost on a full disk still writes a header that claims them all.
    static bool holdsFrames (const juce::File& wav, juce::int64 frames, int blockAlign);

private:
    static bool cutInPlace (const juce::File& take, juce::int64 frames);
    static bool rewrite (const juce::File& take, juce::int64 frames, int bitsPerSample);
};
