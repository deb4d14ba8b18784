#include "platform/SecretStore.h"

#include <libsecret/secret.h>

namespace
{
// Items carry this schema's name as an attribute, so a lookup never matches another program's
// item that happens to use the same attribute names.
const SecretSchema& schema()
{
    static const SecretSchema value = {
        "com.velmora.plugin.Session",
        SECRET_SCHEMA_NONE,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr
    };
    return value;
}

// Takes the error and frees it; true when there was none.
bool succeeded (GError* error)
{
    if (error == nullptr)
        return true;

    g_error_free (error);
    return false;
}
} // namespace

// GCancellable is thread-safe: cancelling it from another thread wakes the D-Bus call that waits.
struct SecretStore::State
{
    GCancellable* cancellable = g_cancellable_new();

    ~State() { g_object_unref (cancellable); }
};

SecretStore::SecretStore() : state (std::make_unique<State>()) {}

SecretStore::~SecretStore() = default;

void SecretStore::cancel()
{
    g_cancellable_cancel (state->cancellable);
}

bool SecretStore::store (const Key& key, const std::string& label, const std::string& secret)
{
    GError* error = nullptr;
    auto stored = secret_password_store_sync (&schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                              state->cancellable, &error,
                                              "service", key.service.c_str(),
                                              "account", key.account.c_str(),
                                              nullptr);
    return succeeded (error) && stored;
}

SecretStore::Lookup SecretStore::lookup (const Key& key)
{
    // libsecret answers "no item" as no secret and no error; anything that kept it from looking
    // (no Secret Service, a locked keyring, a cancelled call) comes as an error.
    GError* error = nullptr;
    auto* secret = secret_password_lookup_sync (&schema(), state->cancellable, &error,
                                                "service", key.service.c_str(),
                                                "account", key.account.c_str(),
                                                nullptr);
    Lookup found;

    if (! succeeded (error))
        found.failed = true;
    else if (secret != nullptr)
        found.secret = std::string (secret);
    else
        found.failed = hasLockedItem (key);   // a locked keyring whose unlock was refused or impossible

    if (secret != nullptr)
        secret_password_free (secret); // wipes the copy libsecret handed over

    return found;
}

// A locked item still shows up in a search (its attributes are not secret): no secret with such an
// item means the keyring stayed locked, not that nothing is stored. A search that fails counts too.
bool SecretStore::hasLockedItem (const Key& key)
{
    GError* error = nullptr;
    auto* items = secret_password_search_sync (&schema(), SECRET_SEARCH_ALL, state->cancellable, &error,
                                               "service", key.service.c_str(),
                                               "account", key.account.c_str(),
                                               nullptr);
    const bool found = items != nullptr;
    g_list_free_full (items, g_object_unref);
    return ! succeeded (error) || found;
}

bool SecretStore::clear (const Key& key)
{
    GError* error = nullptr;
    secret_password_clear_sync (&schema(), state->cancellable, &error,
                                "service", key.service.c_str(),
                                "account", key.account.c_str(),
                                nullptr);
    return succeeded (error);
}
