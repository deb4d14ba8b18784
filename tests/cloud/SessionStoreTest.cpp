#include "CloudFixture.h"

#include "cloud/SessionStore.h"

namespace
{
class SessionStoreTest : public IsolatedTest
{
protected:
    void SetUp() override
    {
        IsolatedTest::SetUp();
        VelmoraApi::setConfigForTesting ({ "velmora-store-test", "https://functions.example/", "k" }, { "a", "b" });
        SessionStore::setBackendForTesting (store);
    }

    void TearDown() override
    {
        SessionStore::setBackendForTesting (nullptr);
        VelmoraApi::resetConfigForTesting();
        IsolatedTest::TearDown();
    }

    static AccountSession ada()
    {
        AccountSession s;
        s.uid = "u1";
        s.userName = juce::String (juce::CharPointer_UTF8 ("Ada \"A\" L\xc3\xb6velace"));
        s.profilePictureUrl = "https://p/ada.png";
        s.idToken = "secret-id-token";
        s.refreshToken = "AMf-vB/x+y==";
        s.expiresAtMs = 1700000000000;
        s.avatar = juce::Image (juce::Image::ARGB, 4, 4, true);
        return s;
    }

    const juce::String service { "com.velmora.plugin.session.velmora-store-test" };
    std::shared_ptr<MemorySessionBackend> store = std::make_shared<MemorySessionBackend>();
};
} // namespace

TEST_F (SessionStoreTest, SavesOneLineOfJsonWithTheDurableFieldsOnly)
{
    EXPECT_EQ (SessionStore::serviceName(), service);
    SessionStore::save (ada());

    ASSERT_EQ (store->items.count (service), 1u);
    EXPECT_EQ (store->items[service],
               "{\"uid\": \"u1\", \"userName\": \"Ada \\\"A\\\" L\\u00f6velace\", \"profilePictureUrl\": \"https://p/ada.png\", "
               "\"refreshToken\": \"AMf-vB/x+y==\"}");
    EXPECT_FALSE (store->items[service].contains ("secret-id-token")) << "the id token is never stored";

    auto noPicture = ada();
    noPicture.profilePictureUrl = {};
    SessionStore::save (noPicture);
    EXPECT_EQ (store->items.size(), 1u);
    EXPECT_TRUE (store->items[service].contains ("\"profilePictureUrl\": \"\""));
}

TEST_F (SessionStoreTest, LoadsASessionThatRefreshesFirst)
{
    SessionStore::save (ada());
    auto loaded = SessionStore::load();
    ASSERT_TRUE (loaded.has_value());
    EXPECT_EQ (loaded->uid, "u1");
    EXPECT_EQ (loaded->userName, ada().userName);
    EXPECT_EQ (loaded->profilePictureUrl, "https://p/ada.png");
    EXPECT_EQ (loaded->refreshToken, "AMf-vB/x+y==");
    EXPECT_TRUE (loaded->idToken.isEmpty());
    EXPECT_EQ (loaded->expiresAtMs, 0);
    EXPECT_FALSE (loaded->avatar.isValid());

    // Whatever else the item holds, the id token and expiry start empty.
    store->items[service] = R"({"uid": "u2", "refreshToken": "r", "idToken": "i", "expiresAtMs": 5})";
    loaded = SessionStore::load();
    ASSERT_TRUE (loaded.has_value());
    EXPECT_EQ (loaded->uid, "u2");
    EXPECT_TRUE (loaded->userName.isEmpty());
    EXPECT_TRUE (loaded->idToken.isEmpty());
    EXPECT_EQ (loaded->expiresAtMs, 0);
}

TEST_F (SessionStoreTest, ItemsWithoutARefreshTokenLoadAsNothing)
{
    const char* items[] = {
        R"({"uid": "u1", "userName": "Ada", "profilePictureUrl": "", "refreshToken": ""})",
        R"({"uid": "u1", "userName": "Ada"})",
        "not json",
        "",
        R"(["AMf-vB"])",
    };

    for (auto* item : items)
    {
        store->items[service] = item;
        EXPECT_FALSE (SessionStore::load().has_value()) << item;
    }

    SessionStore::save (ada());
    SessionStore::clear();
    EXPECT_FALSE (SessionStore::load().has_value());
    EXPECT_TRUE (store->items.empty());
}
