#include "cloud/VelmoraClient.h"
#include "cloud/NetworkJob.h"
#include "cloud/SessionStore.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace
{
// The copy of the session's credentials that one job works on.
struct Tokens
{
    juce::String idToken;
    juce::String refreshToken;
    juce::int64 expiresAtMs = 0;
};

// What one refresh-token exchange came to.
struct RefreshOutcome
{
    bool ok = false;
    bool revoked = false;
    juce::String error;
    int status = 0;
};

bool isRevocation (const juce::String& error)
{
    for (auto* code : { "USER_NOT_FOUND", "USER_DISABLED", "INVALID_REFRESH_TOKEN", "TOKEN_EXPIRED" })
        if (error.startsWith (code))
            return true;

    return false;
}

// A refresh that got no answer, or one the identity service could not serve just now, keeps its
// status so that the caller may try again later; anything else means the identity service refused.
int statusAfterFailedRefresh (const RefreshOutcome& refresh)
{
    auto transient = refresh.status == 0 || refresh.status == 429 || refresh.status >= 500;
    return transient ? refresh.status : 401;
}

RefreshOutcome trade (Tokens& tokens, const std::function<juce::int64()>& wallClockMs)
{
    auto result = VelmoraApi::refreshIdToken (tokens.refreshToken);
    RefreshOutcome outcome;
    outcome.status = result.status;

    if (result.error.isNotEmpty())
    {
        outcome.error = result.error;
        outcome.revoked = isRevocation (result.error);
        return outcome;
    }

    auto idToken = result.json["id_token"].toString();
    auto refreshToken = result.json["refresh_token"].toString();

    // A reply without tokens would sign the user out on write-back: it is a failed refresh.
    if (idToken.isEmpty() || refreshToken.isEmpty())
    {
        outcome.error = VelmoraApi::badTokenText;
        return outcome;
    }

    tokens.idToken = idToken;
    tokens.refreshToken = refreshToken;
    tokens.expiresAtMs = VelmoraApi::expiryFrom (wallClockMs(), result.json["expires_in"]);
    outcome.ok = true;
    return outcome;
}
} // namespace

// The refresh-token exchanges of one client's jobs. Two jobs that find the id token expiring at the
// same time trade the refresh token once: the second waits for the first and takes its tokens. A job
// that starts from a refresh token already traded (its reply has not reached the session yet) takes
// the tokens it was traded for. Trading one refresh token twice would otherwise ask the identity
// service twice, and where it hands out a new refresh token and retires the old one, the second
// exchange is refused as INVALID_REFRESH_TOKEN and would sign the user out.
struct VelmoraClient::Refreshes
{
    struct Entry
    {
        juce::String from;          // the refresh token traded
        juce::uint64 generation = 0;
        bool inFlight = true;
        RefreshOutcome outcome;
        Tokens to;                  // what it was traded for, when it succeeded
    };

    std::mutex lock;
    std::condition_variable ended;
    std::deque<Entry> entries;
    juce::uint64 generations = 0;

    static constexpr size_t kept = 16;

    std::deque<Entry>::iterator find (const juce::String& refreshToken)
    {
        return std::find_if (entries.begin(), entries.end(), [&] (const Entry& e) { return e.from == refreshToken; });
    }

    std::deque<Entry>::iterator find (juce::uint64 generation)
    {
        return std::find_if (entries.begin(), entries.end(), [&] (const Entry& e) { return e.generation == generation; });
    }

    // Fresh tokens for `tokens`, whose id token `refused` is expiring or was refused. Pool thread.
    RefreshOutcome refresh (Tokens& tokens, const juce::String& refused, const std::function<juce::int64()>& wallClockMs)
    {
        auto usable = [&] (const Tokens& t)
        {
            return t.idToken.isNotEmpty() && t.idToken != refused
                && wallClockMs() <= t.expiresAtMs - VelmoraClient::refreshMarginMs;
        };

        auto stop = NetworkJob::stopCheck();
        std::unique_lock<std::mutex> held (lock);
        juce::uint64 waitedFor = 0;

        for (;;)
        {
            auto e = find (tokens.refreshToken);

            if (e == entries.end())
                break;

            if (e->inFlight)
            {
                waitedFor = e->generation;
                ended.wait_for (held, std::chrono::milliseconds (100));

                if (stop && stop())
                    return { false, false, VelmoraApi::unreachableText, 0 };

                continue;
            }

            if (! e->outcome.ok)
            {
                if (e->generation == waitedFor)
                    return e->outcome; // the exchange this job waited for failed: so does its refresh

                entries.erase (e);
                break;
            }

            if (usable (e->to))
            {
                tokens = e->to;
                return e->outcome;
            }

            if (e->to.refreshToken == tokens.refreshToken)
            {
                entries.erase (e);
                break;
            }

            tokens = e->to; // traded on already: follow to the newer refresh token
        }

        const auto generation = ++generations;
        entries.push_back ({ tokens.refreshToken, generation, true, {}, {} });

        while (entries.size() > kept && ! entries.front().inFlight)
            entries.pop_front();

        held.unlock();
        auto outcome = trade (tokens, wallClockMs);
        held.lock();

        if (auto e = find (generation); e != entries.end())
        {
            e->inFlight = false;
            e->outcome = outcome;
            e->to = tokens;
        }

        ended.notify_all();
        return outcome;
    }
};

