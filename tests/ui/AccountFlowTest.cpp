/*
 * Opens real editor windows on a processor that talks to the local fake service, and checks how
 * account data, track lists and the update check reach the header, footer, track card, controller
 * and saved link. Each test prepares the service and the processor first, because opening the
 * window is what sends the calls. Replies arrive while waitFor or pump runs the message loop, so
 * checks placed directly after open() see the state before an answer. The tests that loop over
 * cases rebuild the fixture by hand between rounds.
 */
#include "ui/EditorFixture.h"

namespace
{
class AccountFlowTest : public EditorTest
{
};
} // namespace

TEST_F (AccountFlowTest, TheAccountFillsTheFooterAndTheControllersQuota)
{
    signInProcessor();
    auto& e = open();
    EXPECT_EQ (e.footer.usageLabel.getText(), "Loading storage...");
    // The label counts in decimal units: 2000000000 bytes is 2 GB and 10000000000 is 10 GB.
    ASSERT_TRUE (waitFor ([&] { return e.footer.usageLabel.getText() == "2 GB / 10 GB"; }));
    EXPECT_EQ (e.footer.badgeText, "Pro");
    EXPECT_EQ (e.header.nameLabel.getText(), "Ada Lovelace");
    EXPECT_EQ (e.header.initials, "AL");

    // The controller keeps raw byte counts, so these are compared exactly, without the footer's
    // rounding to GB.
    const auto& quota = processor->controller.quota;
    EXPECT_TRUE (quota.known);
    EXPECT_FALSE (quota.unlimited);
    EXPECT_EQ (quota.bytesUsed, 2000000000);
    EXPECT_EQ (quota.storageLimit, 10000000000);
}

TEST_F (AccountFlowTest, ARefusedAccountCallKeepsTheFooterLoading)
{
    // Injected before open(), which sends the call; FakeCloud::always keeps the fault in place, so
    // a repeated call would be refused too.
    cloud->inject ("pluginAccount", FakeCloud::Fault::reply (503, "busy"), FakeCloud::always);
    signInProcessor();
    auto& e = open();
    ASSERT_TRUE (waitFor ([&] { return cloud->requestsTo ("pluginAccount").size() == 1; }));
    // The count above only proves that the request arrived. This gives the refusal time to be
    // handled before checking that nothing changed.
    TestSupport::pump (300);
    EXPECT_EQ (e.footer.usageLabel.getText(), "Loading storage...");
    EXPECT_FALSE (processor->controller.quota.known);
}

TEST_F (AccountFlowTest, TheRefreshBringsTheServicesNamesAndRoleToTheLinkAndTheTarget)
{
    signInProcessor();
    // A saved link with names the service has changed since.
    processor->setLinkedTrack ({ "a1", "p2", "t3", "Old Artist", "Old Project", "Old Title", "" });
    auto& e = open();

    EXPECT_EQ (e.trackCard.versionLine.getText(), "Checking versions...");
    // Zero stands for a version not known yet; the number comes with the track list.
    EXPECT_EQ (processor->controller.getTarget().nextVersion, 0);
    EXPECT_FALSE (processor->controller.getTarget().forApproval) << "no role until the service answers";
    EXPECT_TRUE (e.trackCard.canCreate);

    // The fixture gives t3 one version, so the next one is v2.
    ASSERT_TRUE (waitFor ([&] { return e.trackCard.versionLine.getText() == "Next bounce: v2"; }));
    auto link = processor->getLinkedTrack();
    EXPECT_EQ (link.projectName, "Second");
    EXPECT_EQ (link.artistName, "The Artist");
    EXPECT_EQ (link.trackTitle, "Demo");
    EXPECT_EQ (e.trackCard.titleLabel.getText(), "Demo");
    EXPECT_EQ (e.trackCard.projectLine.getText(), "Second - The Artist");

    // Creative: versions go for approval and no new tracks are offered.
    EXPECT_TRUE (processor->controller.getTarget().forApproval);
    // The role has to reach three places: the controller's target, its separate atomic flag and
    // the bounce panel.
    EXPECT_TRUE (processor->controller.forApproval.load());
    EXPECT_TRUE (e.bouncePanel.forApproval);
    EXPECT_FALSE (e.trackCard.canCreate);
    EXPECT_EQ (processor->controller.getTarget().trackTitle, "Demo");
}

TEST_F (AccountFlowTest, ALinkTheServiceNoLongerShowsIsRemovedUnlessAnUploadRuns)
{
    for (bool uploading : { false, true })
    {
        SCOPED_TRACE (uploading ? "uploading" : "idle");
        // GoogleTest runs SetUp once per test, not per round. Without a rebuild the second round
        // would inherit the first one's request count, and the wait for exactly one list call
        // would not hold.
        TearDown();
        SetUp();
        signInProcessor();
        // The fixture adds no t404 to p1, so the list comes back without the linked track.
        processor->setLinkedTrack ({ "a1", "p1", "t404", "The Artist", "First", "Gone", "" });

        // The upload starts before the window opens, so it is under way when the list arrives. Its
        // first call is held for 1500 ms, well beyond the 300 ms pumped below.
        if (uploading)
            startUpload ("t404", "Gone");

        auto& e = open();
        ASSERT_TRUE (waitFor ([&] { return cloud->requestsTo ("pluginListTracks").size() == 1; }));

        if (uploading)
        {
            TestSupport::pump (300);
            EXPECT_EQ (e.getScreen(), Screen::currentTrack);
            EXPECT_EQ (processor->getLinkedTrack().trackId, "t404");
        }
        else
        {
            ASSERT_TRUE (waitFor ([&] { return e.getScreen() == Screen::projects; }));
            EXPECT_TRUE (processor->getLinkedTrack().artistId.isEmpty());
            // Losing the link sends the window to the project list, which loads once.
            EXPECT_EQ (e.projectPicker.getLoadCount(), 1);
        }
    }
}

