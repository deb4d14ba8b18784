/*
 * Drives a track card directly, without real clicks or a real menu choice: the fixture fills its
 * public fields, and the tests call the same functions the menu and the name field lead to. What
 * the card decides comes back through its callbacks, which the fixture records for comparison. The
 * card takes its texts, suggestions and menu from those fields, so a test changes a field and asks
 * again. The remaining tests cover the lifetime of an open menu, the layout, and the drawn pixels.
 */
#include "AccountFixture.h"

#include "ui/TrackCard.h"

namespace
{
class TrackCardTest : public AccountTest
{
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        // Filled as the editor fills it.
        card.projectTitle = "Songs";
        card.trackTitles = { "Song", "Song (Radio Edit)", "Interlude" };
        card.trackTitle = "Song (Radio Edit)";
        // An index into trackTitles, counted from 0, so 1 is "Song (Radio Edit)" and agrees with
        // trackTitle. The menu's tick follows this index, while the tests build suggestions from
        // trackTitle, so the two have to match.
        card.selected = 1;
        card.projectLine.setText ("Songs - Stella", juce::dontSendNotification);
        card.titleLabel.setText ("Song (Radio Edit)", juce::dontSendNotification);
        card.versionLine.setText ("Next bounce: v2", juce::dontSendNotification);
        card.setSize (712, 112);
        card.setVisible (true);   // as the editor shows it on the track screen
        card.onTrackSelected = [this] (int index) { selections.push_back (index); };
        card.onNewTrackName = [this] (const juce::String& title) { names.add (title); };
        card.onRemoveLink = [this] { ++removals; };
    }

    struct Item { int id; juce::String text; bool ticked, header, separator; };

    // Copies each entry out, because callers pass a temporary menu that is gone once their
    // statement ends. The iterator stays on the top level and does not enter submenus.
    static std::vector<Item> itemsOf (const juce::PopupMenu& menu)
    {
        std::vector<Item> items;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            auto& i = it.getItem();
            items.push_back ({ i.itemID, i.text, i.isTicked, i.isSectionHeader, i.isSeparator });
        }
        return items;
    }

    TrackCard card;
    std::vector<int> selections;
    juce::StringArray names;
    int removals = 0;
};
} // namespace

TEST_F (TrackCardTest, SuggestionsBuildOnTheTitleWithoutItsVersionPart)
{
    // An empty suggested list does not mean "no suggestions": it stands for "do not compare the
    // list, just expect all six", as the size check below reads it.
    struct Row { const char* title; juce::StringArray existing; const char* base; juce::StringArray suggested; };
    // In the first row the last " (" is at index 4 and the title ends in a bracket, so the base is
    // "Song". "Song (Radio Edit)" already exists and drops out, which leaves five of the six
    // suggestions.
    const Row rows[] = {
        { "Song (Radio Edit)", { "Song", "Song (Radio Edit)" }, "Song",
          { "Song (Instrumental)", "Song (Extended)", "Song (Acapella)", "Song (Clean)", "Song (Sped Up)" } },
        { "Song", { "Song" }, "Song",
          { "Song (Instrumental)", "Song (Extended)", "Song (Radio Edit)", "Song (Acapella)", "Song (Clean)", "Song (Sped Up)" } },
        { " (Live)", {}, " (Live)", {} },                 // " (" at index 0: the title itself
        { "Song (Live", {}, "Song (Live", {} },           // no closing bracket
        { "A (B) (C)", {}, "A (B)", {} },                 // the last " (" counts
        { "Song", { "song (instrumental)", "Song (Clean)" }, "Song",   // only an exact match is left out
          { "Song (Instrumental)", "Song (Extended)", "Song (Radio Edit)", "Song (Acapella)", "Song (Sped Up)" } },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.title);
        EXPECT_EQ (TrackCard::baseTitle (row.title), row.base);
        const auto suggested = TrackCard::suggestions (row.title, row.existing);
        EXPECT_EQ (suggested.size(), row.suggested.isEmpty() ? 6 : row.suggested.size());
        if (! row.suggested.isEmpty())
        {
            EXPECT_EQ (suggested, row.suggested);
        }
        // Holds for the last row too: the existing "song (instrumental)" differs in case, so it
        // does not push out the first suggestion.
        EXPECT_EQ (suggested[0], juce::String (row.base) + " (Instrumental)");
    }
}

