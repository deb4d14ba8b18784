#include "FakeCloudFixture.h"
#include "VelmoraBuildConfig.h"

namespace
{
const juce::File program (VELMORA_BINARY_DIR "/tools/fake-cloud/velmora-fake-cloud");

// The exit code of a short run. (Reads it once the process has been reaped by the wait: asking the
// framework whether the process runs after that would report 0.)
int exitCodeOf (const juce::StringArray& arguments)
{
    juce::ChildProcess process;
    if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return -1;
    if (! process.waitForProcessToFinish (20000))
    {
        process.kill();
        return -1;
    }
    return (int) process.getExitCode();
}

int freePort()
{
    FakeCloud probe;
    return probe.port();
}

// The program serving on a free port with the given options, ended when this goes out of scope.
// A port found free may be taken by another test's server before the program binds it, and a
// server that answers there is then not this one: the program's own word that it serves is what
// counts, and another port is tried when it could not.
struct Running
{
    explicit Running (const juce::StringArray& options)
    {
        for (int attempt = 0; attempt < 5 && ! serving; ++attempt)
        {
            process.kill();
            port = freePort();
            auto arguments = juce::StringArray { program.getFullPathName(), "--port", juce::String (port) };
            arguments.addArray (options);
            serving = process.start (arguments, juce::ChildProcess::wantStdOut) && saysItServes();
        }
    }

    ~Running()
    {
        process.kill();
    }

    // Reads its output up to its greeting (it prints it once it has bound its port), or to its end.
    bool saysItServes()
    {
        juce::String output;
        char buffer[256];

        while (! output.contains ("velmora-fake-cloud serving"))
        {
            const auto n = process.readProcessOutput (buffer, (int) sizeof (buffer));

            if (n <= 0)
                return false;

            output += juce::String (buffer, (size_t) n);
        }

        return true;
    }

    juce::ChildProcess process;
    int port = 0;
    bool serving = false;
};

class ExecutableTest : public IsolatedTest
{
protected:
    httplib::Result post (int port, const std::string& path, const std::string& body,
                          const std::string& type = "application/json", const httplib::Headers& headers = {})
    {
        httplib::Client client ("127.0.0.1", port);
        client.set_read_timeout (20, 0);
        return client.Post (path.c_str(), headers, body, type.c_str());
    }

    juce::var result (const httplib::Result& reply)
    {
        return reply ? juce::JSON::parse (juce::String (reply->body)).getProperty ("result", {}) : juce::var();
    }

};
} // namespace

TEST_F (ExecutableTest, ServesTheDemoWorldAndClaimsSignInsThroughItsAdminAddress)
{
    ASSERT_TRUE (program.existsAsFile());
    Running running ({ "--seed", "demo",
                       "--data-dir", root.getChildFile ("objects").getFullPathName() });
    ASSERT_TRUE (running.serving);
    const auto port = running.port;

    const auto link = result (post (port, "/functions/pluginLinkStart", R"({"data":{}})"));
    const auto code = link["url"].toString().fromLastOccurrenceOf ("/", false, false);
    const auto linkData = "{\"data\":{\"linkId\":\"" + link["linkId"].toString() + "\",\"pollSecret\":\"" + link["pollSecret"].toString() + "\"}}";
    EXPECT_EQ (result (post (port, "/functions/pluginLinkStatus", linkData.toStdString()))["status"].toString(), "pending");

    const auto claimed = post (port, "/admin/claim", ("code=" + code + "&uid=demo-user").toStdString(), "application/x-www-form-urlencoded");
    ASSERT_TRUE (claimed);
    EXPECT_EQ (claimed->status, 200);
    EXPECT_EQ (result (post (port, "/functions/pluginLinkStatus", linkData.toStdString()))["userName"].toString(), "Demo Musician");

    const auto customToken = result (post (port, "/functions/pluginLinkConfirm", linkData.toStdString()))["customToken"].toString();
    const auto signedIn = post (port, "/v1/accounts:signInWithCustomToken",
                                ("{\"token\":\"" + customToken + "\",\"returnSecureToken\":true}").toStdString(), "application/json",
                                { { "X-Goog-Api-Key", VELMORA_WEB_API_KEY } });
    ASSERT_TRUE (signedIn);
    const auto idToken = juce::JSON::parse (juce::String (signedIn->body))["idToken"].toString();
    const auto tracks = result (post (port, "/functions/pluginListTracks", R"({"data":{"artistId":"demo-artist","projectId":"demo-project"}})",
                                      "application/json", { { "Authorization", ("Bearer " + idToken).toStdString() } }));
    EXPECT_EQ (tracks["tracks"][0]["title"].toString(), "First Song");
}

TEST_F (ExecutableTest, ClaimsEveryLinkWhenAskedAndRefusesBadArguments)
{
    Running running ({ "--claim-all-as", "tester" });
    ASSERT_TRUE (running.serving);
    const auto port = running.port;
    const auto link = result (post (port, "/functions/pluginLinkStart", R"({"data":{}})"));
    const auto status = result (post (port, "/functions/pluginLinkStatus",
                                      ("{\"data\":{\"linkId\":\"" + link["linkId"].toString() + "\",\"pollSecret\":\""
                                       + link["pollSecret"].toString() + "\"}}").toStdString()));
    EXPECT_EQ (status["status"].toString(), "claimed");

    EXPECT_EQ (exitCodeOf ({ program.getFullPathName(), "--port", juce::String (port) }), 1);
    EXPECT_EQ (exitCodeOf ({ program.getFullPathName(), "--bogus" }), 2);
    EXPECT_EQ (exitCodeOf ({ program.getFullPathName(), "--port", "70000" }), 2);
}
