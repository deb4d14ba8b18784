#include "platform/SecretStore.h"

#include <libsecret/secret.h>

#include <atomic>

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

// The attributes of one key, in the form the asynchronous calls take (the caller unrefs them).
GHashTable* attributesOf (const SecretStore::Key& key)
{
    return secret_attributes_build (&schema(),
                                    "service", key.service.c_str(),
                                    "account", key.account.c_str(),
                                    nullptr);
}

gboolean cancelNow (gpointer cancellable)
{
    g_cancellable_cancel (G_CANCELLABLE (cancellable));
    return G_SOURCE_REMOVE;
}
} // namespace

// Every call runs libsecret's asynchronous form on the calling thread, with the store's own main
// context pushed as that thread's default for the whole call, and iterates that context until the
// call ends. libsecret sends every reply, signal and follow-up of the call (the unlock prompt's
// Completed, and the Dismiss that cancelling a prompt sends) to the context that was the default
// where it began it. The sync forms would push a private context of their own, and a cancel from
// another thread would then send Dismiss with its reply bound for that other thread's context: the
// message thread's, which is blocked waiting for the call to end. So cancel() never cancels
// directly: it hands the cancelling to this context, and the calling thread does it.
struct SecretStore::State
{
    GMainContext* context = g_main_context_new();
    GCancellable* cancellable = g_cancellable_new();
    std::atomic<bool> cancelled { false };

    ~State()
    {
        g_object_unref (cancellable);
        g_main_context_unref (context);
    }

    // Starts one call with `begin (cancellable, callback, userData)` and waits for its result.
    // Returns null without starting it once the store was cancelled; else the caller unrefs it.
    template <typename Begin>
    GAsyncResult* perform (Begin&& begin)
    {
        if (cancelled.load())
            return nullptr;

        GAsyncResult* result = nullptr;
        g_main_context_push_thread_default (context);

        begin (cancellable,
               [] (GObject*, GAsyncResult* ended, gpointer target)
               {
                   *static_cast<GAsyncResult**> (target) = G_ASYNC_RESULT (g_object_ref (ended));
               },
               &result);

        while (result == nullptr)
            g_main_context_iteration (context, TRUE);

        // What the call left behind (a Dismiss reply, a finished name watch) ends here too.
        while (g_main_context_iteration (context, FALSE)) {}

        g_main_context_pop_thread_default (context);
        return result;
    }
};

SecretStore::SecretStore() : state (std::make_unique<State>()) {}

SecretStore::~SecretStore() = default;

void SecretStore::cancel()
{
    state->cancelled = true;

    auto* source = g_idle_source_new();
    g_source_set_callback (source, cancelNow, g_object_ref (state->cancellable), g_object_unref);
    g_source_attach (source, state->context);
    g_source_unref (source);
}

bool SecretStore::store (const Key& key, const std::string& label, const std::string& secret)
{
    auto* attributes = attributesOf (key);
    auto* result = state->perform ([&] (GCancellable* cancellable, GAsyncReadyCallback callback, gpointer target)
    {
        secret_password_storev (&schema(), attributes, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                cancellable, callback, target);
    });
    g_hash_table_unref (attributes);

    if (result == nullptr)
        return false;

    GError* error = nullptr;
    auto stored = secret_password_store_finish (result, &error);
    g_object_unref (result);
    return succeeded (error) && stored;
}

SecretStore::Lookup SecretStore::lookup (const Key& key)
{
    auto* attributes = attributesOf (key);
    auto* result = state->perform ([&] (GCancellable* cancellable, GAsyncReadyCallback callback, gpointer target)
    {
        secret_password_lookupv (&schema(), attributes, cancellable, callback, target);
    });
    g_hash_table_unref (attributes);

    Lookup found;

    if (result == nullptr)
    {
        found.failed = true;
        return found;
    }

    // libsecret answers "no item" as no secret and no error; anything that kept it from looking
    // (no Secret Service, a locked keyring, a cancelled call) comes as an error.
    GError* error = nullptr;
    auto* secret = secret_password_lookup_finish (result, &error);
    g_object_unref (result);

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
    auto* attributes = attributesOf (key);
    auto* result = state->perform ([&] (GCancellable* cancellable, GAsyncReadyCallback callback, gpointer target)
    {
        secret_password_searchv (&schema(), attributes, SECRET_SEARCH_ALL, cancellable, callback, target);
    });
    g_hash_table_unref (attributes);

    if (result == nullptr)
        return true;

    GError* error = nullptr;
    auto* items = secret_password_search_finish (result, &error);
    g_object_unref (result);
    const bool found = items != nullptr;
    g_list_free_full (items, g_object_unref);
    return ! succeeded (error) || found;
}

bool SecretStore::clear (const Key& key)
{
    auto* attributes = attributesOf (key);
    auto* result = state->perform ([&] (GCancellable* cancellable, GAsyncReadyCallback callback, gpointer target)
    {
        secret_password_clearv (&schema(), attributes, cancellable, callback, target);
    });
    g_hash_table_unref (attributes);

    if (result == nullptr)
        return false;

    GError* error = nullptr;
    secret_password_clear_finish (result, &error);
    g_object_unref (result);
    return succeeded (error);
}
