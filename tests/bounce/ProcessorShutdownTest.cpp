#include "cloud/NetworkJob.h"
#include "cloud/VelmoraApi.h"
#include "engine/AudioPluginAudioProcessor.h"
#include "support/ForkedChild.h"
#include "support/Isolation.h"
#include "tools/fake-cloud/FakeCloud.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// A host may destroy the Bounce plug-in while its network jobs are busy and the machine is loaded.
// The jobs are told to stop and their threads waited for in the processor's destructor: a thread
// killed by force can take the host down.
// A job whose thread was killed never counts itself as ended, so NetworkJob::running() tells.
namespace
{
class ProcessorShutdownTest : public IsolatedTest
{
};

// A thread sent SIGUSR2 waits here until the test lets it go, as if the machine did not run it: it
// waits on a futex of its own, which is no cancellation point, so nothing can end it early.
std::atomic<int> heldThreads { 0 };
std::atomic<int> letGo { 0 };

void holdThisThread (int)
{
    const auto savedErrno = errno;
    heldThreads.fetch_add (1);

    while (letGo.load() == 0)
        ::syscall (SYS_futex, reinterpret_cast<int*> (&letGo), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);

    errno = savedErrno;
}

void letHeldThreadsGo()
{
    letGo.store (1);
    ::syscall (SYS_futex, reinterpret_cast<int*> (&letGo), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Everything the framework logs, such as the words it writes before it kills a thread.
struct LogRecorder : juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        const std::lock_guard<std::mutex> held (lock);
        text << message << "\n";
    }

    juce::String get()
    {
        const std::lock_guard<std::mutex> held (lock);
        return text;
    }

    std::mutex lock;
    juce::String text;
};
} // namespace

TEST_F (ProcessorShutdownTest, DestroyingUnderLoadStopsEveryNetworkJobWithoutKillingAThread)
{
    FakeCloud cloud;
    ASSERT_TRUE (cloud.isRunning());
    VelmoraApi::setConfigForTesting ({ "velmora-shutdown-test", cloud.functionsBaseUrl(), cloud.webApiKey() },
                                     { cloud.identityHost(), cloud.identityHost() });
    cloud.addUser ({ "u1", "Ada" });

    // Load: busy threads while the processors come and go, at the lowest priority so that the
    // tests running beside this one are not starved.
    std::atomic<bool> loaded { true };
    std::vector<std::thread> load;

    for (int i = 0; i < 3; ++i)
        load.emplace_back ([&loaded]
        {
            ::setpriority (PRIO_PROCESS, (id_t) ::syscall (SYS_gettid), 19);
            for (volatile juce::uint64 n = 0; loaded; n = n + 1) {}
        });

    for (int round = 0; round < 6; ++round)
    {
        SCOPED_TRACE (round);
        auto processor = std::make_unique<AudioPluginAudioProcessor>();
        auto tokens = cloud.signInDirectly ("u1");
        processor->session.uid = "u1";
        processor->session.idToken = tokens.idToken;
        processor->session.refreshToken = tokens.refreshToken;
        processor->session.expiresAtMs = juce::Time::currentTimeMillis() + 3600000;

        // Both pool threads wait on a slow service; more work is queued behind them.
        cloud.inject ("pluginAccount", FakeCloud::Fault::delay (20000), 2);

        for (int i = 0; i < 4; ++i)
            processor->client.call ("pluginAccount", juce::var (new juce::DynamicObject()), [] (const VelmoraApi::Result&) {});

        processor->updateCheck.check ({});
        ASSERT_TRUE (TestSupport::pumpUntil ([] { return NetworkJob::running() == 2; }, 10000));

        auto start = juce::Time::getMillisecondCounterHiRes();
        processor.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);
        EXPECT_EQ (NetworkJob::running(), 0) << "every job ended by itself";
        TestSupport::pump (20);
        cloud.clearFaults();
    }

    loaded = false;

    for (auto& t : load)
        t.join();

    VelmoraApi::resetConfigForTesting();
}

