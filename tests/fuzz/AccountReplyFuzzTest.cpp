/*
 * Drives the account screens and the QR code view with mutated input. In the first test each round
 * injects a mutant as a target's reply, triggers the screen that asks for it, pumps messages until
 * the screen has settled, and draws it. The screens live across all rounds, so state left by one
 * bad reply meets the next. The second test passes mutated link texts straight to QrCodeView and
 * counts how many it encodes.
 */
#include "account/AccountFixture.h"
#include "support/Mutator.h"
#include "ui/LoginView.h"
#include "ui/NewProjectView.h"
#include "ui/ProjectPickerView.h"
#include "ui/TrackPickerView.h"

// The replies the account screens read (sign-in code and status, project list, track list, created
// project), mutated, come back through the stand-in and the real HTTP layer to the screens, which
// then draw what they took from them. Nothing may crash, hang or read out of bounds; this suite
// also runs under Address- and UndefinedBehaviorSanitizer (build/asan).
namespace
{
constexpr int rounds = 120;

// A usual code, and one whose expiry no integer holds.
const char* const startSeeds[] = {
    R"({"result": {"linkId": "L1", "pollSecret": "S1", "url": "https://velmora.example/link/AB12CD34",
        "webUrl": "https://velmora.example/link/AB12CD34", "expiresAt": 4102444800000}})",
    R"({"result": {"linkId": "L2", "pollSecret": "S2", "url": "http://127.0.0.1:47615/link/QQ",
        "webUrl": "http://127.0.0.1:47615/link/QQ", "expiresAt": 4.1e300}})",
};
// The name holds an accented letter and a surrogate pair as JSON escapes, so a mutation can split
// the pair and leave half a character.
const char* const statusSeed =
    R"({"result": {"status": "claimed", "userName": "Ad\u00e9la \ud83c\udfb5", "profilePicture": "https://p.example/a.png"}})";
const char* const projectsSeed =
    R"({"result": {"projects": [{"artistId": "a1", "artistName": "Stella", "projectId": "p1", "projectName": "Supernova",
        "cover": "https://127.0.0.1:1/c.png", "role": "Creative"}, {"artistId": "a2", "artistName": "", "projectId": "p2",
        "projectName": "M", "cover": "", "role": "Owner"}], "artists": [{"artistId": "a1", "artistName": "Stella", "picture": ""}]}})";
// 2147483647 is the largest 32-bit signed value, so adding one to this count would overflow an
// int. The second track has an empty id.
const char* const tracksSeed =
    R"({"result": {"project": {"projectName": "Supernova", "artistName": "Stella", "projectId": "p1", "artistId": "a1",
        "cover": ""}, "role": "Owner", "tracks": [{"title": "Song", "versionCount": 2147483647, "trackId": "t1"},
        {"title": "B", "versionCount": 0, "trackId": ""}]}})";
// In a raw string literal the zero escape stays six characters of JSON text, so the seed itself
// isn't cut short at a zero byte.
const char* const createdSeed =
    R"({"result": {"artistId": "a1", "artistName": "Stella", "projectId": "p9", "projectName": "New \u0000 one"}})";

class AccountReplyFuzzTest : public AccountTest
{
protected:
    // Injects the next mutant of the seed as the target's reply.
    void injectMutant (Mutator& mutator, const juce::String& target, const char* seed)
    {
        const auto mutant = mutator.mutate (seed);
        // Sent with status 200, so the damage lies in the body alone and not in the status.
        cloud.inject (target, FakeCloud::Fault::rawReply (200, juce::String::fromUTF8 (mutant.data(), (int) mutant.size())));
    }

    static void draw (juce::Component& view) { Snapshot::capture (view); }
};
} // namespace

