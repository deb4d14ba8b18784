// Run by the cloud tests in a prepared environment (no D-Bus session, a D-Bus session without a
// keyring, a locked keyring): signs a session in through the plug-in's session store with the real
// Secret Service and prints, as one line of JSON, how the message thread fared and what the user
// would be told. "lock" as the first argument stores a session and then locks the default keyring.
#include "cloud/SessionStore.h"
#include "cloud/VelmoraApi.h"
#include "platform/SecretStore.h"

#include <juce_events/juce_events.h>
#include <libsecret/secret.h>

#include <iostream>

namespace
{
bool lockDefaultKeyring()
{
    GError* error = nullptr;
    auto* service = secret_service_get_sync (SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    auto* collection = service != nullptr
                     ? secret_collection_for_alias_sync (service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error)
                     : nullptr;
    auto locked = 0;

    if (collection != nullptr)
    {
        auto* objects = g_list_append (nullptr, collection);
        locked = secret_service_lock_sync (service, objects, nullptr, nullptr, &error);
        g_list_free (objects);
        g_object_unref (collection);
    }

    if (error != nullptr)
        g_error_free (error);

    if (service != nullptr)
        g_object_unref (service);

    return locked > 0;
}

double now() { return juce::Time::getMillisecondCounterHiRes(); }
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    VelmoraApi::setConfigForTesting ({ "velmora-keyring-probe", "https://functions.example/", "k" }, { "a", "b" });
    auto locked = false;

    // A sign-in remembered while the keyring was open, then the keyring locked (as after a logout
    // or a screen lock): it is there, but can't be read.
    if (argc > 1 && juce::String (argv[1]) == "lock")
    {
        SecretStore secrets;
        secrets.store ({ SessionStore::serviceName().toStdString(), SessionStore::account }, SessionStore::label,
                       R"({"uid": "u0", "refreshToken": "stored-before"})");
        locked = lockDefaultKeyring();
    }

    // The message thread's heartbeat: a timer every 10 ms, and the longest gap between two ticks.
    struct Heartbeat : juce::Timer
    {
        void timerCallback() override
        {
            auto t = now();
            if (last > 0.0)
                longestGap = juce::jmax (longestGap, t - last);
            last = t;
        }

        double last = 0.0, longestGap = 0.0;
    } heartbeat;
    heartbeat.startTimer (10);

    double callMs = 0.0, closeStart = 0.0;
    bool notice = false, answered = false, loaded = false, unavailable = false;
    {
        SessionStore sessions;
        AccountSession session;
        session.uid = "u1";
        session.userName = "Ada";
        session.refreshToken = "AMf-vB/probe+==";

        auto start = now();
        sessions.save (session);
        sessions.load ([&] (const SessionStore::Loaded& l)
        {
            answered = true;
            loaded = l.session.has_value();
            unavailable = l.unavailable;
        });
        callMs = now() - start;

        auto* messages = juce::MessageManager::getInstance();
        for (auto until = now() + 20000.0; now() < until && ! (answered && sessions.hasNotice());)
            messages->runDispatchLoopUntil (5);

        notice = sessions.hasNotice();
        closeStart = now();
    }
    auto closeMs = now() - closeStart;

    std::cout << "{\"locked\": " << (locked ? "true" : "false") << ", \"notice\": " << (notice ? "true" : "false")
              << ", \"answered\": " << (answered ? "true" : "false") << ", \"loaded\": " << (loaded ? "true" : "false")
              << ", \"unavailable\": " << (unavailable ? "true" : "false")
              << ", \"callMs\": " << callMs << ", \"longestGapMs\": " << heartbeat.longestGap
              << ", \"closeMs\": " << closeMs << "}" << std::endl;
    return 0;
}
