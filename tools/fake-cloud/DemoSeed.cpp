#include "tools/fake-cloud/DemoSeed.h"

void DemoSeed::apply (FakeCloud& cloud)
{
    FakeCloud::User user;
    user.uid = uid;
    user.userName = "Demo Musician";
    user.tier = "pro";
    // Usage starts at 1.2 of 10 billion bytes, or 12 percent. FakeCloud::user adds what storage
    // reports for this uid on top.
    user.bytesUsed = 1200000000;
    user.storageLimit = 10000000000;
    cloud.addUser (user);

    cloud.addArtist ({ artistId, "Demo Artist", {}, juce::StringArray (uid) });
    cloud.addProject ({ artistId, projectId, "Demo Project", {}, { { uid, "Owner" } } });
    cloud.addProject ({ artistId, reviewProjectId, "Review Project", {}, { { uid, "Creative" } } });
    // The order of these calls sets the track order: First Song gets index 0, the Radio Edit 1 and
    // Night Drive 2. Night Drive has no versions yet.
    cloud.addTrack (projectId, trackId, "First Song", 2);
    cloud.addTrack (projectId, "DemoTrack00000000003", "First Song (Radio Edit)", 1);
    cloud.addTrack (projectId, "DemoTrack00000000004", "Night Drive", 0);
    cloud.addTrack (reviewProjectId, "DemoTrack00000000002", "Second Song", 1);

    // Enough for a grid of several rows: a second artist, a project without tracks yet, and a
    // project the user only collaborates on.
    cloud.addArtist ({ "demo-artist-2", "Nova Lights", {}, juce::StringArray (uid) });
    // Has no owners, so the user reaches its project only through the Member role given below.
    cloud.addArtist ({ "demo-artist-3", "Guest Artist", {}, {} });
    cloud.addProject ({ "demo-artist-2", "demo-project-2", "Supernova EP", {}, { { uid, "Owner" } } });
    cloud.addTrack ("demo-project-2", "DemoTrack00000000005", "Supernova", 3);
    cloud.addProject ({ "demo-artist-2", "demo-project-3", "Empty Single", {}, { { uid, "Owner" } } });
    cloud.addProject ({ "demo-artist-3", "demo-project-4", "Guest Feature", {}, { { uid, "Member" } } });
    cloud.addTrack ("demo-project-4", "DemoTrack00000000006", "Feature Verse", 4);

    // One clock reading serves all comments, which keeps their distances exact: the reply is 30
    // minutes old and its parent 60.
    const auto now = juce::Time::currentTimeMillis();
    FakeCloud::Comment reply { "Agreed, keep it.", "Demo Musician", {}, false, now - 1800000, {} };
    cloud.addComment (trackId, { "0:42 Love the lift here", "Sam Producer", {}, false, now - 3600000, { reply } });
    cloud.addComment (trackId, { "1:05 Vocals a touch loud", "Former Collaborator", {}, true, now - 7200000, {} });
    cloud.addComment (trackId, { "0:02:10 - the last chorus could open up more", "Sam Producer", {}, false,
                                 now - 3 * 86400000LL, {} });
    cloud.addComment (trackId, { "Great mix overall, send the next one when it's ready.", "Alex Manager", {}, false,
                                 now - 9 * 86400000LL, {} });
}
