/*
 * Runs a whole take through one bounce plug-in and four stems plug-ins in a headless host, then
 * checks the files and the capture list they leave. The fixture builds the plug-ins and wire()
 * feeds each one impulses at known timeline positions. The tests differ in how a take begins: by
 * an arm token, or by an announced id and an export render. Both wait until the stems have picked
 * up the id over the link before rendering, then wait for the bounce capture and for the stems to
 * finish. checkStems() then judges alignment by the frames at which impulses sit in each file.
 */
#include "engine/AudioPluginAudioProcessor.h"
#include "engine/StemsLinkHost.h"
#include "host/HeadlessHost.h"
#include "link/LinkFixture.h"
#include "stems/StemsProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

using namespace StemsLink;

namespace
{
constexpr double rate = 48000.0;
// Four seconds, 192000 frames or 375 blocks of 512. It must stay above 150052, the last impulse
// framesOf() gives, or the expected sets could not be met.
constexpr juce::int64 takeLength = 4 * 48000;

// One Bounce plug-in on the master and four Stems plug-ins on tracks, in one DAW process: three
// included, the fourth left out. Each track carries impulses at frames of its own; the master
// carries all of them, as a mix would.
class LinkRoad : public LinkTest
{
protected:
    static constexpr int numStems = 4;
    // Index into stems, not a link slot. Other checks count on exactly one track being left out.
    static constexpr int excluded = 3;

    // The base fixture goes first, so its setup is complete before any plug-in is constructed.
    void SetUp() override
    {
        LinkTest::SetUp();
        bounce = std::make_unique<AudioPluginAudioProcessor>();
        const char* names[numStems] = { "Drums", "Bass", "Keys", "Vox" };

        for (int i = 0; i < numStems; ++i)
        {
            stems[(size_t) i] = std::make_unique<StemsProcessor>();
            juce::AudioProcessor::TrackProperties properties;
            properties.name = names[i];
            // The name arrives as a host would deliver it, through the track properties;
            // checkReport() later expects it as both the stem name and the track name.
            stems[(size_t) i]->updateTrackProperties (properties);
        }

        stems[excluded]->included = false;
    }

    // Plug-ins are destroyed here rather than with the fixture object, so that none is alive when
    // the base fixture tears down.
    void TearDown() override
    {
        stems = {};
        bounce.reset();
        LinkTest::TearDown();
    }

    // Impulses of track i at frames (relative to the take's start) of its own.
    static std::vector<juce::int64> framesOf (int i)
    {
        // All twelve frames differ, so a swapped track shows up. The middle impulses lie only 3
        // frames apart (60000, 60003, 60006, 60009), so even a tiny shift changes the set.
        return { 12000 + 1000 * i, 60000 + 3 * i, 150001 + 17 * i };
    }

    // Call once per test, before rendering. The host gets references and raw pointers to plug-ins
    // the fixture owns; that holds because each test's host is a local, gone before TearDown()
    // runs.
    void wire (HeadlessHost& daw, juce::int64 start)
    {
        // These tests play the bounce controller's part on the link themselves.
        bounce->controller.stopTimer();
        std::vector<juce::int64> all;

        for (int i = 0; i < numStems; ++i)
            for (auto f : framesOf (i))
                all.push_back (start + f);

        // Impulses are placed on the timeline, so start is added here and is absent again from the
        // frames expected in the files. With start 96000, the first drum impulse plays at 108000
        // and must be found at frame 12000.
        daw.add (*bounce, Signals::impulses (all), [this] (bool b) { bounce->bounceStateChanged (b); });

        for (int i = 0; i < numStems; ++i)
        {
            std::vector<juce::int64> mine;
            for (auto f : framesOf (i))
                mine.push_back (start + f);

            auto* p = stems[(size_t) i].get();
            daw.add (*p, Signals::impulses (mine), [p] (bool b) { p->bounceStateChanged (b); });
        }

        // Comes after every plug-in has been added. The block size of 512 is also what
        // checkReport() expects to read back.
        daw.prepare (rate, 512);
    }

    // Gives frame indices counted from the beginning of the file. A frame counts only if both
    // channels exceed 0.5, so an impulse missing from one side is reported as missing.
    static std::set<juce::int64> impulsesIn (const juce::File& wav)
    {
        auto decoded = TestSupport::decodeWithSox (wav);
        std::set<juce::int64> frames;

        for (juce::int64 i = 0; i < decoded.frames; ++i)
            if (decoded.at (i, 0) > 0.5f && decoded.at (i, 1) > 0.5f)
                frames.insert (i);

        return frames;
    }

    bool stemsFinished (juce::uint64 id) const
    {
        int finishedCount = 0;

        for (const auto& c : bounce->stemsHost.captures (id))
            if (c.status == CaptureStatus::finished)
                ++finishedCount;

        // Equality, not a minimum: with four tracks and one left out it wants exactly 3, so a
        // finished capture from the excluded track as well would keep the wait from succeeding.
        return finishedCount == numStems - 1;
    }

