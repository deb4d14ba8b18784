#pragma once

#include <memory>
#include <optional>
#include <string>

// One secret per (service, account) pair in the desktop's Secret Service (libsecret), for example
// the keyring of a GNOME or KDE session. The calls block their thread for as long as the Secret
// Service takes (a locked keyring waits for the user to unlock it; a hung daemon for D-Bus's own
// time-out): never call them on the message or audio thread. Every call runs on the store's own GLib
// main context, made the calling thread's default while the call runs, so whatever libsecret does
// for the call (an unlock prompt's reply, the Dismiss of a cancelled prompt) happens on that thread
// alone. Use one store from one thread at a time. Without a Secret Service the calls fail and
// nothing is kept anywhere else.
class SecretStore
{
public:
    struct Key
    {
        std::string service;
        std::string account;
    };

    SecretStore();
    ~SecretStore();

    // Stores the secret under the key with the given label, replacing an existing item in place
    // (there is never a moment without one). False when the Secret Service refused (a locked
    // keyring, no keyring), is missing, or the call was cancelled.
    bool store (const Key& key, const std::string& label, const std::string& secret);

    // What a lookup found: the secret, or no secret because there is no item under the key, or
    // failed because the Secret Service could not be asked (missing, refused, locked, cancelled).
    struct Lookup
    {
        std::optional<std::string> secret;
        bool failed = false;
    };

    Lookup lookup (const Key& key);

    // Deletes the item under the key. False when the Secret Service could not be asked; a key
    // without an item is already clear.
    bool clear (const Key& key);

    // Any thread: every later call returns at once as failed, and the call waiting now is cancelled
    // on its own thread. A waiting D-Bus call then ends at once; a prompt on screen is dismissed,
    // and the call ends when the Secret Service says the prompt is gone (Completed), which a
    // broken one may never say.
    void cancel();

private:
    bool hasLockedItem (const Key& key);

    struct State;
    std::unique_ptr<State> state;
};
