// The link file lies in a folder that fills up (a tmpfs) and that any process of this user can
// change: a full file system and a file cut short while mapped must leave the plug-ins working
// alone, never take the host down with a bus error.
#include "engine/StemsLinkHost.h"
#include "link/LinkFixture.h"
#include "stems/StemsLinkMember.h"
#include "support/ForkedChild.h"
#include "support/OwnMounts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <functional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace StemsLink;

namespace
{
constexpr int pageSize = 4096;

// A tiny tmpfs mounted over a folder for as long as it lives (mounting needs root, or a user and
// mount namespace of the test's own).
struct SmallDisk
{
    explicit SmallDisk (const juce::File& where) : at (where)
    {
        const auto mount = TestSupport::run ({ "mount", "-t", "tmpfs", "-o", "size=256k,mode=0700", "velmora-test",
                                               at.getFullPathName() });
        mounted = mount.exitCode == 0;
        output = mount.output;
    }

    ~SmallDisk()
    {
        if (mounted)
            TestSupport::run ({ "umount", at.getFullPathName() });
    }

    // Fills the disk, then frees `freePages` pages again.
    bool fillLeaving (int freePages) const
    {
        const auto path = at.getChildFile ("filler").getFullPathName();
        const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

        if (fd < 0)
            return false;

        char page[pageSize] = {};
        off_t written = 0;

        while (::write (fd, page, sizeof (page)) == (ssize_t) sizeof (page))
            written += pageSize;

        const bool ok = written >= (off_t) freePages * pageSize
                     && ::ftruncate (fd, written - (off_t) freePages * pageSize) == 0;
        ::close (fd);
        return ok;
    }

    juce::File at;
    bool mounted = false;
    juce::String output;
};

// What the handlers below write each time they run, set before forking: one "[..]" per run, telling
// whether SIGUSR1 (M) and SIGBUS (B) were blocked while it ran (lower case: not blocked).
const char* runsFile = nullptr;

void recordRun()
{
    sigset_t now;
    ::pthread_sigmask (SIG_SETMASK, nullptr, &now);
    const char text[4] = { '[', ::sigismember (&now, SIGUSR1) == 1 ? 'M' : 'm', ::sigismember (&now, SIGBUS) == 1 ? 'B' : 'b', ']' };
    const int fd = ::open (runsFile, O_WRONLY | O_CREAT | O_APPEND, 0600);
    (void) ::write (fd, text, sizeof (text));
    ::close (fd);
}

void recordAndReturn (int) { recordRun(); }
void recordAndReturnWithInfo (int, siginfo_t*, void*) { recordRun(); }
void recordAndExit (int) { recordRun(); ::_exit (42); }
void recordAndExitWithInfo (int, siginfo_t*, void*) { recordRun(); ::_exit (42); }

// A host's handler that passes bus errors on to the one it found when it was installed.
struct sigaction foundByHost {};

void recordAndPassOn (int signal, siginfo_t* info, void* context)
{
    recordRun();

    if ((foundByHost.sa_flags & SA_SIGINFO) != 0)
        foundByHost.sa_sigaction (signal, info, context);
}

struct sigaction dispositionOf (void (*handler) (int), void (*withInfo) (int, siginfo_t*, void*), int flags, bool blockUsr1 = false)
{
    struct sigaction action {};
    ::sigemptyset (&action.sa_mask);

    if (blockUsr1)
        ::sigaddset (&action.sa_mask, SIGUSR1);

    action.sa_flags = flags;

    if (withInfo != nullptr)
        action.sa_sigaction = withInfo;
    else
        action.sa_handler = handler;

