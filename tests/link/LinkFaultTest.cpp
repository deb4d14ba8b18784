// The link file lies in a folder that fills up (a tmpfs) and that any process of this user can
// change: a full file system and a file cut short while mapped must leave the plug-ins working
// alone, never take the host down with a bus error.
#include "engine/StemsLinkHost.h"
#include "link/LinkFixture.h"
#include "stems/StemsLinkMember.h"
#include "support/OwnMounts.h"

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
