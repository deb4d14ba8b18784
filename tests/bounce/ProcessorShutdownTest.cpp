#include "cloud/NetworkJob.h"
#include "cloud/VelmoraApi.h"
#include "engine/AudioPluginAudioProcessor.h"
#include "support/Isolation.h"
#include "tools/fake-cloud/FakeCloud.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// A host may destroy the Bounce plug-in while its network jobs are busy and the machine is loaded.
// The jobs are told to stop and waited for in the processor's destructor: the pool's own destructor
// would give a running job half a second and then kill its thread, which can take the host down.
// A job whose thread was killed never counts itself as ended, so NetworkJob::running() tells.
namespace
{
class ProcessorShutdownTest : public IsolatedTest
{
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
