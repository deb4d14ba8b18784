// The link file lies in a folder that fills up (a tmpfs) and that any process of this user can
// change: a full file system and a file cut short while mapped must leave the plug-ins working
// alone, never take the host down with a bus error.
#include "engine/StemsLinkHost.h"
#include "link/LinkFixture.h"
#include "stems/StemsLinkMember.h"
#include "support/ForkedChild.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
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

// A tiny tmpfs mounted over a folder for as long as it lives (mounting needs root).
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
} // namespace

// A full or nearly full runtime folder: the link file's room is reserved before it is mapped, so
// no link (and a message naming the folder) in place of a bus error at the first write into a page
// the file system has no room for.
TEST_F (LinkTest, AFullLinkFolderGivesNoLinkAndSaysSo)
{
    SmallDisk disk (runtime);

    if (! disk.mounted)
        GTEST_SKIP() << "no small tmpfs can be mounted here (mount needs root): " << disk.output;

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
