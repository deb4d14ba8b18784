#pragma once

#include "engine/StemsLinkRegion.h"
#include "support/Isolation.h"

// A test of the link region: its own XDG_RUNTIME_DIR and TMPDIR (so its own link file), and the
// link's clock given back to the wall clock afterwards.
class LinkTest : public IsolatedTest
{
protected:
    void TearDown() override
    {
        StemsLink::pinClock (0);
        IsolatedTest::TearDown();
    }

    juce::File linkFolder() const { return StemsLink::linkFolder(); }

    // Fixed times far from 0 (0 gives the wall clock back).
    static constexpr juce::int64 t0 = 1700000000000;
};
