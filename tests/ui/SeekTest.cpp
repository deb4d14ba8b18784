#include "ui/EditorFixture.h"

namespace
{
std::vector<int> bytesOf (const juce::MidiMessage& m)
{
    return { m.getRawData(), m.getRawData() + m.getRawDataSize() };
}
} // namespace

TEST (LocateMessage, TimecodesBecomeMidiMachineControlLocateCommands)
{
    struct Row { double seconds; int hh, mm, ss, ff; };
    const Row rows[] = {
        { 83.0, 0x20, 1, 23, 0 },            // 1:23
        { 3600.0 + 83.0, 0x21, 1, 23, 0 },   // 1:23 in Logic (an hour added)
        { 3599.0, 0x20, 59, 59, 0 },         // 59:59
        { 3599.99, 0x20, 59, 59, 24 },       // never frame 25
        { 83.5, 0x20, 1, 23, 12 },
        { 0.0, 0x20, 0, 0, 0 },
        { -5.0, 0x20, 0, 0, 0 },             // before the start: the start
        { 2 * 3600.0 + 5 * 60 + 7, 0x22, 5, 7, 0 },
        { 30 * 3600.0, 0x20 | 23, 59, 59, 24 },   // past the hours field: its last frame
    };

    for (auto& row : rows)
    {
        const std::vector<int> expected { 0xf0, 0x7f, 0x7f, 0x06, 0x44, 0x06, 0x01, row.hh, row.mm, row.ss, row.ff, 0x00, 0xf7 };
        EXPECT_EQ (bytesOf (AudioPluginAudioProcessorEditor::locateMessage (row.seconds)), expected) << row.seconds;
    }

    EXPECT_TRUE (AudioPluginAudioProcessorEditor::locateMessage (83.0).isSysEx());
}

TEST_F (EditorTest, ASeekWithoutAVirtualOutputSaysTheDawCannotBeMoved)
{
    signInProcessor();
    linkSong();
    auto& e = open();
    ASSERT_TRUE (e.sidePanel.comments.onSeek != nullptr);
    e.sidePanel.comments.onSeek (83.0, "1:23");
    EXPECT_EQ (e.sidePanel.hint.getText(), "Your DAW can't be moved from here");
}
