/*
 * Tests the header bar on its own, without an editor or the service. The fixture gives it a fixed
 * size and replaces presentMenu, so that menus are collected instead of shown. The tests set its
 * fields, call its handlers directly and then read the resulting bounds, text or pixels. Changing
 * the update button does not lay the header out again, so resized() is called by hand afterwards.
 */
#include "support/FakeOpener.h"
#include "support/Isolation.h"
#include "support/Snapshot.h"
#include "ui/HeaderBar.h"
#include "ui/Theme.h"
#include "ui/VelmoraLookAndFeel.h"

namespace
{
class HeaderBarTest : public IsolatedTest
{
protected:
    void SetUp() override
    {
        IsolatedTest::SetUp();
        // The coordinates in the layout and mouse tests rest on this size.
        header.setSize (712, 36);
        // A menu really shown would need a user to answer it. Kept here, its items can be read and
        // run later; the rectangle it would be placed at is ignored.
        header.presentMenu = [this] (juce::PopupMenu menu, juce::Rectangle<int>) { menus.push_back (std::move (menu)); };
    }

    // A mouse release at a point of the header.
    void releaseAt (float x, float y)
    {
        // Calls mouseUp directly, past JUCE's own hit testing, so the header must decide from the
        // position alone. Press and release share one point, which makes it a single click without
        // a drag.
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> p (x, y);
        const auto now = juce::Time::getCurrentTime();
        header.mouseUp (juce::MouseEvent (source, p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &header, &header, now, p, now, 1, false));
    }

    // Declared before the header so that the look and feel is created first and destroyed last.
    juce::SharedResourcePointer<VelmoraLookAndFeel> look;
    HeaderBar header;
    std::vector<juce::PopupMenu> menus;
};
} // namespace

TEST_F (HeaderBarTest, InitialsAreTheCapitalsOfTheFirstTwoWords)
{
    // Leading or doubled spaces do not count as empty words, and a third word is ignored: "Ada
    // King Lovelace" gives "AK". In the last row the first letter takes two bytes in UTF-8, so
    // cutting by bytes would break it.
    const std::pair<const char*, const char*> rows[] = {
        { "Ada Lovelace", "AL" },   { "ada lovelace", "AL" }, { "  ada lovelace", "AL" }, { "Ada", "A" },
        { "a", "A" },               { "", "" },               { "Ada King Lovelace", "AK" }, { "Ada  Lovelace", "AL" },
        { "\xc3\xa9mile zola", "\xc3\x89Z" },   // a whole code point, upper-cased
    };

    for (auto& [name, initials] : rows)
    {
        Model::Account account;
        account.userName = juce::String::fromUTF8 (name);
        header.setAccount (account);
        EXPECT_EQ (header.initials, juce::String::fromUTF8 (initials)) << name;
        EXPECT_EQ (header.nameLabel.getText(), juce::String::fromUTF8 (name));
    }
}

TEST_F (HeaderBarTest, LayoutFromBothEndsAndTheUpdateButtonBetweenTitleAndName)
{
    using R = juce::Rectangle<int>;
    header.resized();
    // Worked from the right: the avatar starts at 712 - 36 = 676, and the name, 160 wide with a
    // gap of 10, at 506. The title runs from 36 + 8 = 44 up to the name, so it is 462 wide.
    EXPECT_EQ (header.icon.getBounds(), R (0, 0, 36, 36));
    EXPECT_EQ (header.avatarArea, juce::Rectangle<float> (676, 0, 36, 36));
    EXPECT_EQ (header.nameLabel.getBounds(), R (506, 0, 160, 36));
    EXPECT_EQ (header.titleArea, juce::Rectangle<float> (44, 0, 462, 36));
    EXPECT_FALSE (header.updateButton.isVisible());

    header.updateButton.setButtonText ("Update available (2.1.0)");
    header.updateButton.setVisible (true);
    header.resized();
    const int fitted = (int) juce::Font (Theme::font (Theme::Text::emphasis)).getStringWidth ("Update available (2.1.0)") + 28;
    // The button ends 8 before the name at 506, and its height of 28 is centred in 36, hence y =
    // 4.
    EXPECT_EQ (header.updateButton.getBounds(), R (506 - 8 - (fitted + 20), 4, fitted + 20, 28));
    EXPECT_EQ (header.titleArea.getWidth(), 462 - (fitted + 20) - 8) << "the title shrinks by the button and its gap";

    // Taller headers centre the square pieces; narrow ones cut them, never below zero.
    header.setSize (712, 60);
    // Centred in a height of 60: (60 - 36) / 2 = 12 for the icon and (60 - 28) / 2 = 16 for the
    // button.
    EXPECT_EQ (header.icon.getBounds(), R (0, 12, 36, 36));
    EXPECT_EQ (header.updateButton.getY(), 16);
    header.setSize (60, 36);
    // At a width of 60, the icon and its gap take 44 and the avatar gets the remaining 16, which
    // leaves nothing for the name and the title.
    EXPECT_EQ (header.avatarArea.getWidth(), 16.0f);
    EXPECT_EQ (header.nameLabel.getWidth(), 0);
    EXPECT_EQ (header.titleArea.getWidth(), 0.0f);
}

