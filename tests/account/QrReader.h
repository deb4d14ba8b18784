#pragma once

#include "support/Snapshot.h"

#include <juce_core/juce_core.h>

// What zbarimg, a QR reader independent of the encoder, reads from a snapshot: the text of the code
// it found (its standard output only; it may complain on its error stream about a missing D-Bus).
inline juce::String readQrCode (const juce::String& snapshotName)
{
    const auto file = Snapshot::folder().getChildFile (snapshotName + ".png");
    juce::ChildProcess zbar;

    if (! zbar.start ({ "zbarimg", "--raw", "-q", file.getFullPathName() }, juce::ChildProcess::wantStdOut))
        return "(zbarimg did not start)";

    const auto text = zbar.readAllProcessOutput();
    zbar.waitForProcessToFinish (30000);
    return text.trimEnd();
}
