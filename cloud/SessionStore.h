#pragma once

#include "cloud/AccountSession.h"

#include <functional>
#include <memory>
#include <optional>

// Keeps the durable part of the session (uid, user name, picture address, refresh token) as one
// secret per cloud project, so a user stays signed in across DAW sessions and plug-in instances.
// On Linux the secret lives in the desktop's Secret Service, whose calls may block for as long as a
// locked keyring waits for its password or a hung daemon for D-Bus: every call runs on the store's
// own thread ("Velmora keyring"), one at a time in the order asked, and what it gives comes back on
// the message thread. When a session can't be stored (no Secret Service, a locked keyring, a
// refusal) the user is told once, through a notice the editor shows. Message thread only.
class SessionStore
{
public:
    // Where the secret text is kept, by service name. The Secret Service by default; tests put
    // another in its place. Called on the store's thread only (except interrupt).
    class Backend
    {
    public:
        virtual ~Backend() = default;
        virtual bool write (const juce::String& service, const juce::String& secret) = 0;
        virtual std::optional<juce::String> read (const juce::String& service) = 0;
        virtual bool erase (const juce::String& service) = 0;
        // Any thread: a call waiting now, and every later one, returns at once as failed.
        virtual void interrupt() {}
    };

    SessionStore();
    // Gives writes still queued a moment (drainMs) to reach the keyring, then interrupts whatever
    // still waits: closing the plug-in never waits on the keyring.
    ~SessionStore();

    // Replaces the stored session with this one's uid, userName, profilePictureUrl and refreshToken.
    // When that fails, the notice is raised (once in the store's life).
    void save (const AccountSession& session);

    // `done` gets the stored session with an empty id token, no avatar and expiry 0 (so the first
    // call refreshes), or nothing when none is stored, it has no refresh token or the keyring can't
    // be read. It runs on the message thread, and not at all when the store is gone by then.
    void load (std::function<void (std::optional<AccountSession>)> done);

    // Deletes the stored session.
    void clear();

    // The notice: the sign-in could not be stored and the user has not been told yet. An editor
    // shows notRememberedText while hasNotice() is true and calls noticeShown() once it has; it may
    // set onNotice to hear at once when the notice is raised.
    bool hasNotice() const { return noticePending; }
    void noticeShown() { noticePending = false; }
    std::function<void()> onNotice;

    static constexpr const char* notRememberedText =
        "Your sign-in can't be saved on this computer (the system keyring is locked or missing), "
        "so it won't be remembered after you close the plug-in.";

    // True when no keyring call is queued or running (their results may still be on their way).
    bool isIdle() const;

    // The stored text of a session: one line of JSON, {"uid", "userName", "profilePictureUrl",
    // "refreshToken"}; and back, refusing text that is not strict JSON or lacks a refresh token.
    static juce::String textOf (const AccountSession& session);
    static std::optional<AccountSession> sessionFrom (const juce::String& text);

    // "com.velmora.plugin.session." + the configured cloud project id.
    static juce::String serviceName();

    static constexpr const char* account = "session";
    static constexpr const char* label = "Velmora Bounce";
    static constexpr const char* threadName = "Velmora keyring";
    static constexpr int drainMs = 1000;

    // Puts another backend in place of the Secret Service for every store; nullptr puts the Secret
    // Service back. Stores look it up whenever they queue a call.
    static void setBackendForTesting (std::shared_ptr<Backend> backend);

private:
    std::shared_ptr<Backend> backendForNextCall() const;
    void run (std::function<void (Backend&)> work);
    void saveEnded (bool stored);

    std::shared_ptr<Backend> secretService;
    juce::ThreadPool worker { 1 };
    bool noticePending = false;
    bool noticeRaised = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SessionStore)
    JUCE_DECLARE_NON_COPYABLE (SessionStore)
};
