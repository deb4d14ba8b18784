#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Puts right the header of a take that a killed DAW (or a crash of the machine) left behind: the
// writer keeps the header current about once a second, so a take cut short says fewer frames than
// its file holds (or, past a full disk, more). The header is rewritten to the whole frames the file
// holds, as RF64 when they pass what RIFF can say. A take that a writer still holds (in this
// process or another) is left alone, and so is a file that grows while the repair looks at it.
class TakeRepair
{
public:
    enum class Outcome
    {
        intact,      // the header agrees with the file
        repaired,
        busy,        // a writer still holds the take
        unusable     // not a take whose sizes can be put right (no "fmt " or "data" chunk, unreadable)
    };

    static Outcome repair (const juce::File& wav);

    // Every take of the captures folder ("Velmora Bounce *.wav") and every stem ("Stems */slot-*.wav"),
    // but never a trim's rewrite file ("<take> trimmed.wav"): that one is only ever complete once
    // it has replaced its take. Returns how many were repaired.
    static int repairCaptures (const juce::File& capturesFolder);

    static bool isRewriteFile (const juce::File& wav);

    // Tests run code here, once the repair has decided to change a file and before it does.
    static std::function<void (const juce::File&)> beforeResizeForTesting;
};
