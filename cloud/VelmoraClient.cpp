#include "cloud/VelmoraClient.h"
#include "cloud/NetworkJob.h"
#include "cloud/SessionStore.h"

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

RefreshOutcome refresh (Tokens& tokens, const std::function<juce::int64()>& wallClockMs)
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
    tokens.expiresAtMs = wallClockMs() + result.json["expires_in"].toString().getLargeIntValue() * 1000;
    outcome.ok = true;
    return outcome;
}
} // namespace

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
void VelmoraClient::run (Reply& reply, const juce::String& name, const juce::var& data,
                         const std::function<juce::int64()>& wallClockMs)
{
    auto& tokens = reply.tokens;
    auto& outcome = reply.outcome;

    if (wallClockMs() > tokens.expiresAtMs - VelmoraClient::refreshMarginMs)
    {
        auto r = refresh (tokens, wallClockMs);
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
        auto r = refresh (tokens, wallClockMs);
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
        auto r = refresh (tokens, wallClockMs);
        reply.revoked = r.revoked;
        reply.refreshed = r.ok;
    }
}

VelmoraClient::VelmoraClient (AccountSession& s, juce::ThreadPool& p)
    : session (s), pool (p)
{
}

VelmoraClient::~VelmoraClient()
{
    masterReference.clear();
}

void VelmoraClient::call (const juce::String& name, const juce::var& payload, Done done)
{
    auto reply = std::make_shared<Reply>();
    reply->tokens = { session.idToken, session.refreshToken, session.expiresAtMs };
    reply->startingRefreshToken = session.refreshToken;

    juce::WeakReference<VelmoraClient> weak (this);
    auto clock = wallClockMs;
    // The job reads its own deep copy: the caller's object may change while the job runs.
    auto data = payload.clone();

    NetworkJob::add (pool, [weak, reply, name, data, clock, done = std::move (done)]() mutable
    {
        run (*reply, name, data, clock);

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
            SessionStore::save (session);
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