TEST_F (AccountFlowTest, UpdateNoticesFollowTheUpdateCheckAndItsCache)
{
    // The first three fields go into the service's answer, the rest is what the window should
    // show. The button's text is checked even where the button is hidden; versions is compared
    // only where required is true.
    struct Row { const char* latest; const char* minimum; const char* url; bool button; const char* text; bool required; const char* versions; };
    // The installed version is 1.0.0. Latest 1.0.0 offers nothing; 1.2.0 with minimum 1.0.0 shows
    // just the button; minimum 2.0.0 brings up the required notice as well. Without an address the
    // button stays hidden, but the notice still appears.
    const Row rows[] = {
        { "1.0.0", "1.0.0", "https://velmora.example/d", false, "Update available", false, "" },
        { "1.2.0", "1.0.0", "https://velmora.example/d", true, "Update available (1.2.0)", false, "" },
        { "2.1.0", "2.0.0", "https://velmora.example/d", true, "Update available (2.1.0)", true, "Installed: 1.0.0  \xc2\xb7  New: 2.1.0" },
        { "2.1.0", "2.0.0", "", false, "Update available (2.1.0)", true, "Installed: 1.0.0  \xc2\xb7  New: 2.1.0" },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.latest) + " / " + row.minimum + " / " + row.url);
        TearDown();
        SetUp();
        cloud->setUpdateInfo ({ row.latest, row.url, "", row.minimum });
        auto& e = open();
        ASSERT_TRUE (waitFor ([&] { return processor->updateCheck.info.status != 0; }));
        TestSupport::pump (20);

        EXPECT_EQ (e.header.updateButton.isVisible(), row.button);
        EXPECT_EQ (e.header.updateButton.getButtonText(), row.text);
        EXPECT_EQ (e.updateRequired.isVisible(), row.required);
        if (row.required)
        {
            // The middle dot is written as its UTF-8 bytes, which juce::String's plain const char*
            // constructor does not decode.
            EXPECT_EQ (e.updateRequired.versionsLabel.getText(), juce::String::fromUTF8 (row.versions));
            EXPECT_EQ (e.updateRequired.downloadUrl, row.url);
        }

        // A second window within the hour shows the same at once, without asking again.
        close();
        // The count is taken before the second window opens, so any further request would show as
        // a difference.
        const auto asked = cloud->requestsTo ("pluginUpdateInfo").size();
        auto& again = open();
        EXPECT_EQ (again.header.updateButton.isVisible(), row.button);
        EXPECT_EQ (again.updateRequired.isVisible(), row.required);
        TestSupport::pump (100);
        EXPECT_EQ (cloud->requestsTo ("pluginUpdateInfo").size(), asked);
    }

    // With an empty latest version the label ends after the installed one.
    UpdateCheck::Info info;
    // This uses the second window of the last row, which is still open, and hands it the result
    // directly without asking the service.
    info.status = UpdateCheck::updateRequired;
    editor->applyUpdateInfo (info);
    EXPECT_EQ (editor->updateRequired.versionsLabel.getText(), "Installed: 1.0.0");
    EXPECT_EQ (editor->header.updateButton.getButtonText(), "Update available");
    // The trailing space is where the empty version would follow.
    EXPECT_EQ (editor->header.updateButton.getTooltip(), "Download Velmora Bounce ");
    info.status = UpdateCheck::upToDate;
    editor->applyUpdateInfo (info);
    EXPECT_FALSE (editor->updateRequired.isVisible());
    EXPECT_FALSE (editor->header.updateButton.isVisible());
}

TEST_F (AccountFlowTest, EdgeCaseSnapshots)
{
    // This entry takes over from the fixture's u1: 4900000000 of 5000000000 bytes is the 98%
    // waited for below, and the name is empty.
    cloud->addUser (FakeCloud::User ("u1", "", "", "free", 4900000000, 5000000000));
    cloud->addProject ({ "a1", "p3", "An extraordinarily long project name that cannot possibly fit in the card", "",
                        { { "u1", "Owner" } } });
    // With 41 versions the next bounce is v42.
    cloud->addTrack ("p3", "t9", "A track title so long that it runs far past the width of the card's text column", 41);
    signInProcessor();
    // Cleared after signInProcessor(), which fills in a name.
    processor->session.userName = "";
    processor->setLinkedTrack ({ "a1", "p3", "t9", "", "", "", "" });

    auto& e = open();
    // The track list and the account are separate calls that may finish in either order, so both
    // must be in before a picture is taken.
    ASSERT_TRUE (waitFor ([&] { return e.trackCard.versionLine.getText() == "Next bounce: v42"
                                    && e.footer.usageLabel.getText().contains ("98%"); }));

    for (auto [w, h] : { std::pair (760, 600), std::pair (720, 480), std::pair (1600, 1100) })
    {
        e.setSize (w, h);
        Snapshot::render (e, "ui/edge-long-names-" + juce::String (w) + "x" + juce::String (h));
    }

    // The loop ended at 1600 by 1100, so the size is set back before rendering at double scale.
    e.setSize (760, 600);
    Snapshot::render (e, "ui/edge-long-names-760x600@2x", 2.0f);
}