// The host removes the plug-in while the machine runs neither of the network threads (held idle
// here, let go two seconds later). The processor waits for them however long they take: none is
// killed, which would abort the host once the thread ran again. In a child process, so that an
// abort or a hang fails the test instead of ending it.
TEST_F (ProcessorShutdownTest, NetworkThreadsThatDoNotRunAtTeardownAreWaitedForNotKilled)
{
    const auto outcome = TestSupport::runInChild ([]
    {
        juce::StringArray failures;
        LogRecorder log;
        juce::Logger::setCurrentLogger (&log);

        struct sigaction hold {};
        hold.sa_handler = holdThisThread;
        sigemptyset (&hold.sa_mask);

        if (::sigaction (SIGUSR2, &hold, nullptr) != 0)
            return juce::String ("no handler for SIGUSR2");

        auto processor = std::make_unique<AudioPluginAudioProcessor>();

        // One job on each network thread (each waits for the other) tells the threads' ids.
        std::mutex lock;
        std::condition_variable arrived;
        std::vector<pid_t> threads;

        for (int i = 0; i < 2; ++i)
            NetworkJob::add (processor->networkPool, [&]
            {
                std::unique_lock<std::mutex> held (lock);
                threads.push_back ((pid_t) ::syscall (SYS_gettid));
                arrived.notify_all();
                arrived.wait (held, [&] { return threads.size() == 2; });
            });

        {
            std::unique_lock<std::mutex> held (lock);
            arrived.wait (held, [&] { return threads.size() == 2; });
        }

        // Both idle again, then held.
        while (processor->networkPool.getNumJobs() > 0 || NetworkJob::running() > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        for (auto thread : threads)
            ::syscall (SYS_tgkill, ::getpid(), thread, SIGUSR2);

        while (heldThreads.load() < 2)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        std::thread lateScheduler ([]
        {
            std::this_thread::sleep_for (std::chrono::seconds (2));
            letHeldThreadsGo();
        });

        processor.reset();
        const bool waitedForThem = letGo.load() != 0;
        lateScheduler.join();
        juce::Logger::setCurrentLogger (nullptr);

        if (! waitedForThem)
            failures.add ("the processor was gone before its network threads had run again");

        if (log.get().contains ("killing thread by force"))
            failures.add ("the framework logged: " + log.get().trim());

        return failures.joinIntoString ("; ");
    }, 60000);

    EXPECT_TRUE (outcome.passed()) << outcome.describe();
}

// The framework's timer thread (one per plug-in binary, started by the first timer) is stopped when
// the host removes the last instance of the plug-in. A machine that does not run it then (held here
// for six seconds) must not get it killed by force, which aborts the host. In a process of its own
// (the framework starts its threads there afresh).
namespace
{
[[noreturn]] void shutDownWhileTheTimerThreadIsHeld()
{
    LogRecorder log;
    juce::Logger::setCurrentLogger (&log);

    struct sigaction hold {};
    hold.sa_handler = holdThisThread;
    sigemptyset (&hold.sa_mask);
    ::sigaction (SIGUSR2, &hold, nullptr);

    struct Tick : juce::Timer
    {
        void timerCallback() override {}
    } tick;

    tick.startTimer (10);

    // The message loop starts the thread; it names itself.
    pid_t timerThread = 0;
    TestSupport::pumpUntil ([&timerThread] {
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            if (task.getChildFile ("comm").loadFileAsString().trim() == "JUCE Timer")
                timerThread = (pid_t) task.getFileName().getIntValue();

        return timerThread != 0;
    }, 60000);

    if (timerThread == 0)
        ::_exit (3);

    ::syscall (SYS_tgkill, ::getpid(), timerThread, SIGUSR2);

    while (heldThreads.load() < 1)
        std::this_thread::yield();

    tick.stopTimer();
    std::thread lateScheduler ([]
    {
        std::this_thread::sleep_for (std::chrono::seconds (6));
        letHeldThreadsGo();
    });

    // What the framework does once the last instance of a plug-in is gone.
    juce::DeletedAtShutdown::deleteAll();
    const bool waitedForIt = letGo.load() != 0;
    lateScheduler.join();
    juce::Logger::setCurrentLogger (nullptr);

    if (log.get().contains ("killing thread by force"))
        ::_exit (4);

    ::_exit (waitedForIt ? 0 : 5);
}
} // namespace

TEST_F (ProcessorShutdownTest, TheFrameworksTimerThreadIsWaitedForNotKilledWhenItDoesNotRunAtShutdown)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (shutDownWhileTheTimerThreadIsHeld(), ::testing::ExitedWithCode (0), "");
}
