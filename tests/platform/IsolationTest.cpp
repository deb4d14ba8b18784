#include "support/Isolation.h"

#include <set>
#include <thread>
#include <vector>

// Test programs run in parallel and often share a test's name: every test's folder must be its
// own. Many threads ask for folders of one name at once; each gets a different, existing one.
TEST_F (IsolatedTest, EveryNewFolderIsMadeForItsCallerAlone)
{
    constexpr int threads = 8, each = 40;
    std::vector<std::vector<juce::File>> made (threads);
    std::vector<std::thread> workers;
    std::atomic<int> ready { 0 };

    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&, t]
        {
            ++ready;

            while (ready.load() < threads)
                std::this_thread::yield();

            for (int i = 0; i < each; ++i)
                made[(size_t) t].push_back (TestSupport::newFolder (root, "velmora-test-Same"));
        });

    for (auto& w : workers)
        w.join();

    std::set<juce::String> names;

    for (auto& list : made)
        for (auto& folder : list)
        {
            EXPECT_TRUE (folder.isDirectory());
            names.insert (folder.getFullPathName());
        }

    EXPECT_EQ (names.size(), (size_t) (threads * each)) << "two callers were given the same folder";
    EXPECT_EQ (root.findChildFiles (juce::File::findDirectories, false, "velmora-test-Same*").size(), threads * each);
}
