/*
 * Issues random tokens and records them in maps, so a token is judged by lookup and its text is
 * not parsed. A custom token leads to a uid, startSession gives that uid an id token and a refresh
 * token, and refresh trades a refresh token for a new id token. Spent tokens stay in the maps,
 * which lets an expired one be told from an unknown one. Revocations are kept by uid, apart from
 * the tokens.
 */
#include "tools/fake-cloud/IdentityService.h"

IdentityService::IdentityService (RandomIds& randomIds) : random (randomIds) {}

juce::String IdentityService::issueCustomToken (const juce::String& uid)
{
    const auto token = "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9." + random.alphanumeric (48) + "." + random.alphanumeric (32);
    customTokens[token] = uid;
    return token;
}

juce::String IdentityService::uidForCustomToken (const juce::String& customToken) const
{
    const auto found = customTokens.find (customToken);
    return found == customTokens.end() ? juce::String() : found->second;
}

FakeCloudData::Tokens IdentityService::startSession (const juce::String& uid)
{
    return { uid, newIdToken (uid), newRefreshToken (uid), lifetimeSeconds };
}

IdentityService::Refreshed IdentityService::refresh (const juce::String& refreshToken)
{
    // Checked before the revocation, so an unknown or rotated-out token gets this message even
    // when its user has another reason set.
    const auto found = refreshTokens.find (refreshToken);
    if (found == refreshTokens.end() || ! found->second.valid)
        return { {}, "INVALID_REFRESH_TOKEN" };

    const auto uid = found->second.uid;
    const auto revocation = revoked.find (uid);
    if (revocation != revoked.end())
        return { {}, revocation->second };

    // Without rotation the caller gets its own token back. With it, the old token keeps working
    // unless invalidateOld is set.
    auto next = refreshToken;
    if (rotate)
    {
        next = newRefreshToken (uid);
        if (invalidateOld)
            refreshTokens[refreshToken].valid = false;
    }
    return { { uid, newIdToken (uid), next, lifetimeSeconds }, {} };
}

IdentityService::IdTokenState IdentityService::checkIdToken (const juce::String& idToken, juce::String& uid) const
{
    const auto found = idTokens.find (idToken);
    if (found == idTokens.end())
        return IdTokenState::unknown;
    // Filled in for an expired token too; an unknown one leaves the caller's uid untouched.
    uid = found->second.uid;
    return juce::Time::currentTimeMillis() < found->second.expiresAtMs ? IdTokenState::valid : IdTokenState::expired;
}

void IdentityService::setLifetimeSeconds (int seconds)
{
    lifetimeSeconds = seconds;
}

void IdentityService::expireAll()
{
    for (auto& entry : idTokens)
        entry.second.expiresAtMs = 0;
}

void IdentityService::setRotation (bool shouldRotate, bool shouldInvalidateOld)
{
    rotate = shouldRotate;
    invalidateOld = shouldInvalidateOld;
}

void IdentityService::revoke (const juce::String& uid, const juce::String& reason)
{
    revoked[uid] = reason;
}

void IdentityService::restore (const juce::String& uid)
{
    revoked.erase (uid);
}

juce::String IdentityService::latestRefreshToken (const juce::String& uid) const
{
    const auto found = latest.find (uid);
    return found == latest.end() ? juce::String() : found->second;
}

juce::String IdentityService::newIdToken (const juce::String& uid)
{
    const auto token = "eyJhbGciOiJSUzI1NiIsImtpZCI6InN0YW5kLWluIn0." + random.alphanumeric (64) + "." + random.alphanumeric (43);
    // The expiry is fixed at issue, so a later lifetime change does not touch this token. The cast
    // comes before the multiplication because 32-bit milliseconds would overflow above 2,147,483
    // seconds.
    idTokens[token] = { uid, juce::Time::currentTimeMillis() + (juce::int64) lifetimeSeconds * 1000 };
    return token;
}

juce::String IdentityService::newRefreshToken (const juce::String& uid)
{
    // Real refresh tokens hold characters that a form body must escape; every one here holds all three.
    const auto token = "AMf-vB" + random.base64 (40) + "/" + random.base64 (24) + "+" + random.base64 (24) + "==";
    refreshTokens[token] = { uid, true };
    latest[uid] = token;
    return token;
}
