#include "support/Snapshot.h"
#include "ui/StorageFooter.h"
#include "ui/Theme.h"
#include "ui/VelmoraLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
class StorageFooterTest : public ::testing::Test
{
protected:
    void SetUp() override { footer.setSize (760, 52); }

    void releaseAt (juce::Point<float> p)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        footer.mouseUp (juce::MouseEvent (source, p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &footer, &footer, now, p, now, 1, false));
    }

    juce::SharedResourcePointer<VelmoraLookAndFeel> look;
    StorageFooter footer;
};

const juce::String dot = juce::String::fromUTF8 ("  \xc2\xb7  ");
} // namespace

TEST (FormatBytes, DecimalUnitsWithOneDecimalAtMost)
{
    const std::pair<long long, const char*> rows[] = {
        { 0, "0 bytes" },          { 999, "999 bytes" },      { 1000, "1 KB" },          { 1500, "1.5 KB" },
        { 999999, "1000 KB" },     { 1000000, "1 MB" },       { 2345678901, "2.3 GB" },  { 8500000000, "8.5 GB" },
        { 1000000000000, "1 TB" }, { 2500000000000000, "2500 TB" },
    };

    for (auto& [bytes, text] : rows)
        EXPECT_EQ (formatBytes (bytes), text) << bytes;
}

TEST_F (StorageFooterTest, UsageTextBarAndBadgeFollowTheAccount)
{
    using namespace Theme::Colours;
    struct Row
    {
        Model::Account account;
        const char* text;
        juce::Colour textColour;
        double progress;
        juce::Colour barColour;
        const char* badge;
        bool upgrade;
    };

    const Row rows[] = {
        { {}, "Loading storage...", textSecondary, 0.0, accent, "", false },
        { { "Ada", "free", 1500000000, 5000000000 }, "1.5 GB / 5 GB", textSecondary, 0.3, accent, "Upgrade", true },
        { { "Ada", "pro", 8500000000, 10000000000 }, "8.5 GB / 10 GB  \xc2\xb7  Storage 85% full", warning, 0.85, warning, "Pro", false },
        { { "Ada", "pro", 9600000000, 10000000000 }, "9.6 GB / 10 GB  \xc2\xb7  Storage 96% full", destructive, 0.96, destructive, "Pro", false },
        { { "Ada", "pro", 12000000000, 10000000000 }, "12 GB / 10 GB  \xc2\xb7  Storage 120% full", destructive, 1.0, destructive, "Pro", false },
        { { "Ada", "team", 5, 0 }, "5 bytes / 0 bytes  \xc2\xb7  Storage 500% full", destructive, 1.0, destructive, "Team", false },
        { { "Ada", "studio", 7000000000, 0, true }, "7 GB / Unlimited", textSecondary, 0.0, accent, "Studio", false },
        { { "Ada", juce::CharPointer_UTF8 ("\xc3\xa9lite"), 0, 1000 }, "0 bytes / 1 KB", textSecondary, 0.0, accent, "\xc3\x89lite", false },
    };

    for (auto& row : rows)
    {
        footer.setAccount (row.account);
        SCOPED_TRACE (row.text);
        EXPECT_EQ (footer.usageLabel.getText(), juce::String::fromUTF8 (row.text));
        EXPECT_EQ (footer.usageLabel.findColour (juce::Label::textColourId), row.textColour);
        EXPECT_NEAR (footer.bar.progress, row.progress, 1e-9);
        if (row.progress > 0)
        {
            EXPECT_EQ (footer.bar.barColour, row.barColour);
        }
        EXPECT_EQ (footer.badgeText, juce::String::fromUTF8 (row.badge));
        EXPECT_EQ (footer.upgrade, row.upgrade);
        EXPECT_EQ (footer.getMouseCursor(),
                   juce::MouseCursor (row.upgrade ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor));
    }

    EXPECT_EQ (dot.length(), 5);
}

TEST_F (StorageFooterTest, LayoutReservesTheBadgeAndCentresTheBlock)
{
    using R = juce::Rectangle<int>;
    footer.setAccount ({});
    EXPECT_EQ (footer.badgeArea, juce::Rectangle<float> (736 - 24, 12, 24, 28)) << "an empty badge keeps its padding";
    EXPECT_EQ (footer.bar.getBounds(), R (24, 14, 712 - 24 - 12, 6));
    EXPECT_EQ (footer.usageLabel.getBounds(), R (24, 24, 712 - 24 - 12, 14));

    footer.setAccount ({ "Ada", "free", 1, 5000000000 });
    const int bw = (int) std::ceil (juce::Font (Theme::font (Theme::Text::caption)).getStringWidthFloat ("Upgrade")) + 24;
    EXPECT_EQ (footer.badgeArea, juce::Rectangle<float> ((float) (736 - bw), 12, (float) bw, 28));
    EXPECT_EQ (footer.bar.getWidth(), 712 - bw - 12);

    // A footer narrower than its badge centres the badge on what is left.
    footer.setSize (60, 52);
    EXPECT_EQ (footer.bar.getWidth(), 0);
    EXPECT_FLOAT_EQ (footer.badgeArea.getCentreX(), 24.0f + 6.0f);
}

TEST_F (StorageFooterTest, TheUpgradeBadgeReportsItsClickAndNothingElseDoes)
{
    int upgrades = 0;
    footer.setAccount ({ "Ada", "free", 1, 5000000000 });
    releaseAt (footer.badgeArea.getCentre());
    EXPECT_EQ (upgrades, 0) << "nothing installed: nothing happens";

    footer.onUpgrade = [&upgrades] { ++upgrades; };
    releaseAt (footer.badgeArea.getCentre());
    releaseAt ({ 100, 26 });
    EXPECT_EQ (upgrades, 1);

    footer.setAccount ({ "Ada", "pro", 1, 5000000000 });
    releaseAt (footer.badgeArea.getCentre());
    EXPECT_EQ (upgrades, 1) << "only the free plan's badge offers an upgrade";
}

TEST_F (StorageFooterTest, Snapshots)
{
    const std::pair<Model::Account, const char*> rows[] = {
        { {}, "loading" },
        { { "Ada", "free", 1500000000, 5000000000 }, "free" },
        { { "Ada", "pro", 8500000000, 10000000000 }, "warning" },
        { { "Ada", "pro", 12000000000, 10000000000 }, "full" },
        { { "Ada", "studio", 7000000000, 0, true }, "unlimited" },
        { { "Ada", "pro", 1, 10000000000 }, "tiny" },
    };

    for (auto& [account, name] : rows)
    {
        footer.setAccount (account);
        auto image = Snapshot::render (footer, juce::String ("ui/footer-") + name);
        EXPECT_EQ (image.getPixelAt (300, 0), Theme::Colours::separator) << "the hairline";
        EXPECT_EQ (image.getPixelAt (300, 45), Theme::Colours::surfaceSecondary);
    }

    // A tiny share still shows as a dot as wide as the bar is high.
    auto image = Snapshot::capture (footer);
    EXPECT_TRUE (Snapshot::near (image.getPixelAt (27, 17), Theme::Colours::accent, 30));
    EXPECT_TRUE (Snapshot::near (image.getPixelAt (40, 17), Theme::Colours::fill, 3));
}
