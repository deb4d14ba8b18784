#include "ui/EditorFixture.h"

TEST_F (EditorTest, AClickedTimecodeShowsTheSeekHint)
{
    signInProcessor();
    linkSong();
    auto& e = open();
    ASSERT_TRUE (e.sidePanel.comments.onSeek != nullptr);
    e.sidePanel.comments.onSeek (83.0, "1:23");
    if (e.dawTransport->output == nullptr)
        EXPECT_EQ (e.sidePanel.hint.getText(), "Your DAW can't be moved from here");
    else
        EXPECT_EQ (e.sidePanel.hint.getText(), "Sent 1:23 to your DAW");
}
