// Every plug-in binary carries its own copy of the bus-error guard, and the process still has one
// guard only because all copies, of this release and of every release before, bind to one state
// object by its name: a unique symbol of that exact name, defined in each binary. A compiler that
// makes it an ordinary weak symbol (clang does), a hidden one, or a new name each give a process two
// guards again with nothing else to show for it; this reads the built binaries' dynamic symbols.
#include "link/BuiltBundles.h"
#include "support/Isolation.h"

#include <gtest/gtest.h>

namespace
{
// StemsLink::BusGuard::ProcessWide<StemsLink::BusGuard::Layout1>::state, as every release names it.
const juce::String releasedName = "_ZN9StemsLink8BusGuard11ProcessWideINS0_7Layout1EE5stateE";
// Any instance of the template: a second one (a new layout tag) is a second guard.
const juce::String anyProcessWide = "_ZN9StemsLink8BusGuard11ProcessWide";

#if defined(__linux__) && defined(__x86_64__)
// The state's size in every release for this ABI: a copy of another size reads another layout.
constexpr juce::int64 releasedSize = 3264;
#endif

struct Symbol
{
    juce::String name, type, binding, section;
    juce::int64 size = -1;
};

// The dynamic symbols of a binary that instantiate the guard's process-wide state, as readelf lists them.
std::vector<Symbol> processWideSymbols (const juce::File& binary)
{
    const auto listing = TestSupport::run ({ "readelf", "--dyn-syms", "-W", binary.getFullPathName() });
    EXPECT_EQ (listing.exitCode, 0) << listing.output;
    std::vector<Symbol> found;

    // "Num: Value Size Type Bind Vis Ndx Name"
    for (const auto& line : juce::StringArray::fromLines (listing.output))
    {
        auto fields = juce::StringArray::fromTokens (line, " \t", "");
        fields.removeEmptyStrings();

        if (fields.size() < 8 || ! fields[0].endsWith (":") || ! fields[7].startsWith (anyProcessWide))
            continue;

        const auto size = fields[2].startsWithIgnoreCase ("0x") ? fields[2].substring (2).getHexValue64()
                                                                : fields[2].getLargeIntValue();
        found.push_back ({ fields[7], fields[3], fields[4], fields[6], size });
    }

    return found;
}

// The shared objects of a bundle (one: the plug-in's binary).
juce::Array<juce::File> binariesIn (const juce::File& bundle)
{
    return bundle.findChildFiles (juce::File::findFiles, true, "*.so");
}
} // namespace

TEST (GuardSymbolTest, EveryBuiltPlugInBinaryDefinesTheGuardStateAsOneUniqueSymbolOfTheReleasedName)
{
    struct Row { const char* target; const char* name; const char* format; };
    const Row rows[] = {
        { "VelmoraBounce", "Velmora Bounce", "VST3" },
        { "VelmoraStems", "Velmora Stems", "VST3" },
        { "VelmoraBounce", "Velmora Bounce", "LV2" },
        { "VelmoraStems", "Velmora Stems", "LV2" },
    };

    for (const auto& row : rows)
    {
        const auto bundle = TestSupport::builtBundle (row.target, row.name, row.format);
        SCOPED_TRACE (juce::String (row.name) + " " + row.format + " " + bundle.getFullPathName());
        ASSERT_TRUE (bundle.isDirectory());

        const auto binaries = binariesIn (bundle);
        ASSERT_EQ (binaries.size(), 1);

        const auto symbols = processWideSymbols (binaries[0]);
        ASSERT_EQ (symbols.size(), 1u) << "one instance of the process-wide state, by the released name";

        const auto& state = symbols[0];
        EXPECT_EQ (state.name, releasedName);
        EXPECT_EQ (state.binding, juce::String ("UNIQUE")) << "any other binding gives each binary its own guard";
        EXPECT_EQ (state.type, juce::String ("OBJECT"));
        EXPECT_NE (state.section, juce::String ("UND")) << "defined here: the first binary loaded defines it for the process";
#if defined(__linux__) && defined(__x86_64__)
        EXPECT_EQ (state.size, releasedSize);
#endif
    }
}