    return action;
}

// A bus error that is not the link's: a page of a file mapping of its own, past the end of the
// (empty) file.
void busErrorElsewhere (const juce::String& path)
{
    const int fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    auto* mapped = static_cast<volatile char*> (::mmap (nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    mapped[0] = 1;
}

// At most the first few runs: a handler run for ever fills the file.
juce::String runsIn (const juce::File& file)
{
    return file.existsAsFile() ? file.loadFileAsString().substring (0, 40) : juce::String();
}
} // namespace

// A full or nearly full runtime folder: the link file's room is reserved before it is mapped, so
// no link (and a message naming the folder) in place of a bus error at the first write into a page
// the file system has no room for.
TEST_F (LinkTest, AFullLinkFolderGivesNoLinkAndSaysSo)
{
    SmallDisk disk (runtime);

    if (! disk.mounted)
    {
        juce::String whyNot;

        if (TestSupport::ranWithOwnMounts (whyNot))
            return;

        GTEST_SKIP() << "no small tmpfs can be mounted here: " << whyNot << "; mount said: " << disk.output.trim();
    }

    ASSERT_EQ (::mkdir (linkFolder().getFullPathName().toRawUTF8(), 0700), 0);

    struct Case
    {
        const char* name;
        int freePages;   // the region takes 13
    };

    for (auto c : { Case { "full", 0 }, Case { "room for the header only", 2 }, Case { "one page short", 12 } })
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (disk.fillLeaving (c.freePages));

        {
            Host bounce;
            Member stems;
            stems.keepSlot();
            bounce.heartbeat();
            stems.raisePeaks (0.5f, 0.5f);
            EXPECT_TRUE (bounce.list().empty());

            EXPECT_EQ (bounce.region(), nullptr);
            EXPECT_EQ (stems.region(), nullptr);
            EXPECT_FALSE (bounce.isLeader());
            EXPECT_EQ (bounce.problemText(), "Stems can't be recorded: " + linkFolder().getFullPathName() + " is full");
        }

        linkFile().deleteFile();
    }

    // With room again, the next plug-in links.
    disk.at.getChildFile ("filler").deleteFile();
    Host bounce;
    EXPECT_NE (bounce.region(), nullptr);
    EXPECT_TRUE (bounce.isLeader());
    EXPECT_EQ (bounce.problemText(), "");
}

// Any process of this user can cut the link file short while the plug-ins have it mapped. Whichever
// access meets the missing pages first (the Stems plug-in's tick, its audio thread's meter, the
// Bounce plug-in's heartbeat or list), nothing faults: every mapping of the file holds zero pages
// from then on and the link is gone for every plug-in, which work alone.
TEST_F (LinkTest, ALinkFileCutShortWhileMappedTakesNothingDown)
{
    pinClock (t0);

    struct Case
    {
        const char* name;
        off_t cutTo;
        std::function<void (Host&, Member&)> firstAccess;
    };

    const Case cases[] = {
        { "Stems tick", 0, [] (Host&, Member& m) { m.keepSlot(); } },
        { "Stems audio thread", 0, [] (Host&, Member& m) {
              std::thread audio ([&m] {
                  for (int i = 0; i < 1000; ++i)
                      m.raisePeaks (0.5f, 0.25f);
              });
              audio.join();
          } },
        { "Bounce heartbeat, header left", pageSize, [] (Host& h, Member&) { h.heartbeat(); } },
        { "Bounce list", 2 * pageSize, [] (Host& h, Member&) { (void) h.list(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Host bounce;
        Member stems;
        stems.keepSlot();
        auto otherPlugIn = Shared::open();   // the other plug-in binary's own mapping
        ASSERT_NE (bounce.region(), nullptr);
        ASSERT_GE (stems.slot.load(), 0);
        ASSERT_NE (otherPlugIn->region(), nullptr);
        ASSERT_TRUE (bounce.isLeader());

        ASSERT_EQ (::truncate (linkFile().getFullPathName().toRawUTF8(), c.cutTo), 0);
        c.firstAccess (bounce, stems);

        EXPECT_EQ (bounce.region(), nullptr);
        EXPECT_EQ (stems.region(), nullptr);
        EXPECT_EQ (bounce.problemText(), "Stems can't be recorded: " + linkFile().getFullPathName() + " was cut short by another program");

        // Everything else of both sides goes on without a link.
        stems.keepSlot();
        stems.raisePeaks (1.0f, 1.0f);
        stems.publish ("Bass", "Bass", 0, true);
        bounce.heartbeat();
        bounce.armTake();
        EXPECT_EQ (bounce.armToken, 0u);
        EXPECT_FALSE (bounce.isLeader());
        EXPECT_TRUE (bounce.captures (1).empty());

        // The other mapping faults at its own first access, and is spared the same way.
        EXPECT_EQ (otherPlugIn->base->hosts[0].hostId.load(), 0u);
        EXPECT_EQ (otherPlugIn->region(), nullptr);
        EXPECT_TRUE (otherPlugIn->isCut());
    }

    // Once every holder let go, the next plug-in maps the file afresh (its room reserved again).
    Host bounce;
    ASSERT_NE (bounce.region(), nullptr);
    EXPECT_TRUE (bounce.isLeader());
    EXPECT_EQ (linkFile().getSize(), (juce::int64) regionSize);
}

// Whichever operation meets the cut first, and it is often the leadership test inside it, it goes
// the no-link way: nothing reads the region through a second look that may answer null by then.
// Each runs in a child of its own, as the first access after the cut; the user is told by the same
// text as for any cut.
TEST_F (LinkTest, EveryOperationAfterACutGoesOnWithoutALink)
{
    pinClock (t0);

    struct Case
    {
        const char* name;
        std::function<void (Host&, Member&)> operation;
        bool dropsTheToken = false;   // the take goes on without stems
    };

    const Case cases[] = {
        { "armTake", [] (Host& h, Member&) { h.armTake(); }, true },
        { "stopStems", [] (Host& h, Member&) { h.stopStems(); } },
        { "endTake", [] (Host& h, Member&) { h.endTake(); }, true },
        { "drawNextCaptureId", [] (Host& h, Member&) { h.drawNextCaptureId(); } },
        { "requestRename", [] (Host& h, Member& m) { h.requestRename (m.slot.load(), "Bass"); } },
        { "requestInclude", [] (Host& h, Member& m) { h.requestInclude (m.slot.load(), false); } },
        { "isLeader", [] (Host& h, Member&) { (void) h.isLeader(); } },
        { "heartbeat", [] (Host& h, Member&) { h.heartbeat(); } },
        { "captures", [] (Host& h, Member&) { (void) h.captures (h.armToken); } },
        { "list", [] (Host& h, Member&) { (void) h.list(); } },
        { "setLinkHash", [] (Host& h, Member&) { h.setLinkHash (77); } },
        { "Stems isBouncePresent", [] (Host&, Member& m) { (void) m.isBouncePresent(); } },
        { "Stems keepSlot", [] (Host&, Member& m) { m.keepSlot(); } },
        { "Stems publish", [] (Host&, Member& m) { m.publish ("Bass", "Bass", 0xff112233, false); } },
        { "Stems takeRequests", [] (Host&, Member& m) { (void) m.takeRequests(); } },
        { "Stems publishCapture", [] (Host&, Member& m) { m.publishCapture (5, CaptureStatus::finished, 0, 48000, 48000); } },
        { "Stems raisePeaks", [] (Host&, Member& m) { m.raisePeaks (0.5f, 0.5f); } },
    };

    // The child's own process id names no link file: its parent's is cut.
    const auto link = linkFile().getFullPathName();
    const auto cutText = "Stems can't be recorded: " + link + " was cut short by another program";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Host bounce;
        Member stems;
        stems.keepSlot();
        bounce.armTake();
        ASSERT_TRUE (bounce.isLeader());
        ASSERT_NE (bounce.armToken, 0u);
        ASSERT_GE (stems.slot.load(), 0);

        const auto outcome = TestSupport::runInChild ([&]
        {
            if (::truncate (link.toRawUTF8(), 0) != 0)
                return juce::String ("the link file could not be cut");

            c.operation (bounce, stems);
            juce::StringArray failures;

            if (c.dropsTheToken && bounce.armToken != 0)
                failures.add ("the take keeps a token on a link that is gone");

            // From then on, everything goes on without a link.
            bounce.armTake();
            bounce.requestRename (stems.slot.load(), "Keys");
            stems.keepSlot();

            if (bounce.region() != nullptr || stems.region() != nullptr)
                failures.add ("the region is still handed out");

            if (bounce.isLeader())
                failures.add ("still leads");

            if (bounce.armToken != 0)
                failures.add ("armed a take on a link that is gone");

            if (bounce.problemText() != cutText)
                failures.add ("told: " + bounce.problemText());

            return failures.joinIntoString ("; ");
        });

        EXPECT_TRUE (outcome.passed()) << outcome.describe();
    }
}

// A bus error that is not the link's own still takes its usual course: the process ends (by the
// signal, or under a sanitizer with its report and exit status).
TEST_F (LinkTest, OtherBusErrorsStillEndTheProcess)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    Host bounce;
    ASSERT_NE (bounce.region(), nullptr);

    const auto elsewhere = root.getChildFile ("elsewhere").getFullPathName();

    EXPECT_EXIT ({
        const int fd = ::open (elsewhere.toRawUTF8(), O_RDWR | O_CREAT, 0600);
        auto* mapped = static_cast<volatile char*> (::mmap (nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        mapped[0] = 1;   // past the end of an empty file
        ::_exit (0);
    }, [] (int status) { return ! WIFEXITED (status) || WEXITSTATUS (status) != 0; }, "");
}

// The handler found when the guard was installed decides what a bus error elsewhere does, as the
// kernel would have run it: the default course for SIG_DFL and SIG_IGN whatever flags came with
// them, a one-shot handler once, its mask blocked, the signal left unblocked when it asked for
// that. Whatever it is, the process ends; each case runs in a child with a bounded wait, so a
// fault that comes back for ever fails rather than hangs.
TEST_F (LinkTest, ABusErrorElsewhereEndsTheProcessWhateverHandledItBefore)
{
    struct Case
    {
        const char* name;
        struct sigaction previous;
        int endSignal;   // or 0 for an exit with 42
        const char* runs;
    };

    const Case cases[] = {
        { "SIG_DFL", dispositionOf (SIG_DFL, nullptr, 0), SIGBUS, "" },
        { "SIG_DFL with SA_SIGINFO", dispositionOf (SIG_DFL, nullptr, SA_SIGINFO), SIGBUS, "" },
        { "SIG_DFL with every flag", dispositionOf (SIG_DFL, nullptr, SA_SIGINFO | SA_RESETHAND | SA_NODEFER, true), SIGBUS, "" },
        { "SIG_IGN", dispositionOf (SIG_IGN, nullptr, 0), SIGBUS, "" },
        { "SIG_IGN with SA_SIGINFO", dispositionOf (SIG_IGN, nullptr, SA_SIGINFO), SIGBUS, "" },
        { "a one-shot handler", dispositionOf (recordAndReturn, nullptr, SA_RESETHAND), SIGBUS, "[mB]" },
        { "a one-shot handler with SA_SIGINFO", dispositionOf (nullptr, recordAndReturnWithInfo, SA_SIGINFO | SA_RESETHAND), SIGBUS, "[mB]" },
        { "a one-shot handler with a mask", dispositionOf (recordAndReturn, nullptr, SA_RESETHAND, true), SIGBUS, "[MB]" },
        { "a one-shot handler with SA_NODEFER", dispositionOf (nullptr, recordAndReturnWithInfo, SA_SIGINFO | SA_RESETHAND | SA_NODEFER), SIGBUS, "[mb]" },
        { "a crash handler that exits", dispositionOf (recordAndExit, nullptr, 0), 0, "[mB]" },
        { "a crash handler that exits, with SA_SIGINFO", dispositionOf (nullptr, recordAndExitWithInfo, SA_SIGINFO | SA_ONSTACK), 0, "[mB]" },
    };

    const auto elsewhere = root.getChildFile ("elsewhere").getFullPathName();
    int index = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto runs = root.getChildFile ("runs-" + juce::String (++index));
        const auto runsPath = runs.getFullPathName();
        runsFile = runsPath.toRawUTF8();

        const auto outcome = TestSupport::runInChild ([&]
        {
            ::sigaction (SIGBUS, &c.previous, nullptr);
            Host bounce;

            if (bounce.region() == nullptr)
                return juce::String ("no link");

            busErrorElsewhere (elsewhere);
            return juce::String ("the bus error was let pass");
        }, 5000);

        EXPECT_TRUE (outcome.finished) << "the fault came back for ever";

        if (c.endSignal != 0)
            EXPECT_EQ (outcome.signal, c.endSignal) << outcome.describe();
        else
            EXPECT_EQ (outcome.exitCode, 42) << outcome.describe();

        EXPECT_EQ (runsIn (runs), c.runs);
    }
}

// A host that installs a bus-error handler of its own over the guard's (a crash handler that
// passes nothing on, or one that does), or that saves its handler before loading a plug-in and
// restores it after: the next mapping or regular tick of the link puts the guard back on top. A
// cut link file then takes nothing down, and a bus error elsewhere still reaches the host's
// handler and ends the process, with no endless round between the two handlers.
TEST_F (LinkTest, TheGuardGoesBackOverAHostsOwnHandler)
{
    pinClock (t0);

    struct HostHandler
    {
        const char* name;
        std::function<void (std::function<void()> load)> install;   // around loading the plug-in
        int endSignal;   // of a bus error elsewhere, or 0 for an exit with 42
    };

    const HostHandler hosts[] = {
        { "a crash handler installed after the plug-in", [] (auto load) {
              load();
              auto handler = dispositionOf (recordAndExit, nullptr, 0);
              ::sigaction (SIGBUS, &handler, nullptr);
          }, 0 },
        { "a handler installed after the plug-in that passes faults on", [] (auto load) {
              load();
              auto handler = dispositionOf (nullptr, recordAndPassOn, SA_SIGINFO);
              ::sigaction (SIGBUS, &handler, &foundByHost);
          }, SIGBUS },
        { "a handler saved before loading the plug-in and restored after", [] (auto load) {
              auto handler = dispositionOf (nullptr, recordAndExitWithInfo, SA_SIGINFO);
              struct sigaction saved {};
              ::sigaction (SIGBUS, &handler, nullptr);
              ::sigaction (SIGBUS, nullptr, &saved);
              load();
              ::sigaction (SIGBUS, &saved, nullptr);
          }, 0 },
    };

    struct Tick
    {
        const char* name;
        std::function<void (Host&, Member&)> run;
    };

    std::shared_ptr<Shared> another;
    const Tick ticks[] = {
        { "Bounce heartbeat", [] (Host& h, Member&) { h.heartbeat(); } },
        { "Stems tick", [] (Host&, Member& m) { m.keepSlot(); } },
        { "a new mapping", [&another] (Host&, Member&) { another = Shared::open(); } },
    };

    const auto elsewhere = root.getChildFile ("elsewhere").getFullPathName();
    int index = 0;

    for (const auto& host : hosts)
    {
        for (const auto& tick : ticks)
        {
            for (const bool cut : { true, false })
            {
                SCOPED_TRACE (juce::String (host.name) + ", then " + tick.name + (cut ? ", then a cut" : ", then a bus error elsewhere"));
                const auto runs = root.getChildFile ("runs-" + juce::String (++index));
                const auto runsPath = runs.getFullPathName();
                runsFile = runsPath.toRawUTF8();

                const auto outcome = TestSupport::runInChild ([&]
                {
                    // The test program's own handler (a sanitizer's) is not the host's.
                    ::signal (SIGBUS, SIG_DFL);
                    std::unique_ptr<Host> bounce;
                    std::unique_ptr<Member> stems;
                    host.install ([&] {
                        bounce = std::make_unique<Host>();
                        stems = std::make_unique<Member>();
                        stems->keepSlot();
                    });

                    if (bounce->region() == nullptr)
                        return juce::String ("no link");

                    tick.run (*bounce, *stems);

                    if (! cut)
                    {
                        busErrorElsewhere (elsewhere);
                        return juce::String ("the bus error was let pass");
                    }

                    // The child's own link file: its name has the child's process id.
                    if (::truncate (bounce->shared->file.getFullPathName().toRawUTF8(), 0) != 0)
                        return juce::String ("the link file could not be cut");

                    bounce->heartbeat();
                    stems->keepSlot();
                    return bounce->region() == nullptr && stems->region() == nullptr ? juce::String()
                                                                                      : juce::String ("the link is still handed out");
                }, 5000);

                if (cut)
                {
                    EXPECT_TRUE (outcome.passed()) << outcome.describe();
                    EXPECT_EQ (runsIn (runs), "") << "the host's handler saw the link's fault";
                    continue;
                }

                EXPECT_TRUE (outcome.finished) << "the fault came back for ever";

                if (host.endSignal != 0)
                    EXPECT_EQ (outcome.signal, host.endSignal) << outcome.describe();
                else
                    EXPECT_EQ (outcome.exitCode, 42) << outcome.describe();

                EXPECT_EQ (runsIn (runs), "[mB]") << "the host's handler runs once";
            }
        }
    }
}