TEST_F (HeaderBarTest, OnlyTheAvatarOpensTheSignOutMenu)
{
    int signOuts = 0;
    header.onSignOut = [&signOuts] { ++signOuts; };
    header.resized();

    releaseAt (600, 18);   // the name label
    releaseAt (100, 18);   // the title
    EXPECT_TRUE (menus.empty());

    // The centre of the avatar: 676 + 18 = 694.
    releaseAt (694, 18);   // the avatar
    ASSERT_EQ (menus.size(), 1u);
    juce::PopupMenu::MenuItemIterator items (menus[0]);
    ASSERT_TRUE (items.next());
    EXPECT_EQ (items.getItem().text, "Sign out");
    EXPECT_FALSE (items.next()) << "one item";

    // The first iterator has reached the end, so a new one fetches the item; calling its action
    // does what choosing it would.
    juce::PopupMenu::MenuItemIterator again (menus[0]);
    again.next();
    again.getItem().action();
    EXPECT_EQ (signOuts, 1);

    // On the sign-in screen the avatar is neither drawn nor clickable.
    header.setAccountVisible (false);
    EXPECT_FALSE (header.nameLabel.isVisible());
    releaseAt (694, 18);
    // Still the one menu from the earlier click.
    EXPECT_EQ (menus.size(), 1u);
}

TEST_F (HeaderBarTest, UpdateButtonOpensTheDownloadPage)
{
    FakeOpener opener (root);
    // Stands in place of the desktop's opener, so no browser starts and the arguments can be read
    // back.
    opener.add ("xdg-open");

    header.openDownloadPage();
    // Gives a mistaken launch time to show before its absence is checked.
    TestSupport::pump (100);
    EXPECT_FALSE (opener.hasRun()) << "no page known, nothing opens";

    header.downloadUrl = "https://velmora.example/download/2.1.0";
    // triggerClick posts the click to the message loop instead of calling the handler, so
    // nextRun() has to wait for the result.
    header.updateButton.triggerClick();
    auto run = opener.nextRun();
    ASSERT_EQ (run.size(), 2u);
    EXPECT_EQ (run[1], "https://velmora.example/download/2.1.0");
    EXPECT_EQ (header.updateButton.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
}

TEST_F (HeaderBarTest, Snapshots)
{
    juce::Component window;
    window.setOpaque (true);
    struct Back : juce::Component { void paint (juce::Graphics& g) override { g.fillAll (Theme::Colours::background); } } back;
    // Added before the header and so painted behind it; the check for a round avatar needs this
    // colour to show at the corner.
    window.addAndMakeVisible (back);
    window.addAndMakeVisible (header);
    window.setSize (760, 84);
    back.setBounds (window.getLocalBounds());
    // A margin of 24 on every side of the 760 by 84 window; the pixel checks below add it to
    // header coordinates.
    header.setBounds (24, 24, 712, 36);

    Model::Account account;
    account.userName = "Ada Lovelace";
    header.setAccount (account);
    auto initials = Snapshot::render (window, "ui/header-initials");
    // The gradient circle at the avatar, the initials on it.
    EXPECT_TRUE (Snapshot::near (initials.getPixelAt (24 + 680, 24 + 8), Theme::Colours::accent, 40));

    juce::Image picture (juce::Image::RGB, 64, 48, true);
    picture.clear (picture.getBounds(), juce::Colours::darkorange);
    header.avatar = picture;
    auto withPicture = Snapshot::render (window, "ui/header-avatar");
    // The avatar's centre, where the initials would otherwise be drawn.
    EXPECT_TRUE (Snapshot::near (withPicture.getPixelAt (24 + 694, 24 + 18), juce::Colours::darkorange, 3));
    // This point is 17 left of and 17 above the centre, about 24 away: inside the 36 by 36 square
    // but outside the circle of radius 18.
    EXPECT_TRUE (Snapshot::near (withPicture.getPixelAt (24 + 677, 24 + 1), Theme::Colours::background, 3)) << "a circle";

    header.avatar = {};
    account.userName = "A very long user name that does not fit the label at all";
    header.setAccount (account);
    header.updateButton.setButtonText ("Update available (12.34.5)");
    header.updateButton.setVisible (true);
    header.resized();
    Snapshot::render (window, "ui/header-update-long-name");

    header.setAccount ({});
    Snapshot::render (window, "ui/header-empty-name");
    header.setAccountVisible (false);
    Snapshot::render (window, "ui/header-signed-out");
}
