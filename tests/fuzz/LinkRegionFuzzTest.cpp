// The link region is shared memory that any plug-in instance of any version in the DAW process may
// have written: thousands of mutations of a real region (a leading Bounce plug-in with a take armed,
// Stems plug-ins with names, peaks and captures, a rename request) go through everything both sides
// read there. Run under the address and undefined-behaviour sanitizers (build/asan).
#include "engine/AudioPluginAudioProcessor.h"
#include "link/LinkFixture.h"
#include "stems/StemsProcessor.h"
#include "support/Mutator.h"

#include <gtest/gtest.h>

using namespace StemsLink;

namespace
{
constexpr int mutations = 4000;
} // namespace

class LinkRegionFuzzTest : public LinkTest
{
};

TEST_F (LinkRegionFuzzTest, MutatedRegionsAreReadWithoutHarm)
{
    pinClock (t0);
    AudioPluginAudioProcessor bounce;
    auto& host = bounce.stemsHost;
    ASSERT_NE (host.region(), nullptr);
    ASSERT_TRUE (host.isLeader());

    StemsProcessor drums, bass, vocals;
    const std::pair<StemsProcessor*, const char*> names[] = {
        { &drums, "Drums" }, { &bass, "B\xc3\xa4sse \xe2\x9c\x93" }, { &vocals, "Lead Vocals, a name long enough to be cut somewhere past the ninety-fifth byte of its field" }
    };

    for (auto& [p, name] : names)
    {
        juce::AudioProcessor::TrackProperties track;
        track.name = juce::String (juce::CharPointer_UTF8 (name));
        track.colour = juce::Colour (0xff336699);
        p->updateTrackProperties (track);
        p->timerCallback();
        p->member.raisePeaks (0.25f, 0.5f);
    }

    host.armTake();

    for (auto& [p, name] : names)
        p->timerCallback();

    host.requestRename (bass.member.slot.load(), "Bass");
    host.drawNextCaptureId();

    // The real region is the seed; the region's size is fixed, so an insertion pushes bytes off its
    // end and a cut leaves zeros there.
    const std::string seed (reinterpret_cast<const char*> (host.region()), regionSize);
    Mutator mutator (11);

    for (int i = 0; i < mutations; ++i)
    {
        auto input = mutator.mutate (seed);
        input.resize (regionSize, '\0');
        std::memcpy (static_cast<void*> (host.region()), input.data(), regionSize);
        const auto& header = host.region()->header;

        for (const auto& stem : host.list())
        {
            EXPECT_LE (stem.stemName.getNumBytesAsUTF8(), 95u);
            EXPECT_LE (stem.trackName.getNumBytesAsUTF8(), 95u);
        }

        for (auto id : { host.armToken, header.armToken.load(), header.nextCaptureId.load() })
            for (const auto& capture : host.captures (id))
                EXPECT_TRUE (capture.status >= CaptureStatus::none && capture.status <= CaptureStatus::failed);

        host.heartbeat();
        bounce.controller.timerCallback();

        for (auto& [p, name] : names)
            p->timerCallback();
    }
}
