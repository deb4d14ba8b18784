// Both built plug-ins in one host process, as a DAW loads them: each binary has its own copy of the
// link code, yet the process has one bus-error guard. A bus error that is not the link's reaches the
// handler the host had before it loaded any plug-in, exactly once, whichever plug-in loaded first
// and whichever of them ticked last; a link file cut short under either plug-in takes nothing down.
// Each case runs in a process of its own (the plug-ins start threads, so not a plain fork).
#include "engine/StemsLinkRegion.h"
#include "link/BuiltBundles.h"
#include "link/LinkFixture.h"
#include "support/Isolation.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int pageSize = 4096;

struct PlugIn
{
    const char* target;
    const char* name;
};

const PlugIn bouncePlugIn { "VelmoraBounce", "Velmora Bounce" };
const PlugIn stemsPlugIn { "VelmoraStems", "Velmora Stems" };

// The host's own handler, installed before any plug-in: one that ends the process (a crash
// reporter), or one that recovers (maps a zero page over the faulting one, as a host that tolerates
// a vanished file of its own would).
volatile sig_atomic_t hostRuns = 0;

void hostHandlerThatExits (int)
{
    ::_exit (42);
}

void hostHandlerThatRecovers (int, siginfo_t* info, void*)
{
    ++hostRuns;
    const auto page = reinterpret_cast<std::uintptr_t> (info->si_addr) & ~(std::uintptr_t) (pageSize - 1);
    ::mmap (reinterpret_cast<void*> (page), pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

// A handler a host installs once the plug-ins are in: it passes bus errors on to the one it found.
volatile sig_atomic_t laterRuns = 0;
struct sigaction foundByLaterHandler {};

void laterHandlerThatPassesOn (int signal, siginfo_t* info, void* context)
{
    ++laterRuns;

    if ((foundByLaterHandler.sa_flags & SA_SIGINFO) != 0)
        foundByLaterHandler.sa_sigaction (signal, info, context);
}

void installHostHandler (bool recovers)
{
    struct sigaction action {};
    ::sigemptyset (&action.sa_mask);

    if (recovers)
    {
        action.sa_sigaction = hostHandlerThatRecovers;
        action.sa_flags = SA_SIGINFO;
    }
    else
    {
        action.sa_handler = hostHandlerThatExits;
    }

    ::sigaction (SIGBUS, &action, nullptr);
}

// A bus error of the host's own: a page of a file mapping past the end of the (empty) file.
void busErrorElsewhere (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    auto* mapped = static_cast<volatile char*> (::mmap (nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    mapped[0] = 1;
}

// The file name of the binary whose code handles bus errors now ("" for none or the default).
juce::String binaryOnTop()
{
    struct sigaction current {};
    ::sigaction (SIGBUS, nullptr, &current);
    const auto* code = (current.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<void*> (current.sa_sigaction)
                                                             : reinterpret_cast<void*> (current.sa_handler);
    Dl_info info {};

    if (code == nullptr || ::dladdr (code, &info) == 0 || info.dli_fname == nullptr)
        return {};

    return juce::File (info.dli_fname).getFileNameWithoutExtension();
}

// One word of this process's link file, read through the file: the test never maps it, so a cut
// can't fault here.
juce::int64 linkWord (size_t offset)
{
    juce::int64 word = 0;
    const int fd = ::open (StemsLink::linkFile().getFullPathName().toRawUTF8(), O_RDONLY);

    if (fd >= 0)
    {
        if (::pread (fd, &word, sizeof (word), (off_t) offset) != (ssize_t) sizeof (word))
            word = 0;

        ::close (fd);
    }

    return word;
}

constexpr size_t hostHeartbeat = offsetof (StemsLink::Region, hosts) + offsetof (StemsLink::HostSlot, heartbeat);
constexpr size_t memberId = offsetof (StemsLink::Region, members) + offsetof (StemsLink::MemberSlot, memberId);
constexpr size_t memberHeartbeat = offsetof (StemsLink::Region, members) + offsetof (StemsLink::MemberSlot, heartbeat);

// How many mappings of this process's link file are still in place (a plug-in that met a cut
// replaces its mapping).
int linkMappings()
{
    std::ifstream maps ("/proc/self/maps");
    const auto name = StemsLink::linkFile().getFileName().toStdString();
    int count = 0;

    for (std::string line; std::getline (maps, line);)
        count += line.find (name) != std::string::npos ? 1 : 0;

    return count;
}

// Both plug-ins loaded in the given order, with a block of audio through each; what went wrong.
struct Loaded
{
    juce::VST3PluginFormat format;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    juce::String failures;

    explicit Loaded (std::initializer_list<PlugIn> order)
    {
        for (const auto& plugIn : order)
        {
            auto instance = TestSupport::loadBundle (format, TestSupport::builtBundle (plugIn.target, plugIn.name), rate, blockSize);

            if (instance == nullptr)
            {
                failures << plugIn.name << " did not load; ";
                continue;
            }

            instance->enableAllBuses();
            instance->setRateAndBufferSizeDetails (rate, blockSize);
            instance->prepareToPlay (rate, blockSize);
            instances.push_back (std::move (instance));
        }

        // The Bounce plug-in has its host slot from the start, the Stems plug-in its member slot from
        // its first tick.
        if (! TestSupport::pumpUntil ([] { return linkWord (hostHeartbeat) != 0 && linkWord (memberId) != 0; }, 60000))
            failures << "the plug-ins never took their places in the link; ";

        process();
    }

    void process()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        for (auto& instance : instances)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, 0.25f);

            instance->processBlock (buffer, midi);
        }
    }
};

// Loads both plug-ins, waits for the tick of `lastTick`'s plug-in, then faults in a mapping of the
// host's own; exits with the host handler's code, or with 0 when the recovering handler ran once.
[[noreturn]] void busErrorWithBothLoaded (PlugIn first, PlugIn second, const char* lastTick, bool recovers, const juce::File& elsewhere)
{
    installHostHandler (recovers);
    Loaded loaded ({ first, second });

    if (loaded.failures.isNotEmpty())
        ::_exit (3);

    // Each plug-in ticks at least twice with the other one loaded (a tick of either may put a bus-error
    // handler of its code back on top), then until the handler on top is the code of the plug-in that
    // ticked last, or each has ticked twice more (the handler on top may stay whatever ticks).
    int bounceTicks = 0, stemsTicks = 0;
    auto bounceBeat = linkWord (hostHeartbeat), stemsBeat = linkWord (memberHeartbeat);
    TestSupport::pumpUntil ([&] {
        const auto bounceNow = linkWord (hostHeartbeat), stemsNow = linkWord (memberHeartbeat);
        bounceTicks += bounceNow != std::exchange (bounceBeat, bounceNow) ? 1 : 0;
        stemsTicks += stemsNow != std::exchange (stemsBeat, stemsNow) ? 1 : 0;

        if (bounceTicks < 2 || stemsTicks < 2)
            return false;

        return binaryOnTop() == lastTick || (bounceTicks >= 4 && stemsTicks >= 4);
    }, 60000);

    busErrorElsewhere (elsewhere);
    // Only a handler that recovers comes back here: it ran once, and the plug-ins go on.
    loaded.process();
    ::_exit (hostRuns == 1 ? 0 : 10 + hostRuns);
}

// Loads both plug-ins and cuts the link file short under them: each goes on without a link, the
// host's handler never sees the link's faults and still gets its own. Exits with 0 when all is well.
[[noreturn]] void cutWithBothLoaded (PlugIn first, PlugIn second, const juce::File& elsewhere)
{
    installHostHandler (true);
    Loaded loaded ({ first, second });

    if (loaded.failures.isNotEmpty())
        ::_exit (3);

    if (::truncate (StemsLink::linkFile().getFullPathName().toRawUTF8(), 0) != 0)
        ::_exit (4);

    // The Stems plug-in meets the cut in its audio (its meter in the link), the Bounce plug-in at its
    // next heartbeat: each then works without a link.
    loaded.process();

    if (! TestSupport::pumpUntil ([] { return linkMappings() == 0; }, 60000))
        ::_exit (5);

    loaded.process();

    if (hostRuns != 0)
        ::_exit (6);

    busErrorElsewhere (elsewhere);
    ::_exit (hostRuns == 1 ? 0 : 7);
}

// Loads both plug-ins, then the host installs a handler of its own that passes bus errors on to the
// one it found (the guard's), and unloads both plug-ins: the code that handler calls is still there,
// and a bus error elsewhere goes through it to the host's first handler. Exits with 0 then.
[[noreturn]] void unloadUnderAHandlerThatPassesOn (PlugIn first, PlugIn second, const juce::File& elsewhere)
{
    installHostHandler (true);

    {
        Loaded loaded ({ first, second });

        if (loaded.failures.isNotEmpty())
            ::_exit (3);

        struct sigaction later {};
        ::sigemptyset (&later.sa_mask);
        later.sa_sigaction = laterHandlerThatPassesOn;
        later.sa_flags = SA_SIGINFO;
        ::sigaction (SIGBUS, &later, &foundByLaterHandler);

        for (auto& instance : loaded.instances)
            instance->releaseResources();
    }

    // The host's module cache lets go of both binaries.
    juce::DeletedAtShutdown::deleteAll();

    busErrorElsewhere (elsewhere);
    ::_exit (laterRuns == 1 && hostRuns == 1 ? 0 : 10 + 2 * laterRuns + hostRuns);
}
} // namespace

TEST_F (LinkTest, WithBothBuiltPlugInsABusErrorElsewhereReachesTheHostsHandlerOnce)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const auto elsewhere = root.getChildFile ("elsewhere");

    for (const auto& [first, second] : { std::pair { bouncePlugIn, stemsPlugIn }, std::pair { stemsPlugIn, bouncePlugIn } })
    {
        for (const auto* lastTick : { bouncePlugIn.name, stemsPlugIn.name })
        {
            for (const bool recovers : { false, true })
            {
                SCOPED_TRACE (juce::String (first.name) + " loaded first, " + lastTick + " ticked last, "
                              + (recovers ? "a host handler that recovers" : "a host handler that exits"));
                EXPECT_EXIT (busErrorWithBothLoaded (first, second, lastTick, recovers, elsewhere),
                             ::testing::ExitedWithCode (recovers ? 0 : 42), "");
            }
        }
    }
}

TEST_F (LinkTest, WithBothBuiltPlugInsACutLinkFileTakesNothingDown)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const auto elsewhere = root.getChildFile ("elsewhere");

    for (const auto& [first, second] : { std::pair { bouncePlugIn, stemsPlugIn }, std::pair { stemsPlugIn, bouncePlugIn } })
    {
        SCOPED_TRACE (juce::String (first.name) + " loaded first");
        EXPECT_EXIT (cutWithBothLoaded (first, second, elsewhere), ::testing::ExitedWithCode (0), "");
    }
}

TEST_F (LinkTest, WithBothBuiltPlugInsUnloadedNothingInstalledPointsIntoThem)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const auto elsewhere = root.getChildFile ("elsewhere");

    for (const auto& [first, second] : { std::pair { bouncePlugIn, stemsPlugIn }, std::pair { stemsPlugIn, bouncePlugIn } })
    {
        SCOPED_TRACE (juce::String (first.name) + " loaded first");
        EXPECT_EXIT (unloadUnderAHandlerThatPassesOn (first, second, elsewhere), ::testing::ExitedWithCode (0), "");
    }
}
