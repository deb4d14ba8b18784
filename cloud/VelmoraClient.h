#pragma once

#include "cloud/AccountSession.h"
#include "cloud/NetworkPool.h"
#include "cloud/SessionStore.h"
#include "cloud/VelmoraApi.h"

#include <functional>

// The one way the Bounce plug-in calls the cloud functions that need the signed-in user's
// identity, and downloads pictures. Each call runs as a job on the network pool with its own copy
// of the session's tokens; the job refreshes the id token when it is about to expire (or once
// after a 401; jobs refreshing at the same time share one exchange), and its reply writes fresh
// tokens back into the session (and the session store when the refresh token changed) and notices
// a revoked session. Message thread only; every
// callback runs later on the message thread, also when the client is gone by then.
class VelmoraClient
{
public:
    using Done = std::function<void (const VelmoraApi::Result&)>;

    VelmoraClient (AccountSession& session, SessionStore& store, NetworkPool& pool);
    ~VelmoraClient();

    using Read = std::function<void (VelmoraApi::Result&)>;

    // Calls the cloud function `name` with the request object `data`; `done` runs exactly once.
    void call (const juce::String& name, const juce::var& data, Done done);
    // The same, with `read` run first on the network thread that received the reply: a long list
    // is read into records there, not on the message thread. `read` may take from the result what
    // it keeps and leave the rest empty (a big reply is then also released on that thread).
    void call (const juce::String& name, const juce::var& data, Read read, Done done);

    // Downloads a picture (https only, scaled to at most 512 pixels); a null image on failure.
    void downloadImage (const juce::String& url, std::function<void (const juce::Image&)> done);

    // Fired on the message thread when the identity service has revoked the session.
    std::function<void()> onSessionLost;

    // The wall clock (ms since 1970) by which the jobs judge and set the id token's expiry.
    std::function<juce::int64()> wallClockMs = [] { return juce::Time::currentTimeMillis(); };

    // Refresh before a call when fewer than this many ms remain before the id token expires.
    static constexpr juce::int64 refreshMarginMs = 120000;

private:
    struct Reply;
    struct Refreshes;
    static void run (Reply& reply, Refreshes& refreshes, const juce::String& name, const juce::var& data,
                     const std::function<juce::int64()>& wallClockMs);
    void apply (const Reply& reply);

    AccountSession& session;
    SessionStore& store;
    NetworkPool& pool;
    std::shared_ptr<Refreshes> refreshes;   // shared with the jobs, which may outlive the client

    JUCE_DECLARE_WEAK_REFERENCEABLE (VelmoraClient)
    JUCE_DECLARE_NON_COPYABLE (VelmoraClient)
};