    // Failure text for the waits. The assertion streams it only when it fails, so it shows the
    // state after the timeout: first each plug-in's own view, then the leader's list for this id.
    std::string describe (juce::uint64 id) const
    {
        juce::String text;

        for (auto& p : stems)
            text << p->getStemName() << ": capture " << juce::String::toHexString (p->captureId) << ", prepared "
                 << juce::String::toHexString (p->preparedCaptureId) << ", target " << juce::String::toHexString (p->targetCaptureId)
                 << ", engine " << p->capture.state.load() << (p->capture.autoStarted ? " auto" : "") << " " << p->capture.getResult().error << "\n";

        for (auto& c : bounce->stemsHost.captures (id))
            text << "slot " << c.slot << " " << c.name << " status " << c.status << "\n";

        return text.toStdString();
    }

    // Every included track left a stem that starts where the take starts, sample for sample; the
    // track left out left nothing.
    void checkStems (juce::uint64 id, juce::int64 start)
    {
        // The master take is checked first, since its start is the reference for every stem. A
        // failed ASSERT leaves only this function, not the calling test.
        const auto take = bounce->capture.getResult();
        ASSERT_TRUE (take.error.isEmpty()) << take.error;
        ASSERT_EQ (take.timelineStartSamples, start);

        // A set, because impulsesIn() returns one; it holds the frames of all four tracks, the
        // excluded one too, as the master still carries its sound.
        std::set<juce::int64> all;
        for (int i = 0; i < numStems; ++i)
            for (auto f : framesOf (i))
                all.insert (f);
        EXPECT_EQ (impulsesIn (take.file), all);

        const auto folder = stemsFolder (id);
        auto captures = bounce->stemsHost.captures (id);

        for (int i = 0; i < numStems; ++i)
        {
            auto& p = *stems[(size_t) i];
            // The slot a plug-in holds on the link names its files and identifies its entry in the
            // list. It need not equal i, so look things up by slot.
            const auto slot = p.member.slot.load();
            const auto wav = folder.getChildFile ("slot-" + juce::String (slot) + ".wav");
            const auto report = wav.withFileExtension (".json");
            auto entry = std::find_if (captures.begin(), captures.end(), [&] (const StemCapture& c) { return c.slot == slot; });

            if (i == excluded)
            {
                // Listed under an armed take's id (it follows the arm token) but with nothing in it.
                if (entry != captures.end())
                {
                    EXPECT_EQ (entry->status, CaptureStatus::none);
                }

                EXPECT_FALSE (wav.exists());
                EXPECT_FALSE (report.exists());
                EXPECT_EQ (p.capture.state.load(), CaptureEngine::idle);
                continue;
            }

            // Stops before entry is dereferenced below. The excluded track never gets here, as it
            // may have no entry at all.
            ASSERT_NE (entry, captures.end());

            SCOPED_TRACE (p.getStemName());
            EXPECT_EQ (entry->status, CaptureStatus::finished);
            EXPECT_EQ (entry->timelineStart, start);
            EXPECT_EQ (entry->samples, takeLength);
            EXPECT_EQ (entry->sampleRate, 48000);
            EXPECT_EQ (entry->name, p.getStemName());
            EXPECT_EQ (TestSupport::soxi (wav, "-b"), "24");

            // Relative to the take's start: for track 2 that is 14000, 60006 and 150035. A stem
            // beginning one frame late would show each of them one lower.
            const auto expected = framesOf (i);
            EXPECT_EQ (impulsesIn (wav), std::set<juce::int64> (expected.begin(), expected.end()));

            checkReport (report, p, slot, start);
        }
    }

    // The report's keys and their order, read by Python's own JSON parser.
    static void checkReport (const juce::File& report, StemsProcessor& p, int slot, juce::int64 start)
    {
        // The pairs hook makes the parser hand over key and value pairs in file order, which a
        // parsed object on the JUCE side would not be relied on to show. The start position is
        // passed on as text and compared as text.
        const char* script = R"(
import json, sys
with open(sys.argv[1], encoding='utf-8') as f:
    pairs = json.load(f, object_pairs_hook=lambda kv: kv)
d = dict(pairs)
print(json.dumps({'keys': [k for k, _ in pairs], 'plugin': d['plugin'], 'stemName': d['stemName'],
                  'trackName': d['trackName'], 'slot': d['slot'], 'blockSize': d['blockSize'],
                  'latency': d['hostLatencySamples'], 'start': str(d['timelineStartSamples']),
                  'samples': d['samples'], 'file': d['file'], 'error': d['error']}))
)";
        auto answer = TestSupport::python (script, { report.getFullPathName() });
        // On failure the output is an error text rather than JSON, and the array access below
        // would have nothing to work on.
        ASSERT_EQ (answer.exitCode, 0) << answer.output;
        auto json = juce::JSON::parse (answer.output);

        juce::StringArray keys;
        for (auto& k : *json["keys"].getArray())
            keys.add (k.toString());

