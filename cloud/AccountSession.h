#pragma once

#include <juce_graphics/juce_graphics.h>

// The signed-in user as the plug-in knows it. Signed in means the refresh token is not empty.
// Read and written on the message thread only (the cloud client's jobs work on copies).
struct AccountSession
{
    juce::String uid;
    juce::String userName;
    juce::Image avatar;                 // downloaded, never stored
    juce::String profilePictureUrl;
    juce::String idToken;               // never stored
    juce::String refreshToken;
    juce::int64 expiresAtMs = 0;        // wall-clock ms since 1970; 0 = not set; never stored

    bool isSignedIn() const { return refreshToken.isNotEmpty(); }

    // Back to signed out: every text empty, no avatar, no expiry.
    void clear() { *this = AccountSession(); }
};
