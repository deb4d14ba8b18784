#pragma once

#include "cloud/NetworkPool.h"

#include <juce_core/juce_core.h>

#include "VelmoraBuildConfig.h"

#include <functional>

// Asks the cloud service whether a newer Bounce plug-in exists and whether this one is still
// supported, at most once an hour, and remembers the answer. Message thread only.
class UpdateCheck
{
public:
    struct Info
    {
        int status = 0;                 // 0 no answer yet, 1 up to date, 2 update available, 3 update required
        juce::String latestVersion;
        juce::String downloadURL;       // empty unless it begins with "https://"
        juce::String notes;
    };

    enum Status
    {
        noAnswer = 0,
        upToDate = 1,
        updateAvailable = 2,
        updateRequired = 3
    };

    explicit UpdateCheck (NetworkPool& pool);
    ~UpdateCheck();

    // Answers at once from the last answer when it is less than an hour old, or starts a check whose
    // answer comes later; does nothing while a check is running. `done` runs at most once, on the
    // message thread, and never after a failed check.
    void check (std::function<void (const Info&)> done);

    // -1 when a is older than b, 0 when equal, 1 when newer ("1.0" equals "1.0.0").
    static int compareVersions (const juce::String& a, const juce::String& b);

    // The answer of a "pluginUpdateInfo" reply for this plug-in's version.
    static Info infoFromReply (const juce::var& reply);

    static constexpr const char* installedVersion = VELMORA_VERSION;
    static constexpr juce::uint32 cacheMs = 3600000;

    // The last answer; status 0 until the first successful check.
    Info info;

    // The framework's millisecond counter; tests replace it.
    std::function<juce::uint32()> millisecondCounter = [] { return juce::Time::getMillisecondCounter(); };

private:
    NetworkPool& pool;
    juce::uint32 lastCheckMs = 0;
    bool inFlight = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (UpdateCheck)
    JUCE_DECLARE_NON_COPYABLE (UpdateCheck)
};
