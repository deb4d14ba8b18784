// The build compiles a patched copy of the framework's events module, made at configure time from
// the installed framework's sources. The copy is only as fresh as the configure step: a change of
// those sources must re-run it (which also checks that the sources are still the ones it patches).
#include "support/Isolation.h"

#include <gtest/gtest.h>

namespace
{
// The files whose change makes Ninja re-run CMake (the inputs of the rule that remakes build.ninja).
juce::StringArray configureInputs()
{
    const auto query = TestSupport::run ({ VELMORA_MAKE_PROGRAM, "-C", VELMORA_BINARY_DIR, "-t", "query", "build.ninja" });
    EXPECT_EQ (query.exitCode, 0) << query.output;

    juce::StringArray inputs;
    bool inInputs = false;

    for (const auto& line : juce::StringArray::fromLines (query.output))
    {
        const auto item = line.trim();

        if (item.startsWith ("input:"))
            inInputs = true;
        else if (item.startsWith ("outputs:"))
            inInputs = false;
        else if (inInputs && item.isNotEmpty())
            inputs.add (item.trimCharactersAtStart ("| "));   // "|" and "||" mark implicit and order-only inputs
    }

    return inputs;
}
} // namespace

TEST (FrameworkCopyTest, AChangeOfTheCopiedFrameworkSourcesRerunsTheConfigureStep)
{
    const auto inputs = configureInputs();
    ASSERT_FALSE (inputs.isEmpty());

    // The installed sources, never the copies in the build tree.
    for (const auto* source : { "/juce_events/timers/juce_Timer.cpp", "/juce_events/juce_events.cpp" })
    {
        SCOPED_TRACE (source);
        juce::StringArray found;

        for (const auto& input : inputs)
            if (input.endsWith (source) && ! input.startsWith (juce::String (VELMORA_BINARY_DIR) + "/"))
                found.add (input);

        EXPECT_EQ (found.size(), 1) << found.joinIntoString (", ");

        for (const auto& path : found)
            EXPECT_TRUE (juce::File (path).existsAsFile()) << path;
    }
}
