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
            sessions.clear();
        }

        settle();
        VelmoraApi::resetConfigForTesting();
        IsolatedTest::TearDown();
    }

    void settle()
    {
        ASSERT_TRUE (TestSupport::pumpUntil ([this] { return sessions.isIdle(); }, 20000));
        TestSupport::pump (10);
    }

    std::optional<AccountSession> load()
    {
        auto got = std::make_shared<std::optional<std::optional<AccountSession>>>();
        sessions.load ([got] (const SessionStore::Loaded& l) { *got = l.session; });
        EXPECT_TRUE (TestSupport::pumpUntil ([got] { return got->has_value(); }, 20000));
        return got->value_or (std::nullopt);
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
    SessionStore sessions;
};
} // namespace

TEST_F (SecretServiceTest, SavesLoadsReplacesInPlaceAndClears)
{
    auto project = useProject ("round");
    auto service = ("com.velmora.plugin.session." + project).toStdString();

    sessions.save (session ("u1", "AMf-vB/first+=="));
    settle();
    auto items = itemsFor (service);
    ASSERT_EQ (items.size(), 1u) << "is a Secret Service running (scripts/test starts one)?";
    EXPECT_EQ (items[0].label, "Velmora Bounce");
    EXPECT_EQ (items[0].account, "session");
    EXPECT_EQ (items[0].schema, "com.velmora.plugin.Session");
    EXPECT_EQ (items[0].secret,
               "{\"uid\": \"u1\", \"userName\": \"User u1\", \"profilePictureUrl\": \"https://p/u1.png\", "
               "\"refreshToken\": \"AMf-vB/first+==\"}");

    auto loaded = load();
    ASSERT_TRUE (loaded.has_value());
    EXPECT_EQ (loaded->uid, "u1");
    EXPECT_EQ (loaded->refreshToken, "AMf-vB/first+==");
    EXPECT_TRUE (loaded->idToken.isEmpty());

    // A second save replaces the item where it is: there is never a moment without one.
    auto firstPath = items[0].path;
    sessions.save (session ("u2", "AMf-vB/second"));
    settle();
    items = itemsFor (service);
    ASSERT_EQ (items.size(), 1u);
    EXPECT_EQ (items[0].path, firstPath);
    EXPECT_EQ (load()->uid, "u2");

    sessions.clear();
    settle();
    EXPECT_TRUE (itemsFor (service).empty());
    EXPECT_FALSE (load().has_value());
    sessions.clear(); // clearing nothing is fine
    settle();
    EXPECT_FALSE (sessions.hasNotice()) << "every save went through";
}

TEST_F (SecretServiceTest, EachCloudProjectHasItsOwnSession)
{
    auto first = useProject ("one");
    sessions.save (session ("u1", "r-one"));
    auto second = useProject ("two");
    EXPECT_FALSE (load().has_value()) << "a build for another project sees no session";
    sessions.save (session ("u2", "r-two"));

    VelmoraApi::setConfigForTesting ({ first, "https://f.example/", "k" }, { "a", "b" });
    EXPECT_EQ (load()->refreshToken, "r-one");
    sessions.clear();
    EXPECT_FALSE (load().has_value());

    VelmoraApi::setConfigForTesting ({ second, "https://f.example/", "k" }, { "a", "b" });
    EXPECT_EQ (load()->refreshToken, "r-two");
}