        // Order counts as well as presence, so adding, renaming or moving a report key means
        // changing this string.
        EXPECT_EQ (keys.joinIntoString (","),
                   "file,sampleRate,channels,offline,samples,timelineStartSamples,peak,droppedAudio,blocks,"
                   "blocksWithoutPosition,startTrimmed,timelineComplete,detectedBy,renderSpeed,timeline,bpm,error,"
                   "plugin,stemName,trackName,slot,blockSize,hostLatencySamples");
        EXPECT_EQ (json["plugin"].toString(), "Velmora Stems");
        EXPECT_EQ (json["stemName"].toString(), p.getStemName());
        EXPECT_EQ (json["trackName"].toString(), p.getStemName());
        EXPECT_EQ ((int) json["slot"], slot);
        EXPECT_EQ ((int) json["blockSize"], 512);
        EXPECT_EQ ((int) json["latency"], 0);
        EXPECT_EQ (json["start"].toString(), juce::String (start));
        EXPECT_EQ ((juce::int64) json["samples"], takeLength);
        EXPECT_EQ (json["file"].toString(), "slot-" + juce::String (slot) + ".wav");
        EXPECT_EQ (json["error"].toString(), "");
    }

    std::unique_ptr<AudioPluginAudioProcessor> bounce;
    std::array<std::unique_ptr<StemsProcessor>, numStems> stems;
};
} // namespace

// The user arms; the DAW plays from a beat; the transport stops.
TEST_F (LinkRoad, AnArmedTakeLeavesAlignedStems)
{
    const juce::int64 start = 96000; // bar 2 at 120 bpm: on the grid
    HeadlessHost daw;
    wire (daw, start);

    ASSERT_TRUE (bounce->stemsHost.isLeader());
    bounce->capture.arm();
    bounce->stemsHost.armTake();
    const auto token = bounce->stemsHost.armToken;
    ASSERT_NE (token, 0u);

    // Rendering must not begin earlier, or a stem could miss the start of the take. The excluded
    // track also has to show the token, but is not required to be armed.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] {
        for (int i = 0; i < numStems; ++i)
            if (stems[(size_t) i]->captureId != token || (i != excluded && stems[(size_t) i]->capture.state.load() != CaptureEngine::armed))
                return false;
        return true;
    }, 5000));
    EXPECT_EQ (stems[excluded]->capture.state.load(), CaptureEngine::idle);

    RenderOptions play;
    play.totalSamples = takeLength;
    play.timeline = Timelines::continuous (rate, start);
    play.speed = 4.0;
    daw.renderOnThread (play);

    // No timeline is set for this short stretch of two blocks; it follows the played part so that
    // the capture can end.
    RenderOptions stop;
    stop.totalSamples = 1024;
    daw.render (stop);

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return bounce->capture.state.load() == CaptureEngine::finished; }, 20000));
    // Sent only after the master capture has finished, and needed here because the controller's
    // timer is stopped.
    bounce->stemsHost.stopStems();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return stemsFinished (token); }, 20000)) << describe (token);

    checkStems (token, start);
}

// Automatic sending: the Bounce plug-in background-arms and announces the next capture id; the DAW
// exports with its non-real-time flag; every included track records by itself into that capture.
TEST_F (LinkRoad, ABackgroundArmedExportLeavesAlignedStems)
{
    // A bar of four beats at 120 bpm is 96000 samples at this rate, so five bars lie before this
    // point.
    const juce::int64 start = 480000; // bar 6
    HeadlessHost daw;
    wire (daw, start);

    bounce->capture.setBackgroundArmed (true);
    bounce->stemsHost.drawNextCaptureId();
    // Done by hand in the controller's place. The id is drawn first, then marked as published, and
    // then read back from the shared region, where the stems see it.
    bounce->stemsHost.nextIdPublished = true;
    const auto announced = bounce->stemsHost.region()->header.nextCaptureId.load();
    ASSERT_NE (announced, 0u);

    // Both conditions matter: a stem must know the announced id and be armed in the background,
    // otherwise the export could start before it is ready to record.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] {
        for (int i = 0; i < numStems; ++i)
            if (i != excluded && ! (stems[(size_t) i]->preparedCaptureId == announced && stems[(size_t) i]->capture.backgroundArmed.load()))
                return false;
        return true;
    }, 5000));
    EXPECT_FALSE (stems[excluded]->capture.backgroundArmed.load());

    RenderOptions exportRender;
    exportRender.totalSamples = takeLength;
    exportRender.timeline = Timelines::continuous (rate, start);
    exportRender.exportStyle = ExportStyle::auStyle;
    daw.renderOnThread (exportRender);

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return bounce->capture.state.load() == CaptureEngine::finished; }, 20000));
    // Confirms that the take was recognised by the intended route, not by some other form of
    // detection.
    ASSERT_TRUE (bounce->capture.getResult().detectedBy == "offline flag");

    // The bounce controller adopts the announced id as the take's id.
    bounce->stemsHost.armToken = announced;
    // The id goes into both the host's own field and the shared header, so the two agree before
    // the captures are awaited.
    bounce->stemsHost.region()->header.armToken = announced;
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return stemsFinished (announced); }, 20000)) << describe (announced);

    checkStems (announced, start);
}
