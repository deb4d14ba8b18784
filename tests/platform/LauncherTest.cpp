#include "platform/Launcher.h"
#include "support/FakeOpener.h"
#include "support/Isolation.h"

namespace
{
class LauncherTest : public IsolatedTest
{
protected:
    void SetUp() override
    {
        IsolatedTest::SetUp();
        opener = std::make_unique<FakeOpener> (root);
    }

    void TearDown() override
    {
        opener.reset();
        IsolatedTest::TearDown();
    }

    std::unique_ptr<FakeOpener> opener;
};
} // namespace

TEST_F (LauncherTest, OnlyWellFormedHttpsAddressesPass)
{
    struct Row { const char* url; bool openable; };
    const Row rows[] = {
        { "https://velmora.example/download/1.2.0", true },
        { "https://velmora.example", true },
        { "HTTPS://Velmora.Example:8443/a/b?x=1&y=two#part", true },
        { "https://velmora.example/a%20b/~me_1-2.dmg", true },
        { "https://cdn.example/file.pkg?X-Sig=ab%2Fc%3D&Expires=1700000000", true },
        { "http://127.0.0.1:47615/link/abc", true },
        { "http://localhost/x", true },
        { "http://[::1]:8080/x", true },
        { "http://velmora.example/", false },
        { "ftp://velmora.example/file", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "velmora.example/download", false },
        { "https://", false },
        { "https:///path", false },
        { "https://user:secret@velmora.example/", false },
        { "https://user@velmora.example/", false },
        { "https://velmora.example:99999/", false },
        { "https://velmora.example:/", false },
        { "https://-bad.example/", false },
        { "https://velmora..example/", false },
        { "https://velmora.example/a b", false },
        { "https://velmora.example/\"quoted\"", false },
        { "https://velmora.example/'single'", false },
        { "https://velmora.example/$(touch pwned)", false },
        { "https://velmora.example/`touch pwned`", false },
        { "https://velmora.example/a\\b", false },
        { "https://velmora.example/a\nb", false },
        { "https://velmora.example/a\rb", false },
        { "https://velmora.example/a\tb", false },
        { "https://velmora.example/a|b", false },
        { "https://velmora.example/a<b>", false },
        { "https://velmora.example/%zz", false },
        { "https://velmora.example/%4", false },
        { "https://velm\xc3\xb6ra.example/", false },
        { "https://velmora.example/\xc3\xa9", false },
        { " https://velmora.example/", false },
        { "-https://velmora.example/", false },
        { "", false },
    };

    for (auto& row : rows)
        EXPECT_EQ (Launcher::isOpenableUrl (row.url), row.openable) << row.url;

    EXPECT_FALSE (Launcher::isOpenableUrl (std::string ("https://velmora.example/a\0b", 27)));
    EXPECT_TRUE (Launcher::isOpenableUrl ("https://velmora.example/" + std::string (8000, 'a')));
    EXPECT_FALSE (Launcher::isOpenableUrl ("https://velmora.example/" + std::string (8200, 'a')));
}

TEST_F (LauncherTest, AnAcceptedAddressReachesTheOpenerAsOneArgument)
{
    auto xdgOpen = opener->add ("xdg-open");
    const std::string urls[] = {
        "https://velmora.example/download?version=1.2.0&os=linux#notes",
        "https://cdn.example/x;y=1,2!*+@:",
        "http://127.0.0.1:47615/link?code=ABC",
    };

    for (auto& url : urls)
    {
        ASSERT_TRUE (Launcher::openUrl (url)) << url;
        auto arguments = opener->nextRun();
        ASSERT_EQ (arguments.size(), 2u) << url;
        EXPECT_EQ (arguments[0], xdgOpen.getFullPathName().toStdString());
        EXPECT_EQ (arguments[1], url);
    }

    for (auto* url : { "https://velmora.example/$(touch pwned)", "https://x.example/a b", "http://velmora.example/" })
        EXPECT_FALSE (Launcher::openUrl (url)) << url;

    TestSupport::pump (100);
    EXPECT_FALSE (opener->hasRun()) << "a refused address starts nothing";
}

TEST_F (LauncherTest, ExistingFoldersPassWhateverTheirNamesHold)
{
    opener->add ("xdg-open");
    const char* names[] = {
        "Stems saved",
        "$(touch pwned)",
        "`touch pwned`",
        "quote \" and ' and \\",
        "semi;colon & amp | pipe > out",
        "line\nbreak",
        "-starts with a dash",
        "\xc3\xa9t\xc3\xa9 \xe2\x80\x94 dash",
    };

    for (auto* name : names)
    {
        auto folder = root.getChildFile ("folders").getChildFile (juce::String::fromUTF8 (name));
        ASSERT_TRUE (folder.createDirectory()) << name;
        const auto path = folder.getFullPathName().toStdString();

        ASSERT_TRUE (Launcher::revealFolder (path)) << name;
        auto arguments = opener->nextRun();
        ASSERT_EQ (arguments.size(), 2u) << name;
        EXPECT_EQ (arguments[1], path);
    }

    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
    EXPECT_FALSE (root.getChildFile ("folders").getChildFile ("pwned").exists());

    auto file = root.getChildFile ("a file.txt");
    file.replaceWithText ("x");
    const std::string refused[] = {
        root.getChildFile ("missing").getFullPathName().toStdString(),
        file.getFullPathName().toStdString(),
        "relative/folder",
        ".",
        "",
        "https://velmora.example/",
    };

    for (auto& path : refused)
        EXPECT_FALSE (Launcher::revealFolder (path)) << path;

    TestSupport::pump (100);
    EXPECT_FALSE (opener->hasRun());
}

TEST_F (LauncherTest, GioOpensWhenXdgOpenIsMissingAndNothingStartsWithoutEither)
{
    EXPECT_TRUE (Launcher::commandFor ("https://velmora.example/").empty());
    EXPECT_FALSE (Launcher::openUrl ("https://velmora.example/"));

    auto gio = opener->add ("gio");
    ASSERT_TRUE (Launcher::openUrl ("https://velmora.example/a"));
    auto arguments = opener->nextRun();
    ASSERT_EQ (arguments.size(), 3u);
    EXPECT_EQ (arguments[0], gio.getFullPathName().toStdString());
    EXPECT_EQ (arguments[1], "open");
    EXPECT_EQ (arguments[2], "https://velmora.example/a");

    // xdg-open wins when both are there; a relative PATH entry is never searched.
    auto xdg = opener->add ("xdg-open");
    EXPECT_EQ (Launcher::commandFor ("x").front(), xdg.getFullPathName().toStdString());
    opener->setPath ("bin");
    EXPECT_TRUE (Launcher::commandFor ("x").empty());
}

TEST_F (LauncherTest, AnOpenerThatCannotStartIsReported)
{
    // Executable for access(), but no interpreter to run it: the exec fails.
    auto broken = opener->bin.getChildFile ("xdg-open");
    broken.replaceWithText ("#!/nonexistent/interpreter\n", false, false, "\n");
    broken.setExecutePermission (true);

    EXPECT_FALSE (Launcher::openUrl ("https://velmora.example/"));
}
