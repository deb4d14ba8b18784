#include "AccountFixture.h"

#include "ui/NewProjectView.h"

#include <cmath>

namespace
{
// Holds one form wired to the signed-in client. The form is made before SetUp runs, so its size
// and callback are set there.
class NewProjectTest : public AccountTest
{
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        cloud.addArtist ({ "a1", "Stella", "", { "u1" } });
        cloud.addArtist ({ "a2", "Not Mine", "", { "someone-else" } });
        view.setSize (712, 460);
        view.onCreated = [this] (const Model::ProjectSummary& p) { created.push_back (p); };
    }

    // Takes a position in the row of chips, not the value of getSelected(): the new-artist chip is
    // last in the row but counts as -1 there. Both colours must match, so a chip with only its
    // background changed does not pass.
    bool isSelectedChip (int index) const
    {
        return view.chips[index]->findColour (juce::TextButton::buttonColourId) == Theme::Colours::accent
               && view.chips[index]->findColour (juce::TextButton::textColourOffId) == Theme::Colours::onAccent;
    }

    // Sends the form as it stands and returns once it is idle again, whether the request succeeded
    // or failed. The form must be busy as soon as create() returns, otherwise the wait would end
    // at once. The count is compared with the one taken before, so the helper can be called
    // repeatedly in one test.
    void createAndWait()
    {
        const auto before = cloud.requestsTo ("pluginCreateProject").size();
        view.create();
        ASSERT_TRUE (view.isBusy());
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! view.isBusy(); }, 20000));
        EXPECT_EQ (cloud.requestsTo ("pluginCreateProject").size(), before + 1);
    }

    // Where a chip lies in the form, as the user sees it (scrolled or not).
    juce::Rectangle<int> chipInForm (int index) const
    {
        // The chip's own bounds are relative to its parent, which moves when scrolled;
        // getLocalArea converts them to the form's coordinates.
        auto* chip = view.chips[index];
        return view.getLocalArea (chip, chip->getLocalBounds());
    }

    // The scrolling area that holds the chips, if any.
    juce::Viewport* chipScroller() const { return view.chips[0]->findParentComponentOfClass<juce::Viewport>(); }

    // The id matches the artist a1 that SetUp registers, so projects for this list are accepted.
    const std::vector<Model::ArtistSummary> stella { { "a1", "Stella", "" } };
    NewProjectView view { client };
    std::vector<Model::ProjectSummary> created;
};
} // namespace

