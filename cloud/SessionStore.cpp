#include "cloud/SessionStore.h"
#include "cloud/VelmoraApi.h"
#include "engine/JsonReader.h"
#include "engine/JsonWriter.h"
#include "platform/SecretStore.h"

#include <juce_events/juce_events.h>

namespace
{
class SecretServiceBackend : public SessionStore::Backend
{
public:
    bool write (const juce::String& service, const juce::String& secret) override
    {
        return store.store (keyFor (service), SessionStore::label, secret.toStdString());
    }

    std::optional<juce::String> read (const juce::String& service) override
    {
        if (auto secret = store.lookup (keyFor (service)))
            return juce::String::fromUTF8 (secret->data(), (int) secret->size());

        return std::nullopt;
    }

    bool erase (const juce::String& service) override
    {
        return store.clear (keyFor (service));
    }

    void interrupt() override
    {
        store.cancel();
    }

private:
    static SecretStore::Key keyFor (const juce::String& service)
    {
        return { service.toStdString(), SessionStore::account };
    }

    SecretStore store;
};

std::shared_ptr<SessionStore::Backend>& installedForTesting()
{
    static std::shared_ptr<SessionStore::Backend> backend;
    return backend;
}
} // namespace

SessionStore::SessionStore() : secretService (std::make_shared<SecretServiceBackend>())
{
}

SessionStore::~SessionStore()
{
    masterReference.clear();

    for (auto start = juce::Time::getMillisecondCounter(); ! isIdle() && juce::Time::getMillisecondCounter() - start < (juce::uint32) drainMs;)
        juce::Thread::sleep (5);

    secretService->interrupt();

    if (auto replacement = installedForTesting())
        replacement->interrupt();

    worker.removeAllJobs (true, 10000);
}

void SessionStore::setBackendForTesting (std::shared_ptr<Backend> replacement)
{
    installedForTesting() = std::move (replacement);
}

std::shared_ptr<SessionStore::Backend> SessionStore::backendForNextCall() const
{
    auto replacement = installedForTesting();
    return replacement != nullptr ? replacement : secretService;
}

bool SessionStore::isIdle() const
{
    return worker.getNumJobs() == 0;
}

juce::String SessionStore::serviceName()
{
    return "com.velmora.plugin.session." + VelmoraApi::config().projectId;
}

juce::String SessionStore::textOf (const AccountSession& session)
{
    auto* item = new juce::DynamicObject();
    item->setProperty ("uid", session.uid);
    item->setProperty ("userName", session.userName);
    item->setProperty ("profilePictureUrl", session.profilePictureUrl);
    item->setProperty ("refreshToken", session.refreshToken);
    return JsonWriter::toString (juce::var (item), true);
}

std::optional<AccountSession> SessionStore::sessionFrom (const juce::String& text)
{
    auto json = JsonReader::parse (text, 4);

    if (! json.has_value() || ! json->isObject())
        return std::nullopt;

    AccountSession session;
    session.uid = (*json)["uid"].toString();
    session.userName = (*json)["userName"].toString();
    session.profilePictureUrl = (*json)["profilePictureUrl"].toString();
    session.refreshToken = (*json)["refreshToken"].toString();

    if (session.refreshToken.isEmpty())
        return std::nullopt;

    return session;
}

// Queues one keyring call on the store's thread, with the backend as it is now.
void SessionStore::run (std::function<void (Backend&)> work)
{
    worker.addJob ([backend = backendForNextCall(), work = std::move (work)]
    {
        juce::Thread::setCurrentThreadName (threadName);
        work (*backend);
    });
}

void SessionStore::save (const AccountSession& session)
{
    juce::WeakReference<SessionStore> weak (this);

    run ([weak, service = serviceName(), text = textOf (session)] (Backend& backend)
    {
        auto stored = backend.write (service, text);

        juce::MessageManager::callAsync ([weak, stored]
        {
            if (auto* store = weak.get())
                store->saveEnded (stored);
        });
    });
}

void SessionStore::saveEnded (bool stored)
{
    if (stored || noticeRaised)
        return;

    noticeRaised = true;
    noticePending = true;

    if (onNotice)
        onNotice();
}

void SessionStore::load (std::function<void (std::optional<AccountSession>)> done)
{
    juce::WeakReference<SessionStore> weak (this);

    run ([weak, service = serviceName(), done = std::move (done)] (Backend& backend) mutable
    {
        auto text = backend.read (service);
        auto session = text.has_value() ? sessionFrom (*text) : std::nullopt;

        juce::MessageManager::callAsync ([weak, session, done = std::move (done)]
        {
            if (weak.get() != nullptr && done)
                done (session);
        });
    });
}

void SessionStore::clear()
{
    run ([service = serviceName()] (Backend& backend) { backend.erase (service); });
}