TEST_F (TrackCardTest, TheMenuListsTheTracksTicksTheLinkedOneAndOffersNewNames)
{
    const auto items = itemsOf (card.trackMenu());
    // Pairs of item id and text. Track ids are the index plus 1, because JUCE reports 0 for a menu
    // dismissed without a choice; the headers and the separator carry 0 as well. Suggestions count
    // up from 1000 in the order offered, so an id minus 1000 is the position in the list.
    const std::vector<std::pair<int, juce::String>> expected {
        { 0, "Tracks in Songs" }, { 1, "Song" }, { 2, "Song (Radio Edit)" }, { 3, "Interlude" }, { 0, "" },
        { 0, "New track" }, { 1000, "Song (Instrumental)" }, { 1001, "Song (Extended)" }, { 1002, "Song (Acapella)" },
        { 1003, "Song (Clean)" }, { 1004, "Song (Sped Up)" }, { 2000, "Other name..." },
    };
    // Has to stop the test on a mismatch, since the loop indexes both lists with the same counter.
    ASSERT_EQ (items.size(), expected.size());
    for (size_t i = 0; i < items.size(); ++i)
    {
        EXPECT_EQ (items[i].id, expected[i].first) << i;
        EXPECT_EQ (items[i].text, expected[i].second) << i;
        // The header takes position 0, so the track with index 1 sits at position 2. No other
        // entry may carry a tick.
        EXPECT_EQ (items[i].ticked, i == 2) << i;
    }
    EXPECT_TRUE (items[0].header);
    EXPECT_TRUE (items[4].separator);
    EXPECT_TRUE (items[5].header);

    // A Creative makes no new tracks: the header and the tracks only.
    card.canCreate = false;
    // Track index 2 comes after the header, hence position 3 in the shorter menu. Its four entries
    // also show that the separator goes away together with the new names.
    card.selected = 2;
    const auto plain = itemsOf (card.trackMenu());
    ASSERT_EQ (plain.size(), 4u);
    EXPECT_TRUE (plain[3].ticked);
}

TEST_F (TrackCardTest, AChoiceSwitchesTheTrackOrNamesANewOne)
{
    // Five names, since "Song (Radio Edit)" exists: Instrumental, Extended, Acapella, Clean, Sped
    // Up. Id 1001 is therefore position 1, "Song (Extended)", and id 1 is track index 0.
    const auto offered = TrackCard::suggestions (card.trackTitle, card.trackTitles);
    card.menuChosen (0, offered);        // dismissed
    card.menuChosen (1, offered);
    card.menuChosen (1001, offered);
    card.menuChosen (1099, offered);     // no such suggestion: an empty name
    EXPECT_EQ (selections, std::vector<int> { 0 });
    EXPECT_EQ (names, juce::StringArray ("Song (Extended)", ""));

    // "Other name..." types a name in place of the title, starting from the base and a blank.
    names.clear();
    card.menuChosen (TrackCard::otherNameId, offered);
    EXPECT_FALSE (card.titleLabel.isVisible());
    ASSERT_TRUE (card.nameEditor.isVisible());
    EXPECT_EQ (card.nameEditor.getText(), "Song ");
    EXPECT_EQ (card.nameEditor.getCaretPosition(), 5);
    // Nothing is selected, so typing goes on after "Song " instead of replacing it.
    EXPECT_TRUE (card.nameEditor.getHighlightedRegion().isEmpty());
    snapshotInWindow (card, windowSizes()[1], windowSizes()[1].cardArea(), "account/card-typing-a-name");

    struct Row { const char* typed; bool commit; juce::StringArray named; };
    // A committed name is trimmed first, and one made of blanks alone is not reported. The field
    // closes and the title returns in all three cases.
    const Row rows[] = { { "  Song (Live)  ", true, { "Song (Live)" } }, { "   ", true, {} }, { "Discarded", false, {} } };
    for (auto& row : rows)
    {
        names.clear();
        card.menuChosen (TrackCard::otherNameId, offered);
        card.nameEditor.setText (row.typed);
        card.finishCustomName (row.commit);
        EXPECT_EQ (names, row.named) << row.typed;
        EXPECT_FALSE (card.nameEditor.isVisible());
        EXPECT_TRUE (card.titleLabel.isVisible());
    }

    // Return commits, Escape and leaving the field discard; ending twice does nothing more.
    names.clear();
    card.menuChosen (TrackCard::otherNameId, offered);
    card.nameEditor.setText ("By Return");
    card.nameEditor.onReturnKey();
    // Return has already ended the naming, so this second commit must not report "By Return"
    // again.
    card.finishCustomName (true);
    card.menuChosen (TrackCard::otherNameId, offered);
    card.nameEditor.onEscapeKey();
    card.menuChosen (TrackCard::otherNameId, offered);
    card.nameEditor.onFocusLost();
    EXPECT_EQ (names, juce::StringArray ("By Return"));
}

