#include "bounce/ControllerFixture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace
{
class NoticesAndLog : public ControllerTest
{
};
} // namespace

// Each notice's text, with its variable parts read when it is asked for.
TEST_F (NoticesAndLog, NoticesReadAsTheUserSeesThem)
{
    auto& c = controller();
    c.minSeconds = 5.0;
    c.neededBytes = 250000000;
    c.quota.storageLimit = 1000;
    c.quota.bytesUsed = 5000;
    bounce->uploader.error = "Can't reach Velmora. Check your internet connection.";
    c.failedTakeError = "Couldn't write the whole take to /x/take.wav: the disk may be full";

    struct Case
    {
        Notice notice;
        const char* text;
    };

    for (auto n : { Case { Notice::none, "" },
                    Case { Notice::silent, "Silent bounce: not sent automatically" },
                    Case { Notice::tooShort, "Export shorter than 5 s: not sent to Velmora" },
                    Case { Notice::stemExport, "Stem export from your DAW: not sent to Velmora" },
                    Case { Notice::noStorage, "Not enough storage: 250 MB needed, 1 MB left" },
                    Case { Notice::forApproval, "Collaborators send for approval: this bounce waits in Review" },
                    Case { Notice::sendFailed, "The bounce couldn't be sent: Can't reach Velmora. Check your internet connection." },
                    Case { Notice::sameTrack, "Another Velmora Bounce in this session sends to this track. Link this one to another track" },
                    Case { Notice::recordingFailed, "The bounce couldn't be recorded: Couldn't write the whole take to /x/take.wav: the disk may be full" },
                    Case { Notice::exportPaused, "The export paused, so this bounce may be incomplete: it waits in Review" },
                    Case { Notice::gaps, "Part of the export couldn't be recorded in time, so this bounce has gaps" },
                    Case { Notice::exportPausedUnclear, "The export paused, and your DAW gave no position to tell whether it then went on "
                                                        "or started again: this bounce waits in Review" },
                    Case { Notice::exportWentOn, "The export went on after a pause: this bounce holds only the part after it, "
                                                 "so it waits in Review" },
                    Case { (Notice) 17, "" } })
    {
        c.notice = n.notice;
        EXPECT_EQ (c.noticeText(), n.text) << (int) n.notice;
    }

    c.notice = Notice::tooShort;
    c.minSeconds = 7.9;
    EXPECT_EQ (c.noticeText(), "Export shorter than 7 s: not sent to Velmora");

    // setNotice keeps the time and the text as it read then.
    const auto before = juce::Time::getMillisecondCounter();
    c.setNotice (Notice::silent);
    EXPECT_EQ (c.notice, Notice::silent);
    EXPECT_LE (c.noticeAt - before, juce::Time::getMillisecondCounter() - before);
}

// Sizes in the storage notice: whole megabytes (halves to even, at least 1) below a gigabyte,
// gigabytes with one decimal above.
TEST_F (NoticesAndLog, SizesInTheStorageNotice)
{
    struct Case
    {
        juce::int64 bytes;
        const char* text;
    };

    auto& c = controller();
    c.notice = Notice::noStorage;
    c.quota.storageLimit = 10000000000LL;

    for (auto s : { Case { 0, "1 MB" }, Case { 1400000, "1 MB" }, Case { 2500000, "2 MB" }, Case { 3500000, "4 MB" },
                    Case { 250000000, "250 MB" }, Case { 999999999, "1000 MB" }, Case { 1000000000, "1.0 GB" },
                    Case { 4260000000LL, "4.3 GB" }, Case { 9900000000LL, "9.9 GB" } })
    {
        c.neededBytes = s.bytes;
        c.quota.bytesUsed = c.quota.storageLimit - s.bytes;
        EXPECT_EQ (c.noticeText(), "Not enough storage: " + juce::String (s.text) + " needed, " + s.text + " left") << s.bytes;
    }
}

