#pragma once

#include "cloud/AccountSession.h"
#include "tools/fake-cloud/FakeCloud.h"

// A session as a finished sign-in leaves it, with tokens the local stand-in of the service issued
// directly (no sign-in link): for tests and tools that start signed in.
inline AccountSession standInSession (FakeCloud& cloud, const juce::String& uid, const juce::String& userName)
{
    const auto tokens = cloud.signInDirectly (uid);
    AccountSession session;
    session.uid = uid;
    session.userName = userName;
    session.idToken = tokens.idToken;
    session.refreshToken = tokens.refreshToken;
    session.expiresAtMs = juce::Time::currentTimeMillis() + (juce::int64) tokens.expiresInSeconds * 1000;
    return session;
}
