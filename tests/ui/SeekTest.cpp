/*
 * Checks that clicking a comment's timecode opens the MIDI output on first use and shows a hint;
 * whether an output exists depends on the machine, so both texts are accepted.
 */
#include "ui/EditorFixture.h"

TEST_F (EditorTest, AClickedTimecodeShowsTheSeekHint)
{
    signInProcessor();
    linkSong();
    auto& e = open();
    ASSERT_TRUE (e.sidePanel.comments.onSeek != nullptr);
    EXPECT_FALSE (e.dawTransport->outputTried()) << "a window that has not sought touches no MIDI service";
    e.sidePanel.comments.onSeek (83.0, "1:23");
    EXPECT_TRUE (e.dawTransport->outputTried());
    if (e.dawTransport->getOutput() == nullptr)
        EXPECT_EQ (e.sidePanel.hint.getText(), "Your DAW can't be moved from here");
    else
        EXPECT_EQ (e.sidePanel.hint.getText(), "Sent 1:23 to your DAW");
}