TEST_F (NewProjectTest, CreatesForAnExistingArtistOrANewOneWithTheKeysTheServiceExpects)
{
    // An existing artist: the first chip is chosen, no artist name is asked for.
    view.start (stella);
    ASSERT_EQ (view.chips.size(), 2);
    EXPECT_EQ (view.chips[0]->getButtonText(), "Stella");
    EXPECT_EQ (view.chips[1]->getButtonText(), "+ New artist");
    EXPECT_EQ (view.getSelected(), 0);
    EXPECT_TRUE (isSelectedChip (0));
    EXPECT_FALSE (isSelectedChip (1));
    EXPECT_FALSE (view.artistNameEditor.isVisible());

    // The surrounding spaces must be gone from the request: the body is later searched for the
    // name with its quotes directly around it.
    view.nameEditor.setText ("  First Album  ");
    view.create();
    EXPECT_FALSE (view.createButton.isEnabled());
    EXPECT_EQ (view.createButton.getButtonText(), "Creating...");
    view.create();   // a second press while sending does nothing
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! created.empty(); }, 20000));
    EXPECT_TRUE (view.createButton.isEnabled());
    EXPECT_EQ (view.createButton.getButtonText(), "Create project");

    auto requests = cloud.requestsTo ("pluginCreateProject");
    // One request after two create() calls shows that the second call sent nothing.
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].status, 200) << "the stand-in accepted the wire";
    // The comparison covers order as well as spelling, including the capital "ID" in the key.
    EXPECT_EQ (dataKeysOf (requests[0]), juce::StringArray ("projectName", "artistID"));
    EXPECT_TRUE (requests[0].body.contains ("\"First Album\""));
    EXPECT_EQ (created[0].artistId, "a1");
    EXPECT_EQ (created[0].artistName, "Stella");
    EXPECT_EQ (created[0].projectName, "First Album");
    EXPECT_TRUE (created[0].projectId.isNotEmpty());
    EXPECT_TRUE (created[0].coverUrl.isEmpty());
    EXPECT_EQ (created[0].role, "Member");
    ASSERT_TRUE (cloud.project (created[0].projectId).has_value());
    EXPECT_EQ (cloud.project (created[0].projectId)->artistId, "a1");

    // A new artist: the last chip, and its name.
    view.start (stella);
    EXPECT_TRUE (view.nameEditor.isEmpty()) << "the form starts empty";
    // triggerClick() posts the click instead of running it, so the selection changes only once
    // messages are pumped.
    view.chips[1]->triggerClick();
    // -1 stands for "+ New artist"; artists count from 0.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return view.getSelected() == -1; }, 5000));
    EXPECT_TRUE (isSelectedChip (1));
    EXPECT_FALSE (isSelectedChip (0));
    EXPECT_TRUE (view.artistNameEditor.isVisible());
    view.nameEditor.setText ("Night EP");
    view.artistNameEditor.setText ("  The New Band ");
    view.artistNameEditor.onReturnKey();   // Return in either field creates
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return created.size() == 2; }, 20000));

    requests = cloud.requestsTo ("pluginCreateProject");
    // A new artist's name takes the place of the artist id; the two keys are not sent together.
    EXPECT_EQ (dataKeysOf (requests[1]), juce::StringArray ("projectName", "newArtistName"));
    EXPECT_TRUE (requests[1].body.contains ("\"The New Band\""));
    EXPECT_EQ (created[1].artistName, "The New Band");
    EXPECT_NE (created[1].artistId, "a1");
}

TEST_F (NewProjectTest, MissingNamesAreToldAndSendNothing)
{
    struct Row { std::vector<Model::ArtistSummary> artists; const char* project; const char* artist; const char* error; };
    const Row rows[] = {
        { stella, "", "", NewProjectView::noProjectNameText },
        { stella, "   ", "", NewProjectView::noProjectNameText },
        { {}, "Album", "", NewProjectView::noArtistNameText },
        { {}, "Album", " \t ", NewProjectView::noArtistNameText },
    };

    // Each row presses Return in the project field. The first two rows have an artist but a blank
    // project name; the last two have a project name but no artist to choose, so the artist name
    // is what is missing. Spaces and tabs alone count as blank.
    for (auto& row : rows)
    {
        view.start (row.artists);
        view.nameEditor.setText (row.project);
        view.artistNameEditor.setText (row.artist);
        view.nameEditor.onReturnKey();
        EXPECT_EQ (view.error.getText(), row.error);
        EXPECT_FALSE (view.isBusy());
    }

    EXPECT_TRUE (cloud.requestsTo ("pluginCreateProject").empty());

    // With no artists, "+ New artist" is the only chip, chosen, with its name field.
    view.start ({});
    // The same chip is at index 0 in the row while the selection reads -1.
    ASSERT_EQ (view.chips.size(), 1);
    EXPECT_EQ (view.getSelected(), -1);
    EXPECT_TRUE (isSelectedChip (0));
    EXPECT_TRUE (view.artistNameEditor.isVisible());
    EXPECT_TRUE (view.error.getText().isEmpty()) << "start clears the error";
}

