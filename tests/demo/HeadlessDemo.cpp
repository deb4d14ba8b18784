// The road of one automatic bounce, without a display: a local stand-in of the Velmora service on
// 127.0.0.1, a Bounce plug-in signed in and linked to a track with automatic sending on, and three
// Stems plug-ins beside it. The headless host renders an offline export; the Bounce plug-in records
// it, lines it up with the stems, zips them and uploads take and stems as the next version. The
// stand-in keeps what it receives in a folder of the build tree that outlives the demo (the plug-in
// deletes its own copy of the take once it is sent), and the demo prints what landed where.
#include "cloud/VelmoraApi.h"
#include "engine/AudioPluginAudioProcessor.h"
#include "host/HeadlessHost.h"
#include "stems/StemsProcessor.h"
#include "tools/fake-cloud/FakeCloud.h"
#include "support/StandInSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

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

// Where the stand-in keeps the take and the stems zip it receives: emptied at each run.
juce::File receivedFolder()
{
    return juce::File (VELMORA_BINARY_DIR).getChildFile ("demo").getChildFile ("received");
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI framework;

    const auto received = receivedFolder();
    received.deleteRecursively();
    received.createDirectory();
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