TEST_F (SecretServiceTest, TheSecretStoreKeepsSecretsByServiceAndAccount)
{
    auto service = ("velmora-test-store-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())).toStdString();
    SecretStore::Key a { service, "a" }, b { service, "b" };
    SecretStore secrets;

    EXPECT_FALSE (secrets.lookup (a).secret.has_value());
    EXPECT_FALSE (secrets.lookup (a).failed) << "no item is not a failure";
    EXPECT_TRUE (secrets.store (a, "Velmora Bounce", "first"));
    EXPECT_TRUE (secrets.store (b, "Velmora Bounce", "other"));
    EXPECT_TRUE (secrets.store (a, "Velmora Bounce", "second \u00e9"));
    EXPECT_EQ (secrets.lookup (a).secret.value_or (""), "second \u00e9");
    EXPECT_EQ (secrets.lookup (b).secret.value_or (""), "other");
    EXPECT_EQ (itemsFor (service).size(), 2u);

    EXPECT_TRUE (secrets.clear (a));
    EXPECT_FALSE (secrets.lookup (a).secret.has_value());
    EXPECT_EQ (secrets.lookup (b).secret.value_or (""), "other");
    EXPECT_TRUE (secrets.clear (b));
    EXPECT_TRUE (itemsFor (service).empty());

    // Once cancelled, a store asks the Secret Service nothing more.
    secrets.cancel();
    EXPECT_FALSE (secrets.store (a, "Velmora Bounce", "late"));
    EXPECT_TRUE (secrets.lookup (a).failed) << "a lookup that could not ask is not 'nothing stored'";
    EXPECT_TRUE (itemsFor (service).empty());
}

//==============================================================================
// The keyrings a careful user's desktop may offer: none at all, a D-Bus session without a Secret
// Service, and a locked keyring (no display here, so its unlock prompt can't even show). The probe
// signs in through the session store in each; the message thread must never stall, the user is
// told once that the sign-in won't be remembered, and closing the store is quick.
namespace
{
class KeyringEnvironmentsTest : public IsolatedTest
{
protected:
    juce::var probe (const juce::String& script)
    {
        auto home = root.getChildFile ("home");
        auto runtime = root.getChildFile ("runtime");
        home.createDirectory();
        runtime.createDirectory();
        runtime.setExecutePermission (true);
        auto config = root.getChildFile ("no-services.conf");
        config.replaceWithText (
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:tmpdir=" + runtime.getFullPathName() + "</listen>"
            "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");

        // No display (an unlock prompt would wait for a user) and nothing of the test's own session.
        auto result = TestSupport::run ({ "env", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "GNOME_KEYRING_CONTROL",
                                          "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                          "HOME=" + home.getFullPathName(), "XDG_RUNTIME_DIR=" + runtime.getFullPathName(),
                                          "XDG_DATA_HOME=" + home.getChildFile ("data").getFullPathName(),
                                          "XDG_CONFIG_HOME=" + home.getChildFile ("config").getFullPathName(),
                                          "NO_SERVICES_CONF=" + config.getFullPathName(),
                                          "PROBE=" + probeProgram().getFullPathName(),
                                          "FAKE=" VELMORA_TEST_SOURCE_DIR "/keyring/fake-secret-service.py",
                                          "PROMPTED=" + root.getChildFile ("prompted").getFullPathName(),
                                          "bash", "-c", script },
                                        90000);
        EXPECT_EQ (result.exitCode, 0) << result.output;
        // The probe's answer is its last line that is a JSON object (libraries may still write
        // warnings after it).
        auto lines = juce::StringArray::fromLines (result.output.trim());
        juce::String answer;
        for (int i = lines.size(); --i >= 0 && answer.isEmpty();)
            if (lines[i].startsWithChar ('{'))
                answer = lines[i];
        auto json = juce::JSON::parse (answer);
        EXPECT_TRUE (json.isObject()) << result.output;
        return json;
    }

    static juce::File probeProgram()
    {
        return juce::File (VELMORA_BINARY_DIR "/tests/velmora-keyring-probe");
    }

    static void expectToldOnceAndNeverBlocked (const juce::var& outcome)
    {
        EXPECT_TRUE ((bool) outcome["notice"]) << "the user hears that the sign-in won't be remembered";
        EXPECT_TRUE ((bool) outcome["answered"]);
        EXPECT_FALSE ((bool) outcome["loaded"]);
        EXPECT_TRUE ((bool) outcome["unavailable"]) << "a keyring that can't be read is not one with nothing stored";
        // A call that waited on the keyring would take seconds; a loaded machine or a sanitizer
        // build can still take a few hundred milliseconds to queue two calls.
        EXPECT_LT ((double) outcome["callMs"], 500.0) << "the calls return at once";
        EXPECT_LT ((double) outcome["longestGapMs"], 500.0) << "the message thread keeps running";
        EXPECT_LT ((double) outcome["closeMs"], SessionStore::drainMs + 1500.0);
    }
};
} // namespace

TEST_F (KeyringEnvironmentsTest, NoDBusSession)
{
    ASSERT_TRUE (probeProgram().existsAsFile());
    expectToldOnceAndNeverBlocked (probe ("exec \"$PROBE\""));
}

TEST_F (KeyringEnvironmentsTest, ADBusSessionWithoutAKeyring)
{
    expectToldOnceAndNeverBlocked (probe ("exec dbus-run-session --config-file=\"$NO_SERVICES_CONF\" -- \"$PROBE\" 2>/dev/null"));
}

TEST_F (KeyringEnvironmentsTest, ALockedKeyring)
{
    auto outcome = probe ("exec dbus-run-session -- bash -c '"
                          "eval \"$(printf locked-test | gnome-keyring-daemon --unlock --components=secrets)\" >/dev/null; "
                          "exec \"$PROBE\" lock' 2>/dev/null");
    EXPECT_TRUE ((bool) outcome["locked"]) << "the probe locked the keyring before signing in";
    expectToldOnceAndNeverBlocked (outcome);
}

// A load waits on an unlock prompt that the user leaves on screen, and the window closes. Cancelling
// dismisses the prompt; a Secret Service that then says so (Completed) lets the store's thread end
// and be joined. One that answers Dismiss but never sends Completed, or stops answering once the
// prompt shows, would keep that thread waiting for ever: closing returns all the same, the thread
// is left to end by itself, the next window's store works, and the process still exits normally.
TEST_F (KeyringEnvironmentsTest, ClosingDuringAnUnlockPromptNeverHangs)
{
    const struct
    {
        const char* mode;
        int leftRunning;
    } cases[] = {
        { "completes", 0 },
        { "no-completed", 1 },
        { "silent", 1 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        root.getChildFile ("prompted").deleteFile();
        auto outcome = probe (juce::String ("exec dbus-run-session --config-file=\"$NO_SERVICES_CONF\" -- \"$PROBE\" prompt ") + c.mode);

        ASSERT_FALSE (outcome.hasProperty ("hung")) << "the probe hung in " << outcome["hung"].toString();
        ASSERT_TRUE ((bool) outcome["onBus"]) << "the fake Secret Service did not start";
        ASSERT_TRUE ((bool) outcome["prompted"]) << "the load never reached the unlock prompt";
        EXPECT_LT ((double) outcome["closeMs"], SessionStore::drainMs + SessionStore::abandonAfterMs + 1000.0);
        EXPECT_EQ ((int) outcome["leftAfterClose"], c.leftRunning) << "a thread that could end was joined";
        EXPECT_TRUE ((bool) outcome["laterAnswered"]);
        EXPECT_EQ (outcome["laterUid"].toString(), "u0") << "the next window's store reads the session";
        EXPECT_LT ((double) outcome["laterCloseMs"], SessionStore::drainMs + 500.0);
    }
}
