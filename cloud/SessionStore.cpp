#include "cloud/SessionStore.h"
#include "cloud/VelmoraApi.h"
#include "engine/JsonWriter.h"
#include "platform/SecretStore.h"

namespace
{
class SecretServiceBackend : public SessionStore::Backend
{
public:
    void write (const juce::String& service, const juce::String& secret) override
    {
        SecretStore::store (keyFor (service), SessionStore::label, secret.toStdString());
    }

    std::optional<juce::String> read (const juce::String& service) override
    {
        if (auto secret = SecretStore::lookup (keyFor (service)))
            return juce::String::fromUTF8 (secret->data(), (int) secret->size());

        return std::nullopt;
    }

    void erase (const juce::String& service) override
    {
        SecretStore::clear (keyFor (service));
    }

private:
    static SecretStore::Key keyFor (const juce::String& service)
    {
        return { service.toStdString(), SessionStore::account };
    }
};

std::shared_ptr<SessionStore::Backend>& installed()
{
    static std::shared_ptr<SessionStore::Backend> backend = std::make_shared<SecretServiceBackend>();
    return backend;
}
} // namespace

SessionStore::Backend& SessionStore::backend()
{
    return *installed();
}

void SessionStore::setBackendForTesting (std::shared_ptr<Backend> replacement)
{
    installed() = replacement != nullptr ? std::move (replacement) : std::make_shared<SecretServiceBackend>();
}

juce::String SessionStore::serviceName()
{
    return "com.velmora.plugin.session." + VelmoraApi::config().projectId;
}

void SessionStore::save (const AccountSession& session)
{
    auto* item = new juce::DynamicObject();
    item->setProperty ("uid", session.uid);
    item->setProperty ("userName", session.userName);
    item->setProperty ("profilePictureUrl", session.profilePictureUrl);
    item->setProperty ("refreshToken", session.refreshToken);

    backend().write (serviceName(), JsonWriter::toString (juce::var (item), true));
}

std::optional<AccountSession> SessionStore::load()
{
    auto text = backend().read (serviceName());

    if (! text.has_value())
        return std::nullopt;

    auto json = juce::JSON::parse (*text);
    AccountSession session;
    session.uid = json["uid"].toString();
    session.userName = json["userName"].toString();
    session.profilePictureUrl = json["profilePictureUrl"].toString();
    session.refreshToken = json["refreshToken"].toString();

    if (session.refreshToken.isEmpty())
        return std::nullopt;

    return session;
}

void SessionStore::clear()
{
    backend().erase (serviceName());
}
