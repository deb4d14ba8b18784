/*
 * Exercises how a finished upload re-links the processor that sent it. The tests set a link, fill
 * in the uploader's public fields by hand and call its onFinalized callback directly, so no
 * network or real upload is involved. They then read the link back: it gains the created id only
 * while it still names the new track that was sent. The last test sets links from two threads and
 * compares the link held with the hash published for it.
 */
#include "engine/AudioPluginAudioProcessor.h"
#include "support/Isolation.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
class ProcessorRelinkTest : public IsolatedTest
{
protected:
    // The third field, the track id, stays empty: that is what marks a track still to be created.
    // The project name is derived from the id, so "p1" gives "Project p1".
    static Model::LinkedTrack newTrack (const juce::String& project, const juce::String& title)
    {
        return { "a1", project, "", "The Artist", "Project " + project, title, "" };
    }

    // What the uploader holds when it reports a finalized version: the request it was sent and
    // the id the track was created under.
    static void finalizeUpload (AudioPluginAudioProcessor& p, const Model::LinkedTrack& sentTo, const juce::String& createdId)
    {
        p.uploader.request.target = sentTo;
        // A title is passed on only when the target has no track id: "Intro" without an id gives
        // "Intro", while a target with id "t1" gives an empty string.
        p.uploader.request.newTrackTitle = sentTo.trackId.isEmpty() ? sentTo.trackTitle : juce::String();
        p.uploader.trackID = createdId;
        // A failure here returns from this helper only; the calling test carries on to its own
        // checks.
        ASSERT_TRUE (p.uploader.onFinalized != nullptr);
        p.uploader.onFinalized();
    }
};
} // namespace

TEST_F (ProcessorRelinkTest, ALinkToATrackNotCreatedYetBecomesALinkToTheCreatedTrack)
{
    AudioPluginAudioProcessor processor;
    processor.setLinkedTrack (newTrack ("p1", "Intro"));
    auto before = AudioPluginAudioProcessor::linkHashOf (processor.getLinkedTrack());

    finalizeUpload (processor, newTrack ("p1", "Intro"), "t9");

    auto link = processor.getLinkedTrack();
    EXPECT_EQ (link.trackId, "t9");
    EXPECT_EQ (link.trackTitle, "Intro");
    EXPECT_EQ (link.projectId, "p1");
    EXPECT_EQ (link.artistName, "The Artist");
    EXPECT_NE (AudioPluginAudioProcessor::linkHashOf (link), before);
}

TEST_F (ProcessorRelinkTest, NothingChangesWhenTheLinkNoLongerNamesTheUploadsNewTrack)
{
    struct Case
    {
        const char* what;
        Model::LinkedTrack linked;
        Model::LinkedTrack sentTo;
    };

    Model::LinkedTrack existing { "a1", "p1", "t1", "The Artist", "Project p1", "Song", "" };
    // In the first case project and title agree on both sides, so only the id "t1" in the sent
    // target tells that no new track was made, and the link must keep its empty id.
    const Case cases[] = {
        { "the upload went to an existing track", newTrack ("p1", "Song"), existing },
        { "another project was linked meanwhile", newTrack ("p2", "Intro"), newTrack ("p1", "Intro") },
        { "another new title was linked meanwhile", newTrack ("p1", "Outro"), newTrack ("p1", "Intro") },
        { "an existing track was linked meanwhile", existing, newTrack ("p1", "Intro") },
        { "the link was removed", {}, newTrack ("p1", "Intro") },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AudioPluginAudioProcessor processor;
        processor.setLinkedTrack (c.linked);
        finalizeUpload (processor, c.sentTo, "t9");

        auto link = processor.getLinkedTrack();
        EXPECT_EQ (link.trackId, c.linked.trackId);
        EXPECT_EQ (link.projectId, c.linked.projectId);
        EXPECT_EQ (link.trackTitle, c.linked.trackTitle);
    }
}

// A host restores the state on a thread of its own while the message thread re-links after an
// upload: the link the processor holds and the hash its host slot announces must end up the same.
TEST_F (ProcessorRelinkTest, ALinkAndItsHashChangeTogether)
{
    AudioPluginAudioProcessor processor;
    processor.stemsHost.heartbeat();
    const auto a = newTrack ("p1", "Intro");
    const auto b = Model::LinkedTrack { "a2", "p2", "t9", "Other", "Project p2", "Outro", "" };

    for (int round = 0; round < 20; ++round)
    {
        std::thread restore ([&] {
            for (int i = 0; i < 200; ++i)
                processor.setLinkedTrack (a);
        });

        for (int i = 0; i < 200; ++i)
            processor.setLinkedTrack (b);

        // Either link may have been set last, so the hash is computed from whichever one is held,
        // and only after both writers have ended.
        restore.join();
        const auto held = AudioPluginAudioProcessor::linkHashOf (processor.getLinkedTrack());
        ASSERT_EQ (processor.stemsHost.linkHash.load(), held) << "round " << round;

        // Without a shared region or a slot in it there is no announced copy to compare.
        if (auto* region = processor.stemsHost.region(); region != nullptr && processor.stemsHost.slot >= 0)
        {
            ASSERT_EQ (region->hosts[processor.stemsHost.slot].linkHash.load(), held) << "round " << round;
        }
    }
}