struct VelmoraClient::Reply
{
    Tokens tokens;
    bool refreshed = false;
    bool revoked = false;
    juce::String startingRefreshToken;
    VelmoraApi::Result outcome;
};

// One call with the refresh rules: before the call when the id token is about to expire, once
// after a 401, and as a probe after a 403 or 404 (which may hide a revoked session). Pool thread.
void VelmoraClient::run (Reply& reply, Refreshes& refreshes, const juce::String& name, const juce::var& data,
                         const std::function<juce::int64()>& wallClockMs)
{
    auto& tokens = reply.tokens;
    auto& outcome = reply.outcome;
    auto refresh = [&] { return refreshes.refresh (tokens, tokens.idToken, wallClockMs); };

    if (wallClockMs() > tokens.expiresAtMs - VelmoraClient::refreshMarginMs)
    {
        auto r = refresh();
        reply.revoked = r.revoked;

        if (! r.ok)
        {
            outcome.error = r.error;
            outcome.status = statusAfterFailedRefresh (r);
            return;
        }

        reply.refreshed = true;
    }

    outcome = VelmoraApi::callFunction (name, data, tokens.idToken);

    if (reply.refreshed)
        return;

    if (outcome.status == 401)
    {
        auto r = refresh();
        reply.revoked = r.revoked;

        if (r.ok)
        {
            outcome = VelmoraApi::callFunction (name, data, tokens.idToken);
            reply.refreshed = true;
        }
        else
        {
            outcome.error = r.error;
            outcome.status = statusAfterFailedRefresh (r);
        }
    }
    else if (outcome.status == 403 || outcome.status == 404)
    {
        auto r = refresh();
        reply.revoked = r.revoked;
        reply.refreshed = r.ok;
    }
}

VelmoraClient::VelmoraClient (AccountSession& s, SessionStore& st, NetworkPool& p)
    : session (s), store (st), pool (p), refreshes (std::make_shared<Refreshes>())
{
}

VelmoraClient::~VelmoraClient()
{
    masterReference.clear();
}

void VelmoraClient::call (const juce::String& name, const juce::var& payload, Done done)
{
    call (name, payload, nullptr, std::move (done));
}

void VelmoraClient::call (const juce::String& name, const juce::var& payload, Read read, Done done)
{
    auto reply = std::make_shared<Reply>();
    reply->tokens = { session.idToken, session.refreshToken, session.expiresAtMs };
    reply->startingRefreshToken = session.refreshToken;

    juce::WeakReference<VelmoraClient> weak (this);
    auto clock = wallClockMs;
    // The job reads its own deep copy: the caller's object may change while the job runs.
    auto data = payload.clone();

    NetworkJob::add (pool, [weak, reply, shared = refreshes, name, data, clock, read = std::move (read), done = std::move (done)]() mutable
    {
        run (*reply, *shared, name, data, clock);

        if (read)
            read (reply->outcome);

        juce::MessageManager::callAsync ([weak, reply, done = std::move (done)]
        {
            if (auto* client = weak.get())
                client->apply (*reply);

            if (done)
                done (reply->outcome);
        });
    });
}

void VelmoraClient::apply (const Reply& reply)
{
    if (reply.revoked && session.refreshToken == reply.startingRefreshToken && onSessionLost)
        onSessionLost();

    // Tokens go back only into the session the job started from: not after a sign-out, not into
    // a session signed in again meanwhile.
    if (reply.refreshed && session.isSignedIn() && session.refreshToken == reply.startingRefreshToken)
    {
        auto changed = reply.tokens.refreshToken != session.refreshToken;
        session.idToken = reply.tokens.idToken;
        session.refreshToken = reply.tokens.refreshToken;
        session.expiresAtMs = reply.tokens.expiresAtMs;

        if (changed)
            store.save (session);
    }
}

void VelmoraClient::downloadImage (const juce::String& url, std::function<void (const juce::Image&)> done)
{
    NetworkJob::add (pool, [url, done = std::move (done)]() mutable
    {
        auto image = VelmoraApi::downloadImage (url);

        juce::MessageManager::callAsync ([image, done = std::move (done)]
        {
            if (done)
                done (image);
        });
    });
}