TEST_F (TrackCardTest, AMenuClosedOrACardGoneFiresNothing)
{
    // The handler keeps the suggestions of the moment the menu opened.
    auto handler = card.menuResultHandler();
    card.trackTitle = "Interlude";
    handler (0);
    handler (TrackCard::firstSuggestionId);
    EXPECT_EQ (names, juce::StringArray ("Song (Instrumental)"));

    // The click opens the menu where there is a display, and shows nothing without one.
    auto& modal = *juce::ModalComponentManager::getInstance();
    // JUCE has no primary display on a machine without a screen, so the expected number of open
    // menus depends on where the test runs.
    const auto menus = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr ? 1 : 0;

    auto gone = std::make_unique<TrackCard>();
    // The counter belongs to the test and outlives the card, so a callback fired after the card's
    // end would still be counted.
    int fired = 0;
    gone->onTrackSelected = [&] (int) { ++fired; };
    gone->onNewTrackName = [&] (const juce::String&) { ++fired; };
    gone->trackTitles = { "One" };
    gone->trackTitle = "One";
    gone->setSize (712, 112);
    auto late = gone->menuResultHandler();
    gone->showTrackMenu();
    EXPECT_EQ (modal.getNumModalComponents(), menus);
    gone.reset();
    // Both answers would have fired a callback on a living card: the first picks track 0, the
    // second names a new track. The handler must notice that its card is gone.
    late (1);
    late (TrackCard::firstSuggestionId);
    // Stops here on failure, because a leftover menu would spoil the count of modal components
    // further down.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return modal.getNumModalComponents() == 0; }, 10000))
        << "the menu of a card that is gone closes";
    EXPECT_EQ (fired, 0);

    // Hiding the card closes its menu, and the closed menu's answer picks nothing.
    card.showTrackMenu();
    EXPECT_EQ (modal.getNumModalComponents(), menus);
    card.setVisible (false);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return modal.getNumModalComponents() == 0; }, 10000));
    // An answer from the closed menu may still be queued, so the queue is worked off before
    // checking that nothing was picked.
    ASSERT_TRUE (TestSupport::pumpPosted());
    EXPECT_TRUE (selections.empty());
    EXPECT_EQ (names, juce::StringArray ("Song (Instrumental)"));
}