// Past 204,800 bytes the log drops its older half, counted in characters, up to and including the
// first line feed at or after the middle; the rest is rewritten with CR LF and the new lines follow
// with LF. Python works out what must remain.
TEST_F (NoticesAndLog, TheExportLogDropsItsOlderHalfByCharacters)
{
    auto log = exportLog();
    log.getParentDirectory().createDirectory();
    const auto old = root.getChildFile ("old log.txt");
    auto made = TestSupport::python (R"(
import sys
lines, size, n = [], 0, 0
while size < 300000:
    line = '2024-05-01 17:03:%02d  Host  take %d: Grüße 日本語 🎵 %s' % (n % 60, n, 'x' * (n % 37))
    lines.append(line)
    size += len(line.encode('utf-8')) + 1
    n += 1
text = '\n'.join(lines) + '\n'
data = text.encode('utf-8')[:300000]
while True:
    try:
        data.decode('utf-8'); break
    except UnicodeDecodeError:
        data = data[:-1]
data = data + b'z' * (300000 - len(data))
open(sys.argv[1], 'wb').write(data)
)", { old.getFullPathName() });
    ASSERT_EQ (made.exitCode, 0) << made.output;
    ASSERT_EQ (old.getSize(), 300000);
    ASSERT_TRUE (old.copyFileTo (log));

    bounce->autoSend = true;
    controller().setNotice (Notice::silent);
    controller().timerCallback();

    auto check = TestSupport::python (R"(
import sys, re
old = open(sys.argv[1], 'rb').read().decode('utf-8')
new = open(sys.argv[2], 'rb').read()
kept = old[old.index('\n', len(old) // 2) + 1:].replace('\n', '\r\n').encode('utf-8')
assert 100000 < len(kept) < 200000 and new.startswith(kept), 'the kept part differs'
assert len(old[:len(old) // 2].encode('utf-8')) != len(old) // 2, 'characters and bytes must differ'
rest = new[len(kept):].decode('utf-8')
assert re.fullmatch(r'\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  ' + re.escape(sys.argv[3]) + r'  not sent automatically: Silent bounce: not sent automatically\n', rest), rest
print('ok', len(old), len(kept))
)", { old.getFullPathName(), log.getFullPathName(), bounce->controller.hostDescription });
    EXPECT_TRUE (check.output.startsWith ("ok")) << check.output;
}

// While automatic sending is off, lines are dropped: the log is neither created nor cut.
TEST_F (NoticesAndLog, WithoutAutomaticSendingTheLogIsLeftAlone)
{
    bounce->autoSend = false;
    controller().setNotice (Notice::sameTrack);
    controller().timerCallback();
    EXPECT_FALSE (exportLog().exists());

    exportLog().getParentDirectory().createDirectory();
    const juce::String big = juce::String::repeatedString ("a line of an old log\n", 12000);
    ASSERT_TRUE (exportLog().replaceWithText (big, false, false, "\n"));
    controller().setNotice (Notice::silent);
    controller().timerCallback();
    EXPECT_EQ (exportLog().loadFileAsString(), big);

    // Lines queued while it was off stay dropped once it is on again.
    bounce->autoSend = true;
    controller().timerCallback();
    EXPECT_EQ (exportLog().loadFileAsString(), big);
}

// Lines of one tick share one time stamp; the take's line says how it started and how fast.
TEST_F (NoticesAndLog, ATickWritesItsLinesWithOneTimeStamp)
{
    bounce->autoSend = true;
    TakeSetup setup;
    setup.peak = 0.0f;   // an armed silent take stays, with its notice
    finishTake (setup);
    engine().updateResult ([] (Result& r) { r.seconds = 12.0; r.renderSpeed = 9.96; r.detectedBy = "render speed"; });
    controller().timerCallback();

    auto lines = juce::StringArray::fromLines (exportLog().loadFileAsString().trimEnd());
    ASSERT_EQ (lines.size(), 2) << exportLog().loadFileAsString();
    const auto prefix = lines[0].substring (0, 21 + bounce->controller.hostDescription.length() + 2);
    EXPECT_TRUE (lines[1].startsWith (prefix));
    EXPECT_EQ (lines[0].substring (prefix.length()), "recorded 12.0 s, started by render speed (10.0x real time)");
    EXPECT_EQ (lines[1].substring (prefix.length()), "not sent automatically: Silent bounce: not sent automatically");
    EXPECT_EQ (controller().notice, Notice::silent);
    EXPECT_EQ (engine().state.load(), CaptureEngine::finished);
    EXPECT_TRUE (uploads.empty());
}

// When the version went up but its stems could not follow (a full disk for the zip, a refused
// attach), the notice says so instead of "couldn't be sent".
TEST_F (NoticesAndLog, AVersionSentWithoutItsStemsIsToldAsSuch)
{
    auto& c = controller();
    auto& uploader = bounce->uploader;
    c.notice = Notice::sendFailed;
    uploader.error = "The stems couldn't be prepared: Couldn't write the stems zip (is the disk full?).";

    uploader.finalized = true;
    uploader.versionNumber = 3;
    EXPECT_EQ (c.noticeText(), "v3 was sent without its stems: The stems couldn't be prepared: Couldn't write the stems zip (is the disk full?).");

    uploader.versionNumber = 0;
    EXPECT_TRUE (c.noticeText().startsWith ("The new version was sent without its stems: "));

    uploader.finalized = false;
    EXPECT_TRUE (c.noticeText().startsWith ("The bounce couldn't be sent: "));
}

// The line written when an automatic upload starts is followed by one when it ends, so the log
// never shows a bounce as sent that then failed, was cancelled or never finished.
TEST_F (NoticesAndLog, TheEndOfAnAutomaticUploadIsLogged)
{
    struct Case
    {
        const char* what;
        int stage;
        bool finalized;
        int lastStatus;
        const char* line;
    };

    const Case cases[] = {
        { "sent", Uploader::done, true, 0, "upload done: sent as v4, with 2 stems" },
        { "refused", Uploader::failed, false, 400, "upload failed: The bounce couldn't be sent: Refused." },
        { "stems refused", Uploader::failed, true, 400, "upload failed: v4 was sent without its stems: Refused." },
        { "cancelled", Uploader::idle, false, 0, "upload cancelled" },
        { "cancelled after finalize", Uploader::idle, true, 0, "upload cancelled after v4 was sent" },
    };

    bounce->autoSend = true;
    setTarget();

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        exportLog().deleteFile();
        finishedStems (2);
        finishTake ({});
        ASSERT_TRUE (controller().send ({}, true));
        auto& uploader = bounce->uploader;
        uploader.request = uploads.back();
        uploader.stage = Uploader::presigningAudio;
        controller().timerCallback();
        ASSERT_TRUE (exportLog().loadFileAsString().contains ("sent automatically as v4, with 2 stems"));
        EXPECT_FALSE (exportLog().loadFileAsString().contains ("upload ")) << "still running";

        uploader.stage = c.stage;
        uploader.finalized = c.finalized;
        uploader.versionNumber = c.finalized ? 4 : 0;
        uploader.stemsAttached = c.stage == Uploader::done;
        uploader.stemCount = 2;
        uploader.lastStatus = c.lastStatus;
        uploader.error = "Refused.";
        controller().timerCallback();
        controller().timerCallback();

        auto lines = juce::StringArray::fromLines (exportLog().loadFileAsString().trimEnd());
        auto ends = 0;

        for (auto& line : lines)
            ends += line.contains ("  upload ") ? 1 : 0;

        EXPECT_EQ (ends, 1) << exportLog().loadFileAsString();
        EXPECT_TRUE (exportLog().loadFileAsString().contains (juce::String ("  ") + c.line + "\n")) << exportLog().loadFileAsString();
        uploader.stage = Uploader::idle;
        controller().timerCallback();
    }
}

// Without a usable link every bounce goes without stems: the window and the export log say why,
// once per cause (the log as soon as automatic sending is on), and a version sent without its stems
// says so.
TEST_F (NoticesAndLog, StemsThatCantBeRecordedAreToldOnce)
{
    struct Case
    {
        const char* name;
        bool needsRoot;
        std::function<void()> beforeStart;   // with no Bounce plug-in running
        std::function<void()> afterStart;
        std::function<juce::String()> text;
    };

    const auto linkFolder = [] { return StemsLink::linkFolder(); };
    const auto fillHostSlots = [this] {
        // Live garbage in every host slot, ours taken over too.
        for (auto& slot : host().region()->hosts)
        {
            slot.hostId = StemsLink::randomId();
            slot.heartbeat = StemsLink::nowMs();
            slot.startedAt = 1;
        }

        host().heartbeat();
    };

    const Case cases[] = {
        { "every host slot taken", false, {}, fillHostSlots,
          [] { return juce::String ("Stems can't be recorded: the link between the Velmora plug-ins is full"); } },
        { "the link file cut short", false, {}, [this] {
              ASSERT_EQ (::truncate (StemsLink::linkFile().getFullPathName().toRawUTF8(), 0), 0);
              host().heartbeat();
          },
          [] { return "Stems can't be recorded: " + StemsLink::linkFile().getFullPathName() + " was cut short by another program"; } },
        { "the link folder of another user", true, [&] {
              ASSERT_EQ (::mkdir (linkFolder().getFullPathName().toRawUTF8(), 0700), 0);
              ASSERT_EQ (::chown (linkFolder().getFullPathName().toRawUTF8(), 65534, 65534), 0);
          }, {},
          [&] { return "Stems can't be recorded: " + linkFolder().getFullPathName() + " belongs to another user"; } },
    };

    for (const auto& c : cases)
    {
        if (c.needsRoot && ::geteuid() != 0)
            continue;

        SCOPED_TRACE (c.name);
        bounce.reset();
        linkFolder().deleteRecursively();

        if (c.beforeStart)
            c.beforeStart();

        bounce = std::make_unique<AudioPluginAudioProcessor>();
        controller().stopTimer();
        controller().startUpload = [this] (const Uploader::Request& r) { uploads.push_back (r); };
        uploads.clear();
        exportLog().deleteFile();
        setTarget();

        if (c.afterStart)
            c.afterStart();

        const auto expected = c.text();

        // The window first (automatic sending off: nothing for the log).
        bounce->autoSend = false;
        controller().timerCallback();
        EXPECT_EQ (controller().notice, Notice::noStems);
        EXPECT_EQ (controller().noticeText(), expected);
        EXPECT_FALSE (exportLog().exists());

        // Automatic sending on: the log says it once, however many ticks follow.
        bounce->autoSend = true;
        controller().setNotice (Notice::silent);
        for (int i = 0; i < 3; ++i)
            controller().timerCallback();

        EXPECT_EQ (controller().notice, Notice::silent) << "told once in the window";
        const auto log = exportLog().loadFileAsString();
        EXPECT_EQ (juce::StringArray::fromLines (log.trimEnd()).size(), 2) << log;
        EXPECT_TRUE (log.contains ("  " + expected + "\n")) << log;

        // A take sent meanwhile goes without stems, and says so.
        finishTake ({});
        controller().timerCallback();
        ASSERT_EQ (uploads.size(), 1u);
        EXPECT_FALSE (uploads.back().hasStems());
        EXPECT_TRUE (uploads.back().withoutStemsLink);
        EXPECT_TRUE (exportLog().loadFileAsString().contains ("  sent automatically as v4, without its stems\n"));
        EXPECT_EQ (exportLog().loadFileAsString().indexOf (expected), exportLog().loadFileAsString().lastIndexOf (expected));
    }

    bounce.reset();
    linkFolder().deleteRecursively();
}

// With the link working, a take without stems is sent as it always was: nothing said about stems.
TEST_F (NoticesAndLog, ATakeWithoutStemsOverAWorkingLinkSaysNothingAboutStems)
{
    bounce->autoSend = true;
    setTarget();
    finishTake ({});
    controller().timerCallback();
    ASSERT_EQ (uploads.size(), 1u);
    EXPECT_FALSE (uploads.back().withoutStemsLink);
    EXPECT_NE (controller().notice, Notice::noStems);
    EXPECT_TRUE (exportLog().loadFileAsString().contains ("  sent automatically as v4\n"));
}

// The plug-in is removed (or the session closed) while an automatic upload is under way: the
// upload stops with it, and the log's last word says so and where the take and its stems stay,
// rather than leaving "sent automatically" as the story. What the log had not told yet is told.
TEST_F (NoticesAndLog, AnUploadCutShortByClosingThePluginIsLoggedAsInterrupted)
{
    struct Case
    {
        const char* what;
        int stage;
        bool finalized;
        bool stems;
        bool automatic = true;
        bool autoSendAtClose = true;
        const char* line;   // the log's last message; nullptr: nothing after the send's own line
    };

    const Case cases[] = {
        { "sending the take", Uploader::uploadingAudio, false, true, true, true,
          "upload interrupted: the plug-in was closed before v4 was sent; the take is kept at {take}, its stems in {stems}" },
        { "sending the take, no stems", Uploader::presigningAudio, false, false, true, true,
          "upload interrupted: the plug-in was closed before v4 was sent; the take is kept at {take}" },
        { "finalizing", Uploader::finalizing, false, true, true, true,
          "upload interrupted: the plug-in was closed before Velmora confirmed v4; the take is kept at {take}, its stems in {stems}" },
        { "attaching the stems", Uploader::attachingStems, true, true, true, true,
          "upload interrupted: the plug-in was closed after v4 was sent, before Velmora confirmed its stems; the take is kept at {take}, its stems in {stems}" },
        { "sending the stems", Uploader::sendingStems, true, true, true, true,
          "upload interrupted: the plug-in was closed after v4 was sent, before its stems; the take is kept at {take}, its stems in {stems}" },
        { "waiting to try again", Uploader::failed, false, true, true, true,
          "upload interrupted: the plug-in was closed before v4 was sent; the take is kept at {take}, its stems in {stems}" },
        { "done, not told yet", Uploader::done, true, true, true, true, "upload done: sent as v4, with 2 stems" },
        { "automatic sending turned off", Uploader::uploadingAudio, false, true, true, false, nullptr },
        { "sent by the user", Uploader::uploadingAudio, false, true, false, true, nullptr },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        if (bounce == nullptr)
        {
            bounce = std::make_unique<AudioPluginAudioProcessor>();
            controller().stopTimer();
            controller().startUpload = [this] (const Uploader::Request& r) { uploads.push_back (r); };
        }

        exportLog().deleteFile();
        bounce->autoSend = true;
        setTarget();

        if (c.stems)
            finishedStems (2);

        const auto take = finishTake ({});
        ASSERT_TRUE (controller().send ({}, c.automatic));
        auto& uploader = bounce->uploader;
        uploader.request = uploads.back();
        uploader.stage = Uploader::presigningAudio;
        controller().timerCallback();

        uploader.stage = c.stage;
        uploader.finalized = c.finalized;
        uploader.versionNumber = c.finalized ? 4 : 0;
        uploader.stemsAttached = c.stage == Uploader::done;
        uploader.stemCount = 2;
        uploader.lastStatus = 503;
        uploader.error = "Refused.";

        // A failed upload waits for its next try.
        if (c.stage == Uploader::failed)
            controller().timerCallback();

        bounce->autoSend = c.autoSendAtClose;
        const auto before = juce::StringArray::fromLines (exportLog().loadFileAsString().trimEnd());
        bounce.reset();
        const auto lines = juce::StringArray::fromLines (exportLog().loadFileAsString().trimEnd());

        if (c.line == nullptr)
        {
            EXPECT_EQ (lines, before);
            continue;
        }

        auto expected = juce::String (c.line).replace ("{take}", take.file.getFullPathName());

        if (c.stems)
            expected = expected.replace ("{stems}", uploads.back().stems->zip.getParentDirectory().getFullPathName());

        EXPECT_EQ (lines.size(), before.size() + 1) << exportLog().loadFileAsString();
        EXPECT_TRUE (lines[lines.size() - 1].endsWith ("  " + expected)) << lines[lines.size() - 1];
        EXPECT_TRUE (take.file.existsAsFile());
    }
}
