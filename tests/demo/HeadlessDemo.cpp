// The road of one automatic bounce, without a display: a local stand-in of the Velmora service on
// 127.0.0.1, a Bounce plug-in signed in and linked to a track with automatic sending on, and three
// Stems plug-ins beside it. The headless host renders an offline export; the Bounce plug-in records
// it, lines it up with the stems, zips them and uploads take and stems as the next version. The
// stand-in keeps what it receives in a folder of the build tree that outlives the demo (the plug-in
// deletes its own copy of the take once it is sent), or, when this user can't write there, in a
// folder of the user's own; the demo prints what landed where and fails when a stem is missing.
#include "cloud/VelmoraApi.h"
#include "platform/DataFolders.h"
#include "engine/AudioPluginAudioProcessor.h"
#include "host/HeadlessHost.h"
#include "stems/StemsProcessor.h"
#include "tools/fake-cloud/FakeCloud.h"
#include "support/StandInSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <optional>

namespace
{
constexpr double rate = 48000.0;

void say (const juce::String& text)
{
    std::printf ("%s\n", text.toRawUTF8());
    std::fflush (stdout);
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    for (auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs; ! done();)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return true;
}

void seed (FakeCloud& cloud)
{
    FakeCloud::User user;
    user.uid = "demo-user";
    user.userName = "Demo Musician";
    user.storageLimit = 10LL * 1000 * 1000 * 1000;
    cloud.addUser (user);
    cloud.addArtist ({ "demo-artist", "The Demo Band", "", { "demo-user" } });
    cloud.addProject ({ "demo-artist", "demo-project", "First Album", "", { { "demo-user", "Owner" } } });
    cloud.addTrack ("demo-project", "demo-track", "Opening Song", 2);
}

void signIn (AudioPluginAudioProcessor& bounce, FakeCloud& cloud)
{
    bounce.session = standInSession (cloud, "demo-user", "Demo Musician");

    const Model::LinkedTrack link { "demo-artist", "demo-project", "demo-track", "The Demo Band", "First Album", "Opening Song", "" };
    bounce.setLinkedTrack (link);
    BounceController::Target target;
    target.setLink (link);
    target.nextVersion = 3;
    target.orderIndex = 1;
    bounce.controller.setTarget (target);
    bounce.autoSend = true;
}

// True when this user can make `folder` (emptied first) and write a file in it.
bool writable (const juce::File& folder)
{
    folder.deleteRecursively();
    const auto probe = folder.getChildFile (".written");
    const bool ok = folder.createDirectory() && probe.replaceWithText ("x") && probe.deleteFile();
    return ok && folder.isDirectory();
}

// Where the stand-in keeps the take and the stems zip it receives, emptied at each run: in the
// build tree, or, when this user can't write there (another user's build), under the user's data
// folder. None when neither can be written.
juce::File receivedFolder()
{
    const auto inBuild = juce::File (VELMORA_BINARY_DIR).getChildFile ("demo").getChildFile ("received");

    if (writable (inBuild))
        return inBuild;

    const auto own = juce::File (juce::String (DataFolders::applicationData())).getChildFile ("Velmora headless demo").getChildFile ("received");
    say ("This user can't write to " + inBuild.getFullPathName() + " (a build of another user?).");

    if (! writable (own))
    {
        say ("Nor to " + own.getFullPathName() + ": the stand-in would have nowhere to keep what it receives.");
        return {};
    }

    say ("What the stand-in receives goes to " + own.getFullPathName() + " instead.");
    return own;
}

// The WAV entries of a stems zip as the stand-in stored it ("<package>/<stem>.wav").
juce::StringArray wavsIn (const juce::File& zip)
{
    juce::StringArray names;
    juce::ZipFile archive (zip);

    for (int i = 0; i < archive.getNumEntries(); ++i)
        if (auto* entry = archive.getEntry (i); entry != nullptr && entry->filename.endsWithIgnoreCase (".wav"))
            names.add (entry->filename.fromLastOccurrenceOf ("/", false, false).upToLastOccurrenceOf (".", false, false));

    return names;
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI framework;

    const auto received = receivedFolder();

    if (received == juce::File())
        return 1;

    FakeCloud::Options storage;
    storage.storageFolder = received;
    FakeCloud cloud (storage);
    seed (cloud);
    VelmoraApi::setConfigForTesting ({ "velmora-debug", cloud.functionsBaseUrl(), cloud.webApiKey() },
                                     { cloud.identityHost(), cloud.identityHost() });
    say ("Local stand-in of the Velmora service: " + cloud.baseUrl());

    auto bounce = std::make_unique<AudioPluginAudioProcessor>();
    // No plug-in wrapper and no DAW the framework knows: the export log names the demo's host.
    bounce->controller.hostDescription = "Velmora headless host ("
                                       + juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileNameWithoutExtension()
                                       + ") Headless";
    std::vector<std::unique_ptr<StemsProcessor>> stems;
    const juce::StringArray names { "Drums", "Bass", "Vocals" };
    HeadlessHost daw;
    daw.add (*bounce, Signals::sine (rate));

    for (int i = 0; i < names.size(); ++i)
    {
        stems.push_back (std::make_unique<StemsProcessor>());
        juce::AudioProcessor::TrackProperties track;
        track.name = names[i];
        stems.back()->updateTrackProperties (track);
        daw.add (*stems.back(), Signals::sine (rate, 0.2f + 0.1f * (float) i));
    }

    daw.prepare (rate, 512);
    signIn (*bounce, cloud);
    say ("Signed in as Demo Musician; linked to \"Opening Song\" of \"First Album\"; automatic sending on.");

    // Wait until the Bounce plug-in background-arms and the Stems plug-ins follow it.
    if (! pumpUntil ([&] { return bounce->capture.backgroundArmed.load(); }, 5000))
    {
        say ("The Bounce plug-in did not arm itself.");
        return 1;
    }

    pumpUntil ([] { return false; }, 500);

    // The export log keeps the lines of earlier runs: this run's start after them.
    const auto log = CaptureEngine::capturesFolder().getParentDirectory().getChildFile ("Export log.txt");
    const auto earlierRuns = log.loadFileAsString().length();
    auto thisRunsLines = [&] { return log.loadFileAsString().substring (earlierRuns); };

    say ("Rendering an 8-second offline export from bar 5...");
    RenderOptions options;
    options.totalSamples = (juce::int64) (8 * rate);
    options.timeline = Timelines::continuous (rate, 384000);
    options.exportStyle = ExportStyle::auStyle;
    daw.renderOnThread (options);

    const bool sent = pumpUntil ([&] { return bounce->uploader.stage == Uploader::done || bounce->uploader.stage == Uploader::failed; }, 60000);

    if (! sent || bounce->uploader.stage != Uploader::done)
    {
        say ("The bounce was not sent: " + (sent ? bounce->uploader.error : juce::String ("timed out")));
        return 1;
    }

    for (auto& version : cloud.versions ("demo-track"))
        say ("Version " + juce::String (version.number) + " of \"Opening Song\": "
             + (version.seeded ? juce::String ("seeded by the stand-in (no audio)")
                               : "audio " + version.audioObjectKey
                                     + (version.stemsObjectKey.isNotEmpty() ? ", stems " + version.stemsObjectKey : juce::String())));

    say ("The stand-in kept what it received in " + received.getFullPathName() + ":");

    for (auto& object : cloud.objects())
        say ("  " + object.file.getFileName() + " (" + juce::String (object.size) + " bytes, " + object.contentType + "), sent as " + object.key);

    // Every Stems plug-in's stem must have come with the version, by name.
    const auto versions = cloud.versions ("demo-track");
    const auto stemsKey = versions.empty() ? juce::String() : versions.back().stemsObjectKey;
    const auto zip = stemsKey.isEmpty() ? std::nullopt : cloud.object (stemsKey);
    const auto arrived = zip ? wavsIn (zip->file) : juce::StringArray();
    juce::StringArray missing;

    for (auto& name : names)
        if (! arrived.contains (name))
            missing.add (name);

    say ("Stems that arrived with the version: " + juce::String (arrived.size()) + " of " + juce::String (names.size())
         + (arrived.isEmpty() ? juce::String() : " (" + arrived.joinIntoString (", ") + ")"));

    if (! missing.isEmpty())
    {
        say ("Missing: " + missing.joinIntoString (", ") + ". The version was sent without "
             + (missing.size() == 1 ? "this stem." : "these stems."));
        return 1;
    }

    // The controller writes the upload's end line at its next tick.
    pumpUntil ([&] { return thisRunsLines().contains ("upload done"); }, 5000);
    say ("Reports: " + Uploader::reportsFolder().getFullPathName());
    say ("Export log (this run's lines): " + log.getFullPathName());
    say (thisRunsLines().trimEnd());

    stems.clear();
    bounce.reset();
    VelmoraApi::resetConfigForTesting();
    return 0;
}
