#include "support/OwnMounts.h"
#include "support/Isolation.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Set in the child's environment: the test runs inside the namespace already.
constexpr const char* insideVariable = "VELMORA_TEST_OWN_MOUNTS";

const juce::StringArray ownNamespace { "unshare", "--user", "--map-root-user", "--mount" };
} // namespace

bool TestSupport::ranWithOwnMounts (juce::String& whyNot)
{
    if (std::getenv (insideVariable) != nullptr)
    {
        whyNot = "the mount is refused even in a user and mount namespace of its own";
        return false;
    }

    auto probe = ownNamespace;
    probe.add ("true");
    const auto allowed = run (probe);

    if (allowed.exitCode != 0)
    {
        whyNot = "only root may mount, and this machine allows no user namespace of its own either ("
               + allowed.output.trim() + ")";
        return false;
    }

    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto name = juce::String (test->test_suite_name()) + "." + test->name();
    auto command = ownNamespace;
    command.addArray ({ "env", juce::String (insideVariable) + "=1",
                        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                        "--gtest_filter=" + name });
    const auto child = run (command, 280000);

    if (child.exitCode == 0 && child.output.contains ("[  SKIPPED ] 1 test"))
    {
        whyNot = "in a user and mount namespace of its own it skipped too: " + child.output.trim();
        return false;
    }

    if (child.exitCode != 0 || ! child.output.contains ("[  PASSED  ] 1 test"))
        ADD_FAILURE() << "run in a user and mount namespace of its own:\n" << child.output;

    return true;
}
