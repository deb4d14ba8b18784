#include "engine/StemsLinkHost.h"
#include "link/BuiltBundles.h"
#include "link/LinkFixture.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <tuple>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
} // namespace

// Both plug-ins as a host sees them: the built bundles, each with its own copy of the code and its
// own mapping of the link, in one process, passing audio through untouched.
TEST_F (LinkTest, BothBuiltBundlesLoadInOneProcessAndPassAudioThrough)
{
    juce::VST3PluginFormat format;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;

    for (auto [target, name] : { std::pair { "VelmoraBounce", "Velmora Bounce" }, std::pair { "VelmoraStems", "Velmora Stems" } })
    {
        const auto path = TestSupport::builtBundle (target, name);
        ASSERT_TRUE (path.isDirectory()) << name;
        auto instance = TestSupport::loadBundle (format, path, rate, blockSize);
        ASSERT_NE (instance, nullptr) << name;
        EXPECT_EQ (instance->getName(), name);
        instances.push_back (std::move (instance));
    }

    for (auto& instance : instances)
    {
        instance->enableAllBuses();
        instance->setRateAndBufferSizeDetails (rate, blockSize);
        instance->prepareToPlay (rate, blockSize);
        ASSERT_EQ (instance->getTotalNumInputChannels(), 2);
        ASSERT_EQ (instance->getTotalNumOutputChannels(), 2);
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (42);

    for (int block = 0; block < 200; ++block)
    {
        for (auto& instance : instances)
        {
            juce::AudioBuffer<float> input (2, blockSize);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    input.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

            buffer.makeCopyOf (input);
            instance->processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_EQ (buffer.getSample (ch, i), input.getSample (ch, i))
                        << instance->getName() << " block " << block << " channel " << ch << " sample " << i;
        }
    }

    // The loaded plug-ins found the link file of this process: the Bounce plug-in holds a host slot
    // and leads, the Stems plug-in claims a member slot at its first tick.
    auto shared = StemsLink::Shared::get();
    ASSERT_NE (shared->base, nullptr);
    EXPECT_NE (shared->base->hosts[0].hostId.load(), 0u);

    StemsLink::Host observer; // younger than the loaded Bounce plug-in: it only watches
    EXPECT_FALSE (observer.isLeader());
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return observer.list().size() == 1; }, 5000));

    for (auto& instance : instances)
        instance->releaseResources();

    instances.clear();
}

// The LV2 bundles as an LV2 host reads them (lilv's lv2info): the author's address is a mail
// address, not a file beside the bundle.
TEST_F (LinkTest, TheLv2BundlesGiveTheAuthorsMailAddress)
{
    for (auto [target, name, uri] : { std::tuple { "VelmoraBounce", "Velmora Bounce", "https://velmora.example/plugins/bounce" },
                                      std::tuple { "VelmoraStems", "Velmora Stems", "https://velmora.example/plugins/stems" } })
    {
        SCOPED_TRACE (name);
        const auto path = TestSupport::builtBundle (target, name, "LV2");
        ASSERT_TRUE (path.isDirectory());
        const auto info = TestSupport::run ({ "env", "LV2_PATH=" + path.getParentDirectory().getFullPathName(), "lv2info", uri });
        ASSERT_EQ (info.exitCode, 0) << info.output;

        juce::String email;

        for (auto& line : juce::StringArray::fromLines (info.output))
            if (line.trim().startsWith ("Author Email:"))
                email = line.fromFirstOccurrenceOf (":", false, false).trim();

        EXPECT_EQ (email, "mailto:plugins@velmora.example") << info.output;
    }
}