TEST_F (NewProjectTest, ARefusalIsShownAndTheTypedNamesStay)
{
    view.start ({ { "a2", "Not Mine", "" } });
    view.nameEditor.setText ("Borrowed");
    createAndWait();
    EXPECT_TRUE (created.empty());
    EXPECT_EQ (view.error.getText(), "You can't create projects for artist \"Not Mine\".");
    EXPECT_EQ (view.nameEditor.getText(), "Borrowed");
    EXPECT_TRUE (view.createButton.isEnabled());

    // Nothing is typed again before this second attempt: it relies on the names kept after the
    // refusal. The dropped request still counts as received, as createAndWait() expects one more.
    cloud.inject ("pluginCreateProject", FakeCloud::Fault::drop());
    createAndWait();
    EXPECT_EQ (view.error.getText(), VelmoraApi::unreachableText);
    snapshotInWindow (view, windowSizes()[1], windowSizes()[1].pickerArea(), "account/new-project-refused");
}

TEST_F (NewProjectTest, AReplyCountsOnlyForTheFormThatAskedIt)
{
    int backs = 0;
    view.onBack = [&] { ++backs; };

    // "Cancel" while sending goes back at once; the project made meanwhile is still handed over.
    cloud.inject ("pluginCreateProject", FakeCloud::Fault::delay (300));
    view.start (stella);
    view.nameEditor.setText ("Made Anyway");
    view.create();
    view.cancel.triggerClick();
    // Going back does not abort the request: its reply still reaches onCreated afterwards.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return backs == 1; }, 5000));
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return created.size() == 1; }, 20000));
    EXPECT_EQ (created[0].projectName, "Made Anyway");

    // Opened again for another project before the answer came: the old answer is dropped.
    cloud.inject ("pluginCreateProject", FakeCloud::Fault::delay (300));
    view.start (stella);
    view.nameEditor.setText ("Abandoned");
    view.create();
    // The request above was the first, so two means that this one has arrived and its delayed
    // answer is outstanding when the form is opened again.
    ASSERT_TRUE (waitForRequests ("pluginCreateProject", 2));
    view.start (stella);
    EXPECT_FALSE (view.isBusy());
    // Without this wait the next check would pass simply because the old reply had not come in
    // yet.
    drain();
    // The one entry is still "Made Anyway".
    EXPECT_EQ (created.size(), 1u);
    EXPECT_TRUE (view.createButton.isEnabled());
    EXPECT_TRUE (view.error.getText().isEmpty());
}

