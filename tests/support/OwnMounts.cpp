#include "support/OwnMounts.h"
#include "support/Isolation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace
{
// Set in the child's environment: the test runs inside the namespace already.
constexpr const char* insideVariable = "VELMORA_TEST_OWN_MOUNTS";

const juce::StringArray ownNamespace { "unshare", "--user", "--map-root-user", "--mount" };

// Mount id to mount point, as the process sees them from its root directory (mounts it can't reach
// from there are not listed); empty when the table can't be read.
std::multimap<std::string, std::string> mountPoints (const char* mountinfo)
{
    std::multimap<std::string, std::string> points;
    std::ifstream table (mountinfo);

    for (std::string line; std::getline (table, line);)
    {
        std::istringstream fields (line);
        std::string id, parent, device, root, point;

        if (fields >> id >> parent >> device >> root >> point)
            points.emplace (id, point);
    }

    return points;
}

enum class Root { ofItsMountNamespace, ofAChroot, unknown };

// The kernel gives no user namespace to a process whose root directory is not the root of its mount
// namespace. Such a root is no mount's root at all (a chroot into a plain folder: no mount is at "/"),
// or a mount that init, at the namespace's root, sees elsewhere (a chroot into a bind mount).
// /proc/1/root would tell directly but is for root only; init's mount table is for anyone. When init
// doesn't see this root's mount (it lives in another mount namespace) there is no telling.
Root whereRootIs()
{
    const auto own = mountPoints ("/proc/self/mountinfo");

    if (own.empty())
        return Root::unknown;

    const auto init = mountPoints ("/proc/1/mountinfo");
    bool rootIsAMount = false, initSeesIt = false;

    for (const auto& [id, point] : own)
    {
        if (point != "/")
            continue;

        rootIsAMount = true;
        const auto [first, last] = init.equal_range (id);

        for (auto seen = first; seen != last; ++seen)
        {
            if (seen->second != "/")
                return Root::ofAChroot;

            initSeesIt = true;
        }
    }

    if (! rootIsAMount)
        return Root::ofAChroot;

    return initSeesIt ? Root::ofItsMountNamespace : Root::unknown;
}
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
        switch (whereRootIs())
        {
            case Root::ofAChroot:
                whyNot = "only root may mount, and a chroot may not make a user namespace of its own: the kernel "
                         "refuses one to a process whose root is not its mount namespace's root";
                break;
            case Root::ofItsMountNamespace:
                whyNot = "only root may mount, and this machine allows no user namespace of its own either";
                break;
            case Root::unknown:
                whyNot = "only root may mount, and no user namespace of its own may be made here: this machine "
                         "allows none, or this is a chroot, where the kernel refuses one";
                break;
        }

        whyNot << " (" << allowed.output.trim() << ")";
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
