#include "support/FakeOpener.h"
#include "support/Isolation.h"
#include "support/Snapshot.h"
#include "ui/Theme.h"
#include "ui/UpdateRequiredView.h"
#include "ui/VelmoraLookAndFeel.h"

#include "VelmoraBuildConfig.h"

namespace
{
class UpdateRequiredViewTest : public IsolatedTest
{
protected:
    juce::SharedResourcePointer<VelmoraLookAndFeel> look;
    UpdateRequiredView view;
};
} // namespace

TEST_F (UpdateRequiredViewTest, ACentredColumnAtAnySize)
{
    using R = juce::Rectangle<int>;
    struct Row { int w, h; R icon, title, message, button, versions; };
    const Row rows[] = {
        { 760, 600, { 344, 172, 72, 72 }, { 170, 260, 420, 30 }, { 170, 298, 420, 40 }, { 270, 358, 220, 40 }, { 170, 410, 420, 18 } },
        { 400, 500, { 164, 122, 72, 72 }, { 24, 210, 352, 30 }, { 24, 248, 352, 40 }, { 90, 308, 220, 40 }, { 24, 360, 352, 18 } },
        { 1600, 1100, { 764, 422, 72, 72 }, { 590, 510, 420, 30 }, { 590, 548, 420, 40 }, { 690, 608, 220, 40 }, { 590, 660, 420, 18 } },
    };

    for (auto& row : rows)
    {
        view.setSize (row.w, row.h);
        SCOPED_TRACE (row.w);
        EXPECT_EQ (view.icon.getBounds(), row.icon);
        EXPECT_EQ (view.titleLabel.getBounds(), row.title);
        EXPECT_EQ (view.messageLabel.getBounds(), row.message);
        EXPECT_EQ (view.downloadButton.getBounds(), row.button);
        EXPECT_EQ (view.versionsLabel.getBounds(), row.versions);
    }

    view.versionsLabel.setText (juce::String::fromUTF8 ("Installed: 1.0.0  \xc2\xb7  New: 2.1.0"), juce::dontSendNotification);
    view.setSize (760, 600);
    auto image = Snapshot::render (view, "ui/update-required");
    EXPECT_EQ (image.getPixelAt (5, 5), Theme::Colours::background);
    EXPECT_EQ (image.getPixelAt (278, 378), Theme::Colours::accent) << "the download button";
    view.setSize (400, 500);
    Snapshot::render (view, "ui/update-required-400x500");


    EXPECT_EQ (view.titleLabel.getText(), "Update Velmora Bounce");
    EXPECT_EQ (view.downloadButton.getButtonText(), "Download the update");
    // Clicks land on the notice (or its button), never pass through it.
    view.setVisible (true);
    EXPECT_EQ (view.getComponentAt (5, 5), &view);
    EXPECT_EQ (view.getComponentAt (90 + 110, 308 + 20), &view.downloadButton);
    EXPECT_EQ (view.getComponentAt (200, 225), &view) << "its title lets the click fall on the notice itself";
}

TEST_F (UpdateRequiredViewTest, TheButtonOpensTheDownloadOrTheMakersSite)
{
    FakeOpener opener (root);
    opener.add ("xdg-open");

    view.downloadButton.triggerClick();
    auto run = opener.nextRun();
    ASSERT_EQ (run.size(), 2u);
    EXPECT_EQ (run[1], VELMORA_WEBSITE_URL);

    view.downloadUrl = "https://velmora.example/download/2.1.0";
    view.downloadButton.triggerClick();
    run = opener.nextRun();
    ASSERT_EQ (run.size(), 2u);
    EXPECT_EQ (run[1], "https://velmora.example/download/2.1.0");
}
