#include "cloud/SessionStore.h"
#include "cloud/VelmoraApi.h"
#include "platform/SecretStore.h"
#include "support/Isolation.h"

#include <libsecret/secret.h>

// These run against the desktop's real Secret Service: scripts/test provides one (a private D-Bus
// session with an unlocked keyring). Every test uses service names of its own, so a developer's
// keyring is never touched by what another test or program keeps there.
namespace
{
struct FoundItem
{
    std::string path, label, schema, account, secret;
};

// Every item with this service attribute, whatever program made it, read with libsecret itself.
std::vector<FoundItem> itemsFor (const std::string& service)
{
    static const SecretSchema anySchema = {
        "any", SECRET_SCHEMA_DONT_MATCH_NAME,
        { { "service", SECRET_SCHEMA_ATTRIBUTE_STRING }, { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr
    };

    std::vector<FoundItem> found;
    GError* error = nullptr;
    auto* list = secret_password_search_sync (&anySchema,
                                              (SecretSearchFlags) (SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                                              nullptr, &error, "service", service.c_str(), nullptr);
    EXPECT_EQ (error, nullptr) << (error != nullptr ? error->message : "");

    for (auto* l = list; l != nullptr; l = l->next)
    {
        auto* item = SECRET_ITEM (l->data);
        FoundItem f;
        f.path = g_dbus_proxy_get_object_path (G_DBUS_PROXY (item));
        auto* label = secret_item_get_label (item);
        f.label = label != nullptr ? label : "";
        g_free (label);
        auto* attributes = secret_item_get_attributes (item);
        auto attribute = [attributes] (const char* name)
        {
            auto* value = static_cast<const char*> (g_hash_table_lookup (attributes, name));
            return std::string (value != nullptr ? value : "");
        };
        f.schema = attribute ("xdg:schema");
        f.account = attribute ("account");
        g_hash_table_unref (attributes);

        if (auto* value = secret_item_get_secret (item))
        {
            f.secret = secret_value_get_text (value);
            secret_value_unref (value);
        }

        found.push_back (f);
    }

    g_list_free_full (list, g_object_unref);

    if (error != nullptr)
        g_error_free (error);

    return found;
}

class SecretServiceTest : public IsolatedTest
{
protected:
    void SetUp() override
    {
        IsolatedTest::SetUp();
        SessionStore::setBackendForTesting (nullptr);
    }

    void TearDown() override
    {
        for (auto& id : projects)
        {
            VelmoraApi::setConfigForTesting ({ id, "https://f.example/", "k" }, { "a", "b" });
            SessionStore::clear();
        }

        VelmoraApi::resetConfigForTesting();
        IsolatedTest::TearDown();
    }

    // A cloud project of this test's own; the session store follows the configured project.
    juce::String useProject (const juce::String& name)
    {
        auto id = "velmora-test-" + name + "-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
        projects.add (id);
        VelmoraApi::setConfigForTesting ({ id, "https://f.example/", "k" }, { "a", "b" });
        return id;
    }

    static AccountSession session (const juce::String& uid, const juce::String& refreshToken)
    {
        AccountSession s;
        s.uid = uid;
        s.userName = "User " + uid;
        s.profilePictureUrl = "https://p/" + uid + ".png";
        s.idToken = "id-token-never-stored";
        s.refreshToken = refreshToken;
        return s;
    }

    juce::StringArray projects;
};
} // namespace

TEST_F (SecretServiceTest, SavesLoadsReplacesInPlaceAndClears)
{
    auto project = useProject ("round");
    auto service = ("com.velmora.plugin.session." + project).toStdString();

    SessionStore::save (session ("u1", "AMf-vB/first+=="));
    auto items = itemsFor (service);
    ASSERT_EQ (items.size(), 1u) << "is a Secret Service running (scripts/test starts one)?";
    EXPECT_EQ (items[0].label, "Velmora Bounce");
    EXPECT_EQ (items[0].account, "session");
    EXPECT_EQ (items[0].schema, "com.velmora.plugin.Session");
    EXPECT_EQ (items[0].secret,
               "{\"uid\": \"u1\", \"userName\": \"User u1\", \"profilePictureUrl\": \"https://p/u1.png\", "
               "\"refreshToken\": \"AMf-vB/first+==\"}");

    auto loaded = SessionStore::load();
    ASSERT_TRUE (loaded.has_value());
    EXPECT_EQ (loaded->uid, "u1");
    EXPECT_EQ (loaded->refreshToken, "AMf-vB/first+==");
    EXPECT_TRUE (loaded->idToken.isEmpty());

    // A second save replaces the item where it is: there is never a moment without one.
    auto firstPath = items[0].path;
    SessionStore::save (session ("u2", "AMf-vB/second"));
    items = itemsFor (service);
    ASSERT_EQ (items.size(), 1u);
    EXPECT_EQ (items[0].path, firstPath);
    EXPECT_EQ (SessionStore::load()->uid, "u2");

    SessionStore::clear();
    EXPECT_TRUE (itemsFor (service).empty());
    EXPECT_FALSE (SessionStore::load().has_value());
    SessionStore::clear(); // clearing nothing is fine
}

TEST_F (SecretServiceTest, EachCloudProjectHasItsOwnSession)
{
    auto first = useProject ("one");
    SessionStore::save (session ("u1", "r-one"));
    auto second = useProject ("two");
    EXPECT_FALSE (SessionStore::load().has_value()) << "a build for another project sees no session";
    SessionStore::save (session ("u2", "r-two"));

    VelmoraApi::setConfigForTesting ({ first, "https://f.example/", "k" }, { "a", "b" });
    EXPECT_EQ (SessionStore::load()->refreshToken, "r-one");
    SessionStore::clear();
    EXPECT_FALSE (SessionStore::load().has_value());

    VelmoraApi::setConfigForTesting ({ second, "https://f.example/", "k" }, { "a", "b" });
    EXPECT_EQ (SessionStore::load()->refreshToken, "r-two");
}

TEST_F (SecretServiceTest, TheSecretStoreKeepsSecretsByServiceAndAccount)
{
    auto service = ("velmora-test-store-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())).toStdString();
    SecretStore::Key a { service, "a" }, b { service, "b" };

    EXPECT_FALSE (SecretStore::lookup (a).has_value());
    EXPECT_TRUE (SecretStore::store (a, "Velmora Bounce", "first"));
    EXPECT_TRUE (SecretStore::store (b, "Velmora Bounce", "other"));
    EXPECT_TRUE (SecretStore::store (a, "Velmora Bounce", "second \u00e9"));
    EXPECT_EQ (SecretStore::lookup (a).value_or (""), "second \u00e9");
    EXPECT_EQ (SecretStore::lookup (b).value_or (""), "other");
    EXPECT_EQ (itemsFor (service).size(), 2u);

    EXPECT_TRUE (SecretStore::clear (a));
    EXPECT_FALSE (SecretStore::lookup (a).has_value());
    EXPECT_EQ (SecretStore::lookup (b).value_or (""), "other");
    EXPECT_TRUE (SecretStore::clear (b));
    EXPECT_TRUE (itemsFor (service).empty());
}
