#pragma once

#include <optional>
#include <string>

// One secret per (service, account) pair in the desktop's Secret Service (libsecret), for
// example the keyring of a GNOME or KDE session. The calls are synchronous; without a Secret
// Service they fail and nothing is kept anywhere else.
class SecretStore
{
public:
    struct Key
    {
        std::string service;
        std::string account;
    };

    // Stores the secret under the key with the given label, replacing an existing item in place
    // (there is never a moment without one). False when the Secret Service refused or is missing.
    static bool store (const Key& key, const std::string& label, const std::string& secret);

    // The secret under the key, or nothing (no item, or no Secret Service).
    static std::optional<std::string> lookup (const Key& key);

    // Deletes the item under the key. False only when the Secret Service could not be asked; a key
    // without an item is already clear.
    static bool clear (const Key& key);
};