TEST_F (NewProjectTest, NameFieldsTakeNoControlCharactersAndAtMostAHundredCharacters)
{
    // With no artists the artist name field is showing too, so both fields can be tested alike.
    view.start ({});

    for (auto* editor : { &view.nameEditor, &view.artistNameEditor })
    {
        editor->clear();
        // A tab becomes a space, the escape character vanishes and leaves its "[31m" behind, and
        // the carriage return and line feed become one space each, hence the two spaces before
        // "and more".
        editor->insertTextAtCaret ("Tab\there\x1b[31m\r\nand more");
        EXPECT_EQ (editor->getText(), "Tab here[31m  and more");
        editor->clear();
        // 160 characters go in; the text is cut at the limit rather than refused as a whole.
        editor->insertTextAtCaret (juce::String::repeatedString ("ab", 80));
        EXPECT_EQ (editor->getTotalNumChars(), maxNameLength);
        editor->insertTextAtCaret ("z");
        EXPECT_EQ (editor->getTotalNumChars(), maxNameLength);
        // The field is full at this point, so the new text fits only because it replaces the
        // selection.
        editor->selectAll();
        // Accented letters and dashes pass unchanged. CharPointer_UTF8 is needed because a plain
        // char literal is read as ASCII by juce::String.
        editor->insertTextAtCaret (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xe2\x80\x94 Mix"));
        EXPECT_EQ (editor->getText(), juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xe2\x80\x94 Mix")));
    }
}

TEST_F (NewProjectTest, ChipsFlowIntoRowsAndTheFieldsBelowFollow)
{
    using R = juce::Rectangle<int>;
    view.start (stella);
    // The top row is laid out from the right edge: 572 + 140 = 712, then a gap of 8 before
    // "Cancel" ends at 564, and the title takes the 474 that are left.
    EXPECT_EQ (view.createButton.getBounds(), R (572, 0, 140, 32));
    EXPECT_EQ (view.cancel.getBounds(), R (474, 0, 90, 32));
    EXPECT_EQ (view.title.getBounds(), R (0, 0, 474, 32));
    EXPECT_EQ (view.getTipArea().toNearestInt(), R (0, 42, 712, 46));
    EXPECT_EQ (view.tip.getBounds(), R (12, 46, 688, 38));
    // Downwards, the tip ends at 42 + 46 = 88, 14 above this label; a label ends 4 above what it
    // names, so the field starts at 102 + 16 + 4 = 122 and the chips at 172 + 16 + 4 = 192.
    EXPECT_EQ (view.projectNameLabel.getBounds(), R (0, 102, 712, 16));
    EXPECT_EQ (view.nameEditor.getBounds(), R (0, 122, 420, 36));
    EXPECT_EQ (view.artistLabel.getBounds(), R (0, 172, 712, 16));

    const juce::Font chipFont (Theme::font (Theme::Text::emphasis));
    // A chip is as wide as its text, rounded up, plus 28. Measuring with the same font keeps the
    // expected values right if the font changes.
    auto widthOf = [&] (const juce::String& text) { return (int) std::ceil (chipFont.getStringWidthFloat (text)) + 28; };
    EXPECT_EQ (chipInForm (0), R (0, 192, widthOf ("Stella"), 32));
    EXPECT_EQ (chipInForm (1), R (widthOf ("Stella") + 8, 192, widthOf ("+ New artist"), 32));
    EXPECT_EQ (view.artistNameEditor.getBounds(), R (0, 232, 420, 36)) << "the same place, shown or not";
    EXPECT_EQ (view.error.getBounds(), R (0, 276, 712, 18));

    // Many artists: the chips wrap into rows 40 apart; the name field and the error move down.
    std::vector<Model::ArtistSummary> many;
    for (int i = 0; i < 14; ++i)
        many.push_back ({ "x" + juce::String (i), "Artist number " + juce::String (i), "" });
    view.start (many);
    view.select (-1);

    // Repeats the wrapping rule independently of the form. A chip that ends exactly at 712 stays
    // in its row, and the gap of 8 after it is not counted. The test for x > 0 keeps a chip wider
    // than the form from leaving an empty row before it.
    int rows = 1, x = 0;
    for (int i = 0; i < view.chips.size(); ++i)
    {
        const auto w = widthOf (view.chips[i]->getButtonText());
        if (x > 0 && x + w > 712)
        {
            x = 0;
            ++rows;
        }
        EXPECT_EQ (chipInForm (i), R (x, 192 + 40 * (rows - 1), w, 32)) << i;
        EXPECT_LE (chipInForm (i).getRight(), 712);
        x += w + 8;
    }
    // Makes sure the names really wrapped, so that the checks above covered more than one row.
    EXPECT_GE (rows, 3);
    // With three rows the last starts at 272, and the field follows at 272 + 32 + 8 = 312.
    EXPECT_EQ (view.artistNameEditor.getY(), 192 + 40 * (rows - 1) + 40);
    EXPECT_EQ (view.error.getY(), view.artistNameEditor.getBottom() + 8);

    // snapshotInWindow() resizes the form and leaves it at the last size, 1552 x 960, so the
    // position checks for 712 have to come before this loop.
    for (auto& size : windowSizes())
        snapshotInWindow (view, size, size.pickerArea(), juce::String ("account/new-project-many-") + size.name);

    view.start (stella);
    // Set by hand just for the pictures, and after start(), which would clear it.
    view.error.setText (NewProjectView::noProjectNameText, juce::dontSendNotification);
    for (auto& size : windowSizes())
        snapshotInWindow (view, size, size.pickerArea(), juce::String ("account/new-project-") + size.name);
}

// At the smallest window the form is 672 x 340: fourteen artists need more rows than fit above the
// artist name field and the error line. Those keep their sizes; the chips scroll.
TEST_F (NewProjectTest, ManyArtistsScrollTheirChipsAndTheFieldAndErrorKeepTheirSizes)
{
    using R = juce::Rectangle<int>;
    std::vector<Model::ArtistSummary> many;
    for (int i = 0; i < 14; ++i)
        many.push_back ({ "x" + juce::String (i), "Artist number " + juce::String (i), "" });

    const bool scrolls[] = { true, false, false };   // at the window's minimum, default and maximum sizes

    for (size_t k = 0; k < 3; ++k)
    {
        const auto size = windowSizes()[k];
        const auto area = size.pickerArea();
        // The form sizes come out as 672 x 340, 712 x 460 and 1552 x 960.
        struct { int width, height; bool scrolls; } row { area.getWidth(), area.getHeight(), scrolls[k] };
        SCOPED_TRACE (size.name);
        view.setSize (row.width, row.height);
        view.start (many);
        view.select (-1);
        view.error.setText ("Velmora is busy", juce::dontSendNotification);

        EXPECT_EQ (view.nameEditor.getBounds(), R (0, 122, 420, 36));
        EXPECT_EQ (view.artistNameEditor.getHeight(), 36);
        EXPECT_EQ (view.error.getHeight(), 18);
        EXPECT_EQ (view.error.getY(), view.artistNameEditor.getBottom() + 8);
        EXPECT_LE (view.error.getBottom(), row.height);
        auto* scroller = chipScroller();
        ASSERT_NE (scroller, nullptr) << "the chips scroll in an area of their own";
        EXPECT_EQ (scroller->getY(), 192);
        EXPECT_EQ (view.artistNameEditor.getY(), scroller->getBottom() + 8);
        EXPECT_EQ (scroller->getVerticalScrollBar().isVisible(), row.scrolls);

        // Every chip can be brought into view and lies within the form's width, clear of the scroll bar.
        const auto scrollBarLeft = row.width - (row.scrolls ? 8 : 0);
        // When the bar shows, it takes the rightmost 8 and chips stay another 6 clear of it: at
        // 672 wide they end at 658 or before. Without a bar the full width is theirs.
        for (int i = 0; i < view.chips.size(); ++i)
        {
            // The chip's y is relative to the scrolled content, so it serves directly as the view
            // position. The viewport stops at the end of its content, so chips in the last rows
            // may appear below the top edge.
            scroller->setViewPosition (0, view.chips[i]->getY());
            const auto shown = chipInForm (i);
            EXPECT_TRUE (scroller->getBounds().contains (shown)) << i << " " << shown.toString();
            EXPECT_LE (shown.getRight(), scrollBarLeft - (row.scrolls ? 6 : 0)) << i;
        }

        // The loop left the chips scrolled to the last one; the picture should start with the
        // first row.
        scroller->setViewPosition (0, 0);
        snapshotInWindow (view, size, area, juce::String ("account/new-project-fourteen-artists-") + size.name);
    }

    // The last chip, scrolled into view, is clicked like any other.
    view.setSize (672, 340);
    // The size was set back to the smallest because the loop ended at the largest, where nothing
    // scrolls.
    ASSERT_NE (chipScroller(), nullptr);
    chipScroller()->setViewPosition (0, view.chips.getLast()->getY());
    view.chips.getLast()->triggerClick();
    TestSupport::pump (20);
    EXPECT_EQ (view.getSelected(), -1);
    // For an artist, the chip's index and the selection are the same number.
    view.chips[3]->triggerClick();
    TestSupport::pump (20);
    EXPECT_EQ (view.getSelected(), 3);
}