TEST_F (AccountReplyFuzzTest, MutatedRepliesLeaveTheScreensStanding)
{
    LoginView login (pool);
    // Both hooks are replaced, so a mutated picture or link address starts no download and opens
    // no browser.
    login.fetchPicture = [] (const juce::String&) { return juce::Image(); };
    login.openUrl = [] (const std::string&) { return true; };
    ProjectPickerView projects (client);
    TrackPickerView tracks (client);
    NewProjectView form (client);

    for (auto* view : std::initializer_list<juce::Component*> { &login, &projects, &tracks, &form })
        view->setSize (712, 460);

    // One mutator serves all targets in turn, so an inject added or removed shifts the mutants
    // that follow it.
    Mutator mutator (0xacc0 + 1);
    const std::vector<Model::ArtistSummary> artists { { "a1", "Stella", "" } };
    form.start (artists);

    for (int i = 0; i < rounds; ++i)
    {
        SCOPED_TRACE (i);

        injectMutant (mutator, "pluginLinkStart", startSeeds[i % 2]);
        login.requestNewLink();
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return login.getStep() != LoginView::Step::gettingCode; }, 20000));
        login.browserButton.onClick();
        draw (login);

        // A code to poll for, then a mutated status.
        if (login.getStep() != LoginView::Step::showingCode)
        {
            // No mutant is injected for this request, so the fake answers by itself and a code can
            // appear even when the mutated reply gave none.
            login.requestNewLink();
            ASSERT_TRUE (TestSupport::pumpUntil ([&] { return login.getStep() != LoginView::Step::gettingCode; }, 20000));
        }
        if (login.getStep() == LoginView::Step::showingCode)
        {
            injectMutant (mutator, "pluginLinkStatus", statusSeed);
            // Calls the timer by hand to start a poll instead of waiting for it. The second tick
            // comes only if the first left the view idle.
            for (int t = 0; t < 2 && ! login.isBusy(); ++t)
                login.timerCallback();
            ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! login.isBusy(); }, 20000));
            draw (login);
        }

        injectMutant (mutator, "pluginListProjects", projectsSeed);
        projects.load();
        // Loading counts as finished when the text has changed or the label is hidden, since
        // either can be how it ends.
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return projects.status.getText() != "Loading your projects..."
                                                          || ! projects.status.isVisible(); }, 20000));
        // A mutated list may yield fewer than two tiles, so tile 1 is clicked only when it exists.
        if (projects.grid->tileCount() > 1)
            projects.grid->mouseUp (mouseAt (*projects.grid, projects.grid->tileBounds (1).getCentre()));
        draw (projects);

        injectMutant (mutator, "pluginListTracks", tracksSeed);
        // The role alternates, so even rounds show the tracks to an Owner and odd ones to a
        // Creative.
        tracks.load ({ "a1", "Stella", "p1", "Supernova", "", i % 2 == 0 ? "Owner" : "Creative" }, {});
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return tracks.status.getText() != TrackPickerView::loadingText
                                                          || ! tracks.status.isVisible(); }, 20000));
        draw (tracks);

        injectMutant (mutator, "pluginCreateProject", createdSeed);
        form.nameEditor.setText ("Album");
        form.create();
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! form.isBusy(); }, 20000));
        draw (form);
    }

    drain();
}

TEST (QrCodeFuzzTest, AnyTextEncodesOrIsRefusedCleanly)
{
    QrCodeView qr;
    qr.setSize (216, 216);
    Mutator mutator (0x9c0de);
    std::string input = "http://127.0.0.1:47615/link/AB12CD34";
    int encoded = 0;

    for (int i = 0; i < 600; ++i)
    {
        // Every third input starts again from the plain link, and the two after it mutate the
        // previous mutant, so damage builds up over three steps at most.
        input = mutator.mutate (i % 3 == 0 ? std::string ("http://127.0.0.1:47615/link/AB12CD34") : input);
        // The cut at 2600 bytes can fall inside a multi-byte character.
        if (input.size() > 2600)
            input.resize (2600);

        if (qr.setText (juce::String::fromUTF8 (input.data(), (int) input.size())))
            ++encoded;

        if (i % 50 == 0)
            Snapshot::capture (qr);
    }

    // More than half of the 600 texts must encode, or a view that refuses everything would pass
    // too.
    EXPECT_GT (encoded, 300);
}
