#pragma once

#include "cloud/AccountSession.h"

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Keeps the durable part of the session (uid, user name, picture address, refresh token) as one
// secret per cloud project, so a user stays signed in across DAW sessions and plug-in instances.
// On Linux the secret lives in the desktop's Secret Service, whose calls may block for as long as a
// locked keyring waits for its password or a hung daemon for D-Bus: every call runs on the store's
// own thread ("Velmora keyring"), one at a time in the order asked, and what it gives comes back on
// the message thread. Every call is answered within callTimeoutMs: one the keyring has not finished
// by then is answered as unavailable (a late result is dropped), and while a call hangs past its
// time, loads are answered at once rather than queued behind it and writes of one item replace
// each other, so nothing piles up behind a keyring that never answers. When a session can't be
// stored or read (no Secret Service, a locked keyring, a refusal, no answer) the user is told,
// through a notice the editor shows. Message thread only.
class SessionStore : private juce::Timer
{
public:
    // Where the secret text is kept, by service name. The Secret Service by default; tests put
    // another in its place. Called on the store's thread only (except interrupt).
    class Backend
    {
    public:
        // What a read found: the stored text, nothing stored (no text), or a failure to ask.
        struct Found
        {
            std::optional<juce::String> text;
            bool failed = false;
        };

        virtual ~Backend() = default;
        virtual bool write (const juce::String& service, const juce::String& secret) = 0;
        virtual Found read (const juce::String& service) = 0;
        virtual bool erase (const juce::String& service) = 0;
        // Any thread: a call waiting now, and every later one, returns at once as failed.
        virtual void interrupt() {}
    };

    // What a load found. Nothing stored (or an item without a refresh token): no session, and not
    // unavailable. A keyring that could not be read (refused, locked, no answer in time):
    // unavailable, which says nothing about what is stored.
    struct Loaded
    {
        std::optional<AccountSession> session;
        bool unavailable = false;
    };

    SessionStore();
    // Gives writes still queued a moment (drainMs) to reach the keyring, then interrupts whatever
    // still waits and joins the store's thread once it ends, for at most abandonAfterMs: closing the
    // plug-in never waits on the keyring for longer than that (see the destructor).
    ~SessionStore() override;

    // Replaces the stored session with this one's uid, userName, profilePictureUrl and refreshToken.
    // When that fails, the notice is raised (once in the store's life).
    void save (const AccountSession& session);

    // `done` gets the stored session with an empty id token, no avatar and expiry 0 (so the first
    // call refreshes), nothing when none is stored or it has no refresh token, or unavailable when
    // the keyring could not be read (then the notice is raised too). It runs on the message thread,
    // within callTimeoutMs, and not at all when the store is gone by then.
    void load (std::function<void (const Loaded&)> done);

    // Deletes the stored session.
    void clear();

    // The notice: the sign-in could not be stored, or the stored one could not be read, and the
    // user has not been told yet. An editor shows noticeText() while hasNotice() is true and calls
    // noticeShown() once it has; it may set onNotice to hear at once when the notice is raised.
    bool hasNotice() const { return noticePending; }
    juce::String noticeText() const { return pendingText; }
    void noticeShown() { noticePending = false; }
    std::function<void()> onNotice;

    static constexpr const char* notRememberedText =
        "Your sign-in can't be saved on this computer (the system keyring is locked or missing), "
        "so it won't be remembered after you close the plug-in.";
    static constexpr const char* notReadText =
        "Your saved sign-in can't be read right now (the system keyring is locked or not answering): "
        "sign in here, or reopen the window to try again.";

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
    static constexpr int callTimeoutMs = 5000;
    static constexpr int abandonAfterMs = 3000;

    // The keyring threads of every store that are still running, those of closed stores that were
    // left to end by themselves included.
    static int threadsRunning();

    // The monotonic millisecond clock that the calls' time limits are read against.
    std::function<juce::uint32()> clockMs = [] { return juce::Time::getMillisecondCounter(); };

    // Puts another backend in place of the Secret Service for every store; nullptr puts the Secret
    // Service back. Stores look it up whenever they queue a call.
    static void setBackendForTesting (std::shared_ptr<Backend> backend);

private:
    struct Call;
    struct Worker;

    std::shared_ptr<Backend> backendForNextCall() const;
    void run (bool isWrite, std::function<std::function<void()> (Backend&)> work, std::function<void()> unavailable);
    static void serve (std::shared_ptr<Worker> worker);
    void timerCallback() override;
    void answerUnavailable (Call& call);
    void saveEnded (bool stored);
    void readEnded (bool failed);
    bool isPast (juce::uint32 deadline) const;

    std::shared_ptr<Backend> secretService;
    bool noticePending = false;
    bool noticeRaised = false;
    juce::String pendingText;

    // What the store shares with its thread; the thread holds it too, so it outlives the store
    // when the thread is left to end by itself.
    std::shared_ptr<Worker> worker;
    std::thread thread;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SessionStore)
    JUCE_DECLARE_NON_COPYABLE (SessionStore)
};
