#pragma once

#include "tools/fake-cloud/CloudRecords.h"
#include "tools/fake-cloud/RandomIds.h"

#include <map>

// The identity service's side of sign-in: custom tokens, id tokens with their expiry, refresh tokens
// (always holding "/", "+" and "="), their rotation and revocation. Not locked: the stand-in's
// state lock guards it.
class IdentityService
{
public:
    explicit IdentityService (RandomIds& random);

    juce::String issueCustomToken (const juce::String& uid);
    juce::String uidForCustomToken (const juce::String& customToken) const;   // empty when unknown

    FakeCloudData::Tokens startSession (const juce::String& uid);

    struct Refreshed
    {
        FakeCloudData::Tokens tokens;
        juce::String error;   // the identity service's message; empty on success
    };
    Refreshed refresh (const juce::String& refreshToken);

    enum class IdTokenState
    {
        valid,
        expired,
        unknown
    };
    IdTokenState checkIdToken (const juce::String& idToken, juce::String& uid) const;

    void setLifetimeSeconds (int seconds);
    void expireAll();
    void setRotation (bool rotate, bool invalidateOld);
    void revoke (const juce::String& uid, const juce::String& reason);
    void restore (const juce::String& uid);
    juce::String latestRefreshToken (const juce::String& uid) const;

private:
    juce::String newIdToken (const juce::String& uid);
    juce::String newRefreshToken (const juce::String& uid);

    struct IdToken
    {
        juce::String uid;
        juce::int64 expiresAtMs = 0;
    };

    struct RefreshToken
    {
        juce::String uid;
        bool valid = true;
    };

    RandomIds& random;
    int lifetimeSeconds = 3600;
    bool rotate = false;
    bool invalidateOld = false;
    std::map<juce::String, juce::String> customTokens;      // token -> uid
    std::map<juce::String, IdToken> idTokens;
    std::map<juce::String, RefreshToken> refreshTokens;
    std::map<juce::String, juce::String> revoked;           // uid -> message
    std::map<juce::String, juce::String> latest;            // uid -> newest refresh token
};
