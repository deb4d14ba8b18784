// Run by the cloud tests in a prepared environment (no D-Bus session, a D-Bus session without a
// keyring, a locked keyring): signs a session in through the plug-in's session store with the real
// Secret Service and prints, as one line of JSON, how the message thread fared and what the user
// would be told. "lock" as the first argument stores a session and then locks the default keyring.
// "prompt <mode>" instead closes a store while its load waits on an unlock prompt of the fake Secret
// Service (fake-secret-service.py, started here with that mode; the path is in FAKE), then loads
// again through a new store, and prints how long closing took and what became of the store's thread.
#include "cloud/SessionStore.h"
#include "cloud/VelmoraApi.h"
#include "platform/SecretStore.h"

#include <juce_events/juce_events.h>
#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>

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

bool pumpUntil (const std::function<bool()>& condition, double timeoutMs)
{
    auto* messages = juce::MessageManager::getInstance();

    for (auto until = now() + timeoutMs; ! condition();)
    {
        if (now() > until)
            return false;

        messages->runDispatchLoopUntil (5);
    }

    return true;
}

// Ends the probe with a line that says where it hung, rather than letting it hang for ever.
class Watchdog
{
public:
    explicit Watchdog (int limitMs) : thread ([this, limitMs]
    {
        std::unique_lock<std::mutex> held (lock);

        if (! ended.wait_for (held, std::chrono::milliseconds (limitMs), [this] { return done; }))
        {
            std::cout << "{\"hung\": \"" << phase << "\"}" << std::endl;
            std::_Exit (3);
        }
    }) {}

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> held (lock);
            done = true;
        }
        ended.notify_all();
        thread.join();
    }

    void enter (const char* name)
    {
        const std::lock_guard<std::mutex> held (lock);
        phase = name;
    }

private:
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    const char* phase = "start";
    std::thread thread;
};

int closeDuringPrompt (const juce::String& mode)
{
    Watchdog watchdog (60000);
    const juce::File prompted (juce::String (std::getenv ("PROMPTED")));
    juce::ChildProcess service;

    watchdog.enter ("service");
    auto started = service.start (juce::StringArray { "/usr/bin/python3", std::getenv ("FAKE"), "--mode", mode,
                                                       "--prompted", prompted.getFullPathName(),
                                                       "--service", SessionStore::serviceName(),
                                                       "--secret", R"({"uid": "u0", "refreshToken": "stored-before"})" },
                                  0);
    juce::ChildProcess wait;
    auto onBus = started && wait.start (juce::StringArray { "gdbus", "wait", "--session", "--timeout", "20", "org.freedesktop.secrets" }, 0)
                 && wait.waitForProcessToFinish (30000) && wait.getExitCode() == 0;

    // A load that the Secret Service answers with an unlock prompt, which the user leaves on screen.
    watchdog.enter ("prompt");
    auto first = std::make_unique<SessionStore>();
    first->load ([] (const SessionStore::Loaded&) {});
    auto shown = pumpUntil ([&] { return prompted.existsAsFile(); }, 20000);

    watchdog.enter ("close");
    auto closeStart = now();
    first.reset();
    auto closeMs = now() - closeStart;
    auto leftAfterClose = SessionStore::threadsRunning();

    // The next window's store.
    watchdog.enter ("later store");
    bool laterAnswered = false;
    juce::String laterUid;
    double laterCloseMs = 0.0;
    {
        SessionStore later;
        later.load ([&] (const SessionStore::Loaded& loaded)
        {
            laterAnswered = true;
            laterUid = loaded.session.has_value() ? loaded.session->uid : juce::String();
        });
        pumpUntil ([&] { return laterAnswered; }, 20000);
        closeStart = now();
    }
    laterCloseMs = now() - closeStart;

    // The process ends normally with the thread still inside libsecret. (Stopping the service first
    // would not end that thread: this libsecret leaves a dismissed prompt waiting even once the
    // service has left the bus.)
    watchdog.enter ("exit");

    std::cout << "{\"onBus\": " << (onBus ? "true" : "false") << ", \"prompted\": " << (shown ? "true" : "false")
              << ", \"closeMs\": " << closeMs << ", \"leftAfterClose\": " << leftAfterClose
              << ", \"laterAnswered\": " << (laterAnswered ? "true" : "false") << ", \"laterUid\": \"" << laterUid << "\""
              << ", \"laterCloseMs\": " << laterCloseMs << "}" << std::endl;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    VelmoraApi::setConfigForTesting ({ "velmora-keyring-probe", "https://functions.example/", "k" }, { "a", "b" });
    auto locked = false;

    if (argc > 2 && juce::String (argv[1]) == "prompt")
        return closeDuringPrompt (argv[2]);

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
