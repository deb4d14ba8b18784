#pragma once

#include "platform/FileHandle.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

// Cuts frames off the start of a finished WAV take (RIFF, or RF64 past 4 GiB). In place when the
// file's layout allows it (the dropped frames become a "JUNK" chunk and a new "data" chunk header
// follows them; for RF64 the ds64 chunk's data size shrinks; the file length and everything else
// stay as they were), otherwise, for a take of at most maxRewriteBytes, by rewriting the rest of
// the take into "<name> trimmed.wav" beside it and renaming that over the take in one step. On
// failure the take reads as it was.
class TakeTrimmer
{
public:
    enum class Outcome
    {
        inPlace,
        rewritten,
        failed
    };

    // A rewritten take is a new file under the take's name: `rewrittenAs`, when given, receives its
    // identity, for whoever tells its own take from a file that took the name later. `keepGoing`,
    // when given, is asked between the pieces of a rewrite and before it replaces the take: false
    // stops it there, and the take stays as it was (its owner is going away).
    static Outcome trimStart (const juce::File& take, juce::int64 frames, int bitsPerSample,
                              FileHandle::Identity* rewrittenAs = nullptr,
                              const std::function<bool()>& keepGoing = {});

    // The file's "data" chunk really holds that many frames of blockAlign bytes (RIFF or RF64): a
    // writer whose last buffer was lost on a full disk still writes a header that claims them all.
    static bool holdsFrames (const juce::File& wav, juce::int64 frames, int blockAlign);

    // The rewrite copies the whole take: a bigger take stays untrimmed.
    static constexpr juce::int64 maxRewriteBytes = (juce::int64) 1 << 30;

    // Tests make step n of the in-place cut fail after its write (1 the new "data" header, 2 the
    // "JUNK" header, 3 the ds64 size), as a failing disk would; 0 for none.
    static std::atomic<int> failStepForTesting;

    // Tests run code here with the rewrite file complete and synced, just before it replaces the take.
    static std::function<void (const juce::File& rewriteFile)> beforeRenameForTesting;

    // Tests run code here with the take's lock held, just before the in-place cut writes it.
    static std::function<void (const juce::File& take)> beforeInPlaceWriteForTesting;

    // How long a trim waits for a file's lock that someone holds for a moment (the start-up repair).
    static constexpr int lockWaitMs = 500;

private:
    enum class InPlace
    {
        done,
        notPossible,   // the layout doesn't allow it; the file is untouched
        failed         // a write failed and the file could not be shown to read as before
    };

    static InPlace cutInPlace (const juce::File& take, juce::int64 frames);
    static bool rewrite (const juce::File& take, juce::int64 frames, int bitsPerSample, FileHandle::Identity& rewrittenAs,
                         const std::function<bool()>& keepGoing);
};