TEST_F (TrackCardTest, CoverTextsAndButtonsSitWhereTheyShould)
{
    using R = juce::Rectangle<int>;
    struct Row { int w, h; R cover, change, remove, project, title, version, editor; };
    // At 712 wide the buttons end at 696, 16 from the edge. The texts run from 112, which is 16 +
    // 80 + 16, to 538, 16 before the buttons, so they are 426 wide. Three lines of 24 make 72,
    // centred in 112 from y 20. The name field reaches 8 further left than the title and 4 further
    // up and down.
    const Row rows[] = {
        { 712, 112, { 16, 16, 80, 80 }, { 554, 16, 142, 36 }, { 554, 60, 142, 36 }, { 112, 20, 426, 24 },
          { 112, 44, 426, 24 }, { 112, 68, 426, 24 }, { 104, 40, 434, 32 } },
        { 1552, 112, { 16, 16, 80, 80 }, { 1394, 16, 142, 36 }, { 1394, 60, 142, 36 }, { 112, 20, 1266, 24 },
          { 112, 44, 1266, 24 }, { 112, 68, 1266, 24 }, { 104, 40, 1274, 32 } },
        // Smaller than its content: the cover keeps 80 × 80, every other length stops at 0.
        { 100, 60, { 10, -10, 80, 80 }, { 84, 16, 0, 28 }, { 84, 44, 0, 0 }, { 84, -6, 0, 24 },
          { 84, 18, 0, 24 }, { 84, 42, 0, 24 }, { 76, 14, 8, 32 } },
    };

    for (auto& row : rows)
    {
        card.setSize (row.w, row.h);
        SCOPED_TRACE (row.w);
        EXPECT_EQ (card.coverArea.toNearestInt(), row.cover);
        EXPECT_EQ (card.changeButton.getBounds(), row.change);
        EXPECT_EQ (card.removeButton.getBounds(), row.remove);
        EXPECT_EQ (card.projectLine.getBounds(), row.project);
        EXPECT_EQ (card.titleLabel.getBounds(), row.title);
        EXPECT_EQ (card.versionLine.getBounds(), row.version);
        EXPECT_EQ (card.nameEditor.getBounds(), row.editor);
    }
}

TEST_F (TrackCardTest, DrawsTheCoverOrItsGradientAndFadesWhileDisabled)
{
    card.removeButton.onClick();
    EXPECT_EQ (removals, 1);
    EXPECT_EQ (card.removeButton.findColour (juce::TextButton::textColourOffId), Theme::Colours::destructive);
    EXPECT_EQ (card.changeButton.getIcon(), IconButton::change);
    EXPECT_EQ (card.removeButton.getIcon(), IconButton::remove);

    for (auto& size : windowSizes())
    {
        // Cleared in each round, because the round before leaves its red picture behind.
        card.cover = {};
        auto image = snapshotInWindow (card, size, size.cardArea(), juce::String ("account/card-gradient-") + size.name);
        // The cover area is in the card's own coordinates, so the card's place in the window is
        // added to find the same point in the picture.
        const auto centre = card.coverArea.getCentre().toInt() + size.cardArea().getPosition();
        const auto gradient = Theme::coverGradient ("Songs", card.coverArea);
        EXPECT_TRUE (Snapshot::near (image.getPixelAt (centre.x, centre.y), gradient.getColourAtPosition (0.5), 12));
        // This point lies right of the cover and above the texts and buttons, so only the card's
        // background shows there.
        EXPECT_EQ (image.getPixelAt (size.cardArea().getX() + 200, size.cardArea().getY() + 4), Theme::Colours::surfaceSecondary);

        card.cover = picture (juce::Colours::red, 300, 200);
        image = snapshotInWindow (card, size, size.cardArea(), juce::String ("account/card-cover-") + size.name);
        EXPECT_EQ (image.getPixelAt (centre.x, centre.y), juce::Colours::red);
    }

    // Disabled while an upload runs: the buttons draw faded.
    card.setEnabled (false);
    auto faded = snapshotInWindow (card, windowSizes()[1], windowSizes()[1].cardArea(), "account/card-disabled");
    card.setEnabled (true);
    auto normal = snapshotInWindow (card, windowSizes()[1], windowSizes()[1].cardArea(), "account/card-enabled");
    const auto button = card.changeButton.getBounds().getCentre() + windowSizes()[1].cardArea().getPosition();
    // The button is 142 wide, so 60 left of its centre is still 11 inside its left edge.
    EXPECT_NE (faded.getPixelAt (button.x - 60, button.y), normal.getPixelAt (button.x - 60, button.y));
}
