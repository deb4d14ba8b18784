#pragma once

#include "cloud/AccountSession.h"
#include "cloud/NetworkPool.h"
#include "cloud/SessionStore.h"
#include "cloud/VelmoraApi.h"
#include "cloud/VelmoraClient.h"
#include "MemorySessionBackend.h"
#include "support/Isolation.h"
#include "tools/fake-cloud/FakeCloud.h"
#include "support/StandInSession.h"

#include <map>
#include <memory>
#include <optional>

// A test against the local stand-in of the cloud service through the real HTTP layer: the
// configuration points at the stand-in, the session store is in memory, and a network pool of
// two threads runs the jobs.
class CloudTest : public IsolatedTest
{
protected:
    static constexpr const char* projectId = "velmora-cloud-test";

    void SetUp() override
    {
        IsolatedTest::SetUp();
        ASSERT_TRUE (cloud.isRunning());
        VelmoraApi::setConfigForTesting ({ projectId, cloud.functionsBaseUrl(), cloud.webApiKey() },
                                         { cloud.identityHost(), cloud.identityHost() });
        store = std::make_shared<MemorySessionBackend>();
        SessionStore::setBackendForTesting (store);
        FakeCloud::User ada;
        ada.uid = "u1";
        ada.userName = "Ada";
        cloud.addUser (ada);
    }

    void TearDown() override
    {
        pool.stop();
        SessionStore::setBackendForTesting (nullptr);
        VelmoraApi::resetConfigForTesting();
        IsolatedTest::TearDown();
    }

    // A session signed in as the user, its id token valid for the stand-in's lifetime.
    AccountSession signIn (const juce::String& uid = "u1")
    {
        return standInSession (cloud, uid, "Ada");
    }

    // Waits until the session store has done what it was asked and its results have come back.
    void settle()
    {
        EXPECT_TRUE (TestSupport::pumpUntil ([this] { return sessions.isIdle(); }, 20000));
        TestSupport::pump (10);
    }

    // Calls through the client and waits for its callback on this (the message) thread.
    static VelmoraApi::Result callAndWait (VelmoraClient& client, const juce::String& name,
                                           const juce::var& data = juce::var (new juce::DynamicObject()))
    {
        auto got = std::make_shared<std::optional<VelmoraApi::Result>>();
        client.call (name, data, [got] (const VelmoraApi::Result& r) { *got = r; });
        EXPECT_TRUE (TestSupport::pumpUntil ([got] { return got->has_value(); }, 60000)) << name;
        return got->value_or (VelmoraApi::Result {});
    }

    static juce::var object (std::initializer_list<std::pair<const char*, juce::var>> pairs)
    {
        auto* o = new juce::DynamicObject();
        for (auto& [name, value] : pairs)
            o->setProperty (name, value);
        return juce::var (o);
    }

    FakeCloud cloud;
    NetworkPool pool;
    std::shared_ptr<MemorySessionBackend> store;
    SessionStore sessions;
};
