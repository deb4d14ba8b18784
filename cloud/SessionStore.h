#pragma once

#include "cloud/AccountSession.h"

#include <memory>
#include <optional>

// Keeps the durable part of the session (uid, user name, picture address, refresh token) as one
// secret per cloud project, so a user stays signed in across DAW sessions and plug-in instances.
// On Linux the secret lives in the desktop's Secret Service; without one nothing is kept and the
// user signs in again. Message thread only; failures are not reported.
class SessionStore
{
public:
    // Where the secret text is kept, by service name. The Secret Service by default; unit tests
    // put an in-memory one in its place.
    class Backend
    {
    public:
        virtual ~Backend() = default;
        virtual void write (const juce::String& service, const juce::String& secret) = 0;
        virtual std::optional<juce::String> read (const juce::String& service) = 0;
        virtual void erase (const juce::String& service) = 0;
    };

    // Replaces the stored session with this one's uid, userName, profilePictureUrl and refreshToken.
    static void save (const AccountSession& session);

    // The stored session with an empty id token, no avatar and expiry 0 (so the first call
    // refreshes), or nothing when none is stored or it has no refresh token.
    static std::optional<AccountSession> load();

    // Deletes the stored session.
    static void clear();

    // "com.velmora.plugin.session." + the configured cloud project id.
    static juce::String serviceName();

    static constexpr const char* account = "session";
    static constexpr const char* label = "Velmora Bounce";

    // Puts another backend in place of the Secret Service; nullptr puts the Secret Service back.
    static void setBackendForTesting (std::shared_ptr<Backend> backend);

private:
    static Backend& backend();
};
