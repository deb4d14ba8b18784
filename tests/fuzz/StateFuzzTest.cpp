// Both plug-ins' saved states, as a corrupt session file may hand them back: thousands of mutations
// of real state blobs go through the state reader and both processors' restore. Run under the
// address and undefined-behaviour sanitizers (build/asan), any read out of bounds, overflow or
// runaway recursion fails the run.
#include "../cloud/MemorySessionBackend.h"
#include "engine/AudioPluginAudioProcessor.h"
#include "engine/StateBlob.h"
#include "stems/StemsProcessor.h"
#include "support/Isolation.h"
#include "support/Mutator.h"

#include <gtest/gtest.h>

namespace
{
constexpr int mutationsPerSeed = 5000;

std::string bytesOf (const juce::MemoryBlock& block)
{
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

class StateFuzzTest : public IsolatedTest
{
protected:
    void SetUp() override
    {
        IsolatedTest::SetUp();
        SessionStore::setBackendForTesting (std::make_shared<MemorySessionBackend>());
    }

    void TearDown() override
    {
        SessionStore::setBackendForTesting (nullptr);
        IsolatedTest::TearDown();
    }
};
} // namespace

TEST_F (StateFuzzTest, MutatedStatesOfBothPlugInsAreReadOrRefusedWithoutHarm)
{
    AudioPluginAudioProcessor bounce;
    bounce.setLinkedTrack ({ "artist-1", "project-1", "", "Ana & \"The\" <Band>", juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9")),
                             juce::String (juce::CharPointer_UTF8 ("Intro \xe2\x9c\x93")), "https://pictures.example/c.png" });
    bounce.autoSend = true;
    juce::MemoryBlock bounceState;
    bounce.getStateInformation (bounceState);

    StemsProcessor stems;
    stems.setCustomStemName (juce::String (juce::CharPointer_UTF8 ("Lead Vox \xe2\x9c\x93 <1> & 'co'")));
    stems.included = false;
    juce::MemoryBlock stemsState;
    stems.getStateInformation (stemsState);

    struct Seed
    {
        std::string bytes;
        const char* root;
    };

    const Seed seeds[] = { { bytesOf (bounceState), "VelmoraBounce" }, { bytesOf (stemsState), "VelmoraStems" } };
    int accepted = 0;

    for (size_t s = 0; s < std::size (seeds); ++s)
    {
        Mutator mutator (s + 1);

        for (int i = 0; i < mutationsPerSeed; ++i)
        {
            const auto input = mutator.mutate (seeds[s].bytes);
            const auto size = (int) input.size();

            if (auto root = StateBlob::read (input.data(), size, seeds[s].root))
            {
                EXPECT_TRUE (root->hasTagName (seeds[s].root)) << "seed " << s << ", mutation " << i;
                ++accepted;
            }

            stems.setStateInformation (input.data(), size);
            bounce.setStateInformation (input.data(), size);

            // The Bounce restore's second step runs on the message thread.
            if (i % 250 == 0)
                TestSupport::pump (1);
        }
    }

    TestSupport::pump (20);

    // Mutations that leave a state well-formed still restore.
    EXPECT_GT (accepted, 0);

    StemsProcessor fresh;
    fresh.setStateInformation (stemsState.getData(), (int) stemsState.getSize());
    EXPECT_EQ (fresh.customStemName, juce::String (juce::CharPointer_UTF8 ("Lead Vox \xe2\x9c\x93 <1> & 'co'")));
    EXPECT_FALSE (fresh.included.load());
}
