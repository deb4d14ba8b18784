#include "engine/StemsLinkHost.h"
#include "link/LinkFixture.h"
#include "stems/StemsProcessor.h"

#include <gtest/gtest.h>

#include "platform/PrivateFile.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace StemsLink;

namespace
{
constexpr uid_t nobody = 65534;

mode_t modeOf (const juce::File& f)
{
    struct stat info {};
    ::lstat (f.getFullPathName().toRawUTF8(), &info);
    return info.st_mode & 07777;
}

// The folder as the plug-in would create it, for tests that lay out the file themselves.
void makePrivateFolder (const juce::File& folder)
{
    ASSERT_EQ (::mkdir (folder.getFullPathName().toRawUTF8(), 0700), 0);
}

// The id of a child process that has exited and been reaped: no process has it now.
pid_t finishedProcess()
{
    const auto pid = ::fork();

    if (pid == 0)
        ::_exit (0);

    int status = 0;
    ::waitpid (pid, &status, 0);
    return pid;
}

juce::MemoryBlock fileBytes (const juce::File& f)
{
    juce::MemoryBlock block;
    f.loadFileAsData (block);
    return block;
}

void putWord (juce::MemoryBlock& block, size_t offset, std::uint32_t value)
{
    std::memcpy (static_cast<char*> (block.getData()) + offset, &value, 4);
}

std::uint32_t wordAt (const juce::MemoryBlock& block, size_t offset)
{
    std::uint32_t value;
    std::memcpy (&value, static_cast<const char*> (block.getData()) + offset, 4);
    return value;
}
} // namespace

//==============================================================================
TEST_F (LinkTest, AFreshFileIsExtendedStampedAndSharedByEveryInstance)
{
    auto first = Shared::get();
    ASSERT_NE (first->base, nullptr);
    ASSERT_GE (first->fd, 0);

    const auto file = linkFile();
    EXPECT_EQ (file.getParentDirectory(), linkFolder());
    EXPECT_EQ (file.getFileName(), "VelmoraStems-" + juce::String ((int) ::getpid()) + ".link");
    EXPECT_EQ (modeOf (linkFolder()), 0700u);
    EXPECT_EQ (modeOf (file), 0600u);

    auto bytes = fileBytes (file);
    ASSERT_EQ (bytes.getSize(), regionSize);
    EXPECT_EQ (wordAt (bytes, 0), 0x564D5354u);
    EXPECT_EQ (wordAt (bytes, 4), 4u);

    for (size_t i = 8; i < bytes.getSize(); ++i)
        ASSERT_EQ (static_cast<const unsigned char*> (bytes.getData())[i], 0) << "byte " << i;

    // The second opener gets the same mapping without opening the file again.
    ASSERT_TRUE (file.deleteFile());
    auto second = Shared::get();
    EXPECT_EQ (second.get(), first.get());
    EXPECT_FALSE (file.exists());

    // Once nobody holds it, the next instance opens the file afresh.
    first.reset();
    second.reset();
    auto third = Shared::get();
    EXPECT_NE (third->base, nullptr);
    EXPECT_TRUE (file.existsAsFile());
}

TEST_F (LinkTest, AFileOfAnotherLayoutGivesNoLinkAndKeepsItsWords)
{
    struct Case
    {
        std::uint32_t magic, version;
        std::uint32_t magicAfter, versionAfter;
    };

    const Case cases[] = {
        { magicValue, 3, magicValue, 3 },   // an older layout
        { 0, 5, magicValue, 5 },            // receives the magic, keeps its version
        { 0x12345678, 0, 0x12345678, 4 },   // another file altogether
    };

    makePrivateFolder (linkFolder());

    for (const auto& c : cases)
    {
        juce::MemoryBlock block (regionSize, true);
        putWord (block, 0, c.magic);
        putWord (block, 4, c.version);
        ASSERT_TRUE (linkFile().replaceWithData (block.getData(), block.getSize()));

        {
            auto shared = Shared::get();
            EXPECT_EQ (shared->base, nullptr) << c.magic << "/" << c.version;

            // Every operation is a no-op without a link.
            Host host;
            EXPECT_FALSE (host.isLeader());
            host.armTake();
            EXPECT_EQ (host.armToken, 0u);
            EXPECT_TRUE (host.list().empty());
        }

        auto bytes = fileBytes (linkFile());
        EXPECT_EQ (wordAt (bytes, 0), c.magicAfter);
        EXPECT_EQ (wordAt (bytes, 4), c.versionAfter);
    }
}

TEST_F (LinkTest, ALongerFileIsUsedWithoutChange)
{
    makePrivateFolder (linkFolder());
    juce::MemoryBlock block (60000, true);
    std::memset (static_cast<char*> (block.getData()) + regionSize, 0xab, 60000 - regionSize);
    ASSERT_TRUE (linkFile().replaceWithData (block.getData(), block.getSize()));

    {
        auto shared = Shared::get();
        ASSERT_NE (shared->base, nullptr);
        shared->base->hosts[numHostSlots - 1].linkHash = 0x1122334455667788u;
    }

    auto bytes = fileBytes (linkFile());
    ASSERT_EQ (bytes.getSize(), 60000u);
    EXPECT_EQ (wordAt (bytes, regionSize - 8), 0x55667788u);

    for (size_t i = regionSize; i < bytes.getSize(); ++i)
        ASSERT_EQ (static_cast<const unsigned char*> (bytes.getData())[i], 0xab) << "byte " << i;
}

// The temporary folder is shared by every user of the machine: the link folder is this user's own,
// in the login's runtime folder or else with the user id in its name.
TEST_F (LinkTest, TheLinkFolderBelongsToThisUser)
{
    struct Case
    {
        const char* name;
        const char* runtimeDir;   // null: unset
        const char* tmpdir;       // null: unset
        juce::String folder;
    };

    const auto uid = juce::String ((juce::int64) ::geteuid());
    const auto pidName = "VelmoraStems-" + juce::String ((int) ::getpid()) + ".link";
    const auto savedRuntime = runtime.getFullPathName();
    const auto savedTmp = temporary.getFullPathName();

    const Case cases[] = {
        { "runtime folder", "/run/user/1234", "/var/tmp", "/run/user/1234/Velmora Link" },
        { "no runtime folder", nullptr, "/var/tmp", "/var/tmp/Velmora Link-" + uid },
        { "a relative runtime folder counts for nothing", "run/user", "/var/tmp", "/var/tmp/Velmora Link-" + uid },
        { "neither", nullptr, nullptr, "/tmp/Velmora Link-" + uid },
    };

    for (const auto& c : cases)
    {
        c.runtimeDir != nullptr ? ::setenv ("XDG_RUNTIME_DIR", c.runtimeDir, 1) : ::unsetenv ("XDG_RUNTIME_DIR");
        c.tmpdir != nullptr ? ::setenv ("TMPDIR", c.tmpdir, 1) : ::unsetenv ("TMPDIR");
        EXPECT_EQ (linkFolder().getFullPathName(), c.folder) << c.name;
        EXPECT_EQ (linkFile().getFullPathName(), c.folder + "/" + pidName) << c.name;
    }

    ::setenv ("XDG_RUNTIME_DIR", savedRuntime.toRawUTF8(), 1);
    ::setenv ("TMPDIR", savedTmp.toRawUTF8(), 1);
}

// Another user's plug-ins created the old shared folder first: this user's plug-ins still link.
TEST_F (LinkTest, AnotherUsersFolderInTheTemporaryFolderDoesNotMatter)
{
    const auto savedRuntime = runtime.getFullPathName();
    ::unsetenv ("XDG_RUNTIME_DIR");

    const auto shared = temporary.getChildFile ("Velmora Link");
    ASSERT_TRUE (shared.createDirectory());
    ::chmod (shared.getFullPathName().toRawUTF8(), 0700);

    if (::geteuid() == 0)
    {
        ASSERT_EQ (::chown (shared.getFullPathName().toRawUTF8(), nobody, nobody), 0);
    }

    {
        auto link = Shared::get();
        EXPECT_NE (link->base, nullptr);
        EXPECT_EQ (linkFile().getParentDirectory().getParentDirectory(), temporary);
        EXPECT_EQ (modeOf (linkFolder()), 0700u);
    }

    ::setenv ("XDG_RUNTIME_DIR", savedRuntime.toRawUTF8(), 1);
}

// Every DAW process leaves its link file behind; the next process to open the link clears out those
// of processes that are gone, but never one that a live process (or anyone) still holds.
TEST_F (LinkTest, LinkFilesOfProcessesThatAreGoneAreRemoved)
{
    makePrivateFolder (linkFolder());

    // Two processes that ran and are gone, and one that always runs (process 1).
    const auto goneName = "VelmoraStems-" + juce::String ((int) finishedProcess()) + ".link";
    const auto heldName = "VelmoraStems-" + juce::String ((int) finishedProcess()) + ".link";
    const auto runningName = juce::String ("VelmoraStems-1.link");
    const juce::StringArray others { "VelmoraStems-notapid.link", "notes.txt" };

    for (auto name : { goneName, runningName, heldName })
        ASSERT_TRUE (linkFolder().getChildFile (name).replaceWithText ("x"));

    for (auto name : others)
        ASSERT_TRUE (linkFolder().getChildFile (name).replaceWithText ("x"));

    // Held open (with its lock) by someone: stays whatever its name says.
    const int held = PrivateFile::openOwnerOnly (linkFolder().getFullPathName().toStdString(), heldName.toStdString());
    ASSERT_GE (held, 0);

    auto link = Shared::get();
    ASSERT_NE (link->base, nullptr);

    EXPECT_FALSE (linkFolder().getChildFile (goneName).exists());
    EXPECT_TRUE (linkFolder().getChildFile (runningName).exists());
    EXPECT_TRUE (linkFolder().getChildFile (heldName).exists());
    EXPECT_TRUE (linkFile().existsAsFile());

    for (auto name : others)
        EXPECT_TRUE (linkFolder().getChildFile (name).exists()) << name;

    ::close (held);
}

// A process that ran with XDG_RUNTIME_DIR and one without left their files in different folders:
// both are cleared of stale files, whichever the environment picks now, but the one not in use only
// when it is this user's own, closed to others.
TEST_F (LinkTest, StaleLinkFilesGoFromBothCandidateFolders)
{
    const auto savedRuntime = runtime.getFullPathName();
    const auto uid = juce::String ((juce::int64) ::geteuid());
    const auto inRuntime = runtime.getChildFile ("Velmora Link");
    const auto inTemporary = temporary.getChildFile ("Velmora Link-" + uid);

    // Without the variable the other folder is where the login's runtime folder usually is.
    EXPECT_EQ (linkFolderCandidates(), juce::Array<juce::File> ({ inRuntime, inTemporary }));
    ::unsetenv ("XDG_RUNTIME_DIR");
    EXPECT_EQ (linkFolderCandidates(), juce::Array<juce::File> ({ inTemporary, juce::File ("/run/user/" + uid + "/Velmora Link") }));
    ::setenv ("XDG_RUNTIME_DIR", savedRuntime.toRawUTF8(), 1);

    struct Case
    {
        const char* name;
        mode_t otherMode;      // of the folder not in use
        bool otherCleared;
    };

    for (auto c : { Case { "the other folder cleared", 0700, true },
                    Case { "another folder open to others is left alone", 0777, false } })
    {
        SCOPED_TRACE (c.name);

        for (auto folder : { inRuntime, inTemporary })
        {
            folder.deleteRecursively();
            makePrivateFolder (folder);
        }

        ::chmod (inTemporary.getFullPathName().toRawUTF8(), c.otherMode);
        const auto goneName = "VelmoraStems-" + juce::String ((int) finishedProcess()) + ".link";
        const auto runningName = juce::String ("VelmoraStems-1.link");

        for (auto folder : { inRuntime, inTemporary })
            for (auto name : { goneName, runningName })
                ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("x"));

        {
            auto link = Shared::get();
            ASSERT_NE (link->base, nullptr);
        }

        EXPECT_FALSE (inRuntime.getChildFile (goneName).exists());
        EXPECT_EQ (inTemporary.getChildFile (goneName).exists(), ! c.otherCleared);

        for (auto folder : { inRuntime, inTemporary })
            EXPECT_TRUE (folder.getChildFile (runningName).exists()) << folder.getFullPathName();

        EXPECT_FALSE (inTemporary.getChildFile (linkFile().getFileName()).exists()) << "nothing made there";
    }
}

// Another local user can write into the shared temporary folder: whatever they plant there is never
// followed, and the plug-ins then run without a link.
TEST_F (LinkTest, APlantedFolderOrFileGivesNoLink)
{
    const bool isRoot = ::geteuid() == 0;
    auto elsewhere = root.getChildFile ("elsewhere");

    struct Case
    {
        const char* name;
        bool needsRoot;
        std::function<void()> plant;
        bool foreignFolder = false;   // else the file "can't be used"
    };

    const std::vector<Case> cases = {
        { "folder is a symbolic link", false, [&] {
              elsewhere.createDirectory();
              ::chmod (elsewhere.getFullPathName().toRawUTF8(), 0700);
              ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), linkFolder().getFullPathName().toRawUTF8()), 0);
          } },
        { "folder open to others", false, [&] {
              makePrivateFolder (linkFolder());
              ::chmod (linkFolder().getFullPathName().toRawUTF8(), 0777);
          } },
        { "folder of another user", true, [&] {
              makePrivateFolder (linkFolder());
              ASSERT_EQ (::chown (linkFolder().getFullPathName().toRawUTF8(), nobody, nobody), 0);
          }, true },
        { "file is a symbolic link", false, [&] {
              makePrivateFolder (linkFolder());
              elsewhere.createDirectory();
              elsewhere.getChildFile ("victim").replaceWithText ("keep me");
              ASSERT_EQ (::symlink (elsewhere.getChildFile ("victim").getFullPathName().toRawUTF8(),
                                    linkFile().getFullPathName().toRawUTF8()), 0);
          } },
        { "file with a second link", false, [&] {
              makePrivateFolder (linkFolder());
              elsewhere.createDirectory();
              elsewhere.getChildFile ("victim").replaceWithText ("keep me");
              ASSERT_EQ (::link (elsewhere.getChildFile ("victim").getFullPathName().toRawUTF8(),
                                 linkFile().getFullPathName().toRawUTF8()), 0);
          } },
        { "file of another user", true, [&] {
              makePrivateFolder (linkFolder());
              linkFile().replaceWithText ("");
              ASSERT_EQ (::chown (linkFile().getFullPathName().toRawUTF8(), nobody, nobody), 0);
          } },
    };

    for (const auto& c : cases)
    {
        if (c.needsRoot && ! isRoot)
            continue;

        ::unlink (linkFolder().getFullPathName().toRawUTF8());
        linkFolder().deleteRecursively();
        elsewhere.deleteRecursively();
        c.plant();

        auto shared = Shared::get();
        EXPECT_EQ (shared->base, nullptr) << c.name;
        EXPECT_EQ (shared->fd, -1) << c.name;
        // Said in the user's words: the Bounce window and the export log pass it on.
        EXPECT_EQ (shared->problemText(), "Stems can't be recorded: "
                   + (c.foreignFolder ? linkFolder().getFullPathName() + " belongs to another user"
                                      : linkFile().getFullPathName() + " can't be used")) << c.name;

        if (elsewhere.getChildFile ("victim").exists())
        {
            EXPECT_EQ (elsewhere.getChildFile ("victim").loadFileAsString(), "keep me") << c.name;
        }

        EXPECT_FALSE (elsewhere.getChildFile ("VelmoraStems-" + juce::String ((int) ::getpid()) + ".link").exists()) << c.name;
    }
}

//==============================================================================
TEST_F (LinkTest, TextsKeepWholeCharactersWithinNinetyFiveBytes)
{
    struct Case
    {
        juce::String written, read;
    };

    const auto a94 = juce::String::repeatedString ("a", 94);
    const auto a93 = juce::String::repeatedString ("a", 93);
    const auto e = juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")); // two bytes

    const Case cases[] = {
        { juce::String::repeatedString ("x", 200), juce::String::repeatedString ("x", 95) },
        { a94 + e, a94 },                // the 95th byte falls inside the character: cut before it
        { a93 + e + "b", a93 + e },      // exactly 95 bytes
        { juce::String (juce::CharPointer_UTF8 ("B\xc3\xa4sse \xe2\x9c\x93")), juce::String (juce::CharPointer_UTF8 ("B\xc3\xa4sse \xe2\x9c\x93")) },
        { {}, {} },
    };

    auto shared = Shared::get();
    ASSERT_NE (shared->base, nullptr);
    auto& text = shared->base->members[3].stemName;

    for (const auto& c : cases)
    {
        writeText (text, "previous text that is longer than the next one");
        writeText (text, c.written);
        EXPECT_EQ (readText (text), c.read);
        EXPECT_LE (readText (text).getNumBytesAsUTF8(), 95u);
        EXPECT_EQ (text.sequence.load() % 2, 0u);

        // The rest of the 96 bytes is zero.
        const auto* bytes = reinterpret_cast<const unsigned char*> (&text.words[0]);
        for (size_t i = c.read.getNumBytesAsUTF8(); i < (size_t) textBytes; ++i)
            ASSERT_EQ (bytes[i], 0) << "byte " << i;
    }
}

TEST_F (LinkTest, ATextCaughtInAWriteReadsAsNothing)
{
    auto shared = Shared::get();
    ASSERT_NE (shared->base, nullptr);
    auto& text = shared->base->members[0].renameRequestText;

    writeText (text, "Drums");
    text.sequence = text.sequence.load() + 1; // a write in progress, for good

    EXPECT_FALSE (tryReadText (text).has_value());
    EXPECT_EQ (readText (text), "");

    // A writer that finds an odd count (left by one that never finished) still leaves it even.
    writeText (text, "Bass");
    EXPECT_EQ (text.sequence.load() % 2, 0u);
    EXPECT_EQ (readText (text), "Bass");
}

// The region is shared memory that any instance of any version may have written: a text field
// holds whatever bytes are there, and reads as well-formed text within its 96 bytes or as nothing.
TEST_F (LinkTest, IllFormedTextReadsAsEmptyAndNeverPastItsField)
{
    struct Case
    {
        const char* name;
        std::string bytes;   // the field's bytes (zero-padded to 96)
        juce::String read;
    };

    const auto umlaut = juce::String (juce::CharPointer_UTF8 ("B\xc3\xa4sse"));

    const Case cases[] = {
        { "well-formed", "B\xc3\xa4sse", umlaut },
        { "stray continuation byte", "ab\x80" "cd", {} },
        { "overlong zero", "ab\xc0\x80" "cd", {} },
        { "lead byte 0xff", "\xff\xfe", {} },
        { "surrogate", "\xed\xa0\x80", {} },
        { "past U+10FFFF", "\xf4\x90\x80\x80", {} },
        { "cut inside a character", "abc\xe2\x9c", {} },
        { "no zero byte in the whole field", std::string (96, 'q'), juce::String::repeatedString ("q", 95) },
        { "no zero byte, cut inside a character at the end", std::string (94, 'q') + "\xc3\xa4", {} },
    };

    auto shared = Shared::get();
    ASSERT_NE (shared->base, nullptr);
    auto& text = shared->base->members[5].trackName;

    for (const auto& c : cases)
    {
        char field[textBytes] = {};
        std::memcpy (field, c.bytes.data(), std::min (c.bytes.size(), sizeof (field)));

        for (int i = 0; i < textBytes / 4; ++i)
        {
            std::uint32_t word;
            std::memcpy (&word, field + 4 * i, 4);
            text.words[i] = word;
        }

        text.sequence = 2;
        const auto value = tryReadText (text);
        ASSERT_TRUE (value.has_value()) << c.name;
        EXPECT_EQ (*value, c.read) << c.name;
        EXPECT_EQ (readText (text), c.read) << c.name;
    }
}

// A reader racing a writer gets one whole text or nothing, never a mix of two.
TEST_F (LinkTest, ReadersNeverSeeAMixOfTwoTexts)
{
    auto shared = Shared::get();
    ASSERT_NE (shared->base, nullptr);
    auto& text = shared->base->members[7].trackName;
    const auto first = juce::String::repeatedString ("a", 95);
    const auto second = juce::String::repeatedString ("b", 40);
    writeText (text, first);

    std::atomic<bool> done { false };
    std::thread writer ([&] {
        for (int i = 0; i < 200000; ++i)
            writeText (text, (i & 1) != 0 ? first : second);
        done = true;
    });

    int good = 0;

    while (! done)
    {
        if (auto value = tryReadText (text))
        {
            ASSERT_TRUE (*value == first || *value == second) << value->toStdString();
            ++good;
        }
    }

    writer.join();
    EXPECT_GT (good, 0);
}

TEST_F (LinkTest, LivenessEndsAtFiveThousandMilliseconds)
{
    EXPECT_TRUE (isLive (1, t0, t0 + 4999));
    EXPECT_FALSE (isLive (1, t0, t0 + 5000));
    EXPECT_FALSE (isLive (0, t0, t0));

    // Any word may stand in a heartbeat: none overflows the test, and one from the far future (which
    // would stay live for ever, and lead for ever) is not live.
    EXPECT_TRUE (isLive (1, t0 + 4999, t0));
    EXPECT_FALSE (isLive (1, t0 + 5000, t0));
    EXPECT_FALSE (isLive (1, std::numeric_limits<juce::int64>::min(), t0));
    EXPECT_FALSE (isLive (1, std::numeric_limits<juce::int64>::max(), t0));
}

TEST_F (LinkTest, StemsFoldersAreNamedByTheCaptureIdInHex)
{
    const std::pair<juce::uint64, const char*> cases[] = {
        { 0x0000000000abc001u, "Stems abc001" },
        { 0x1f2eu, "Stems 1f2e" },
        { 0, "Stems 0" },
        { 0xf00000000000000bu, "Stems f00000000000000b" },
    };

    for (const auto& [id, name] : cases)
    {
        EXPECT_EQ (stemsFolder (id), captures().getChildFile (name));
        EXPECT_FALSE (stemsFolder (id).exists());
    }
}

//==============================================================================
// Two plug-in binaries in one process each map the file once: both mappings, and any other reader
// of the file, see the same bytes at the same offsets.
TEST_F (LinkTest, TwoMappingsAndAnIndependentReaderSeeTheSameRegion)
{
    pinClock (t0);
    Host host;
    host.setLinkHash (0x8877665544332211u);
    StemsProcessor stems;
    stems.setCustomStemName (juce::String (juce::CharPointer_UTF8 ("B\xc3\xa4sse 1")));
    stems.timerCallback();
    ASSERT_EQ (host.slot, 0);
    const auto memberSlot = stems.member.slot.load();
    ASSERT_GE (memberSlot, 0);

    auto other = Shared::open();
    ASSERT_NE (other->base, nullptr);
    ASSERT_NE (other->base, host.region());
    ASSERT_EQ (Shared::get()->base, host.region());

    // One mapping writes, the other reads.
    EXPECT_EQ (other->base->hosts[0].hostId.load(), host.hostId);
    EXPECT_EQ (readText (other->base->members[memberSlot].stemName), stems.getStemName());
    other->base->header.nextCaptureId = 0xabc001u;
    EXPECT_EQ (host.region()->header.nextCaptureId.load(), 0xabc001u);

    const char* script = R"(
import json, mmap, struct, sys
path, slot = sys.argv[1], int(sys.argv[2])
with open(path, 'r+b') as f:
    m = mmap.mmap(f.fileno(), 49704)
    magic, version = struct.unpack_from('<II', m, 0)
    host_id, heartbeat, started_at, link_hash = struct.unpack_from('<QqqQ', m, 49192)
    leader, next_id = struct.unpack_from('<q', m, 8)[0], struct.unpack_from('<Q', m, 32)[0]
    base = 40 + 384 * slot
    member_id, = struct.unpack_from('<Q', m, base)
    sequence, = struct.unpack_from('<I', m, base + 132)
    raw = m[base + 136 : base + 232]
    name = raw[:raw.index(b'\0')].decode('utf-8')
    print(json.dumps({'magic': magic, 'version': version, 'hostId': str(host_id), 'heartbeat': heartbeat,
                      'startedAt': started_at, 'linkHash': str(link_hash), 'leader': leader,
                      'nextCaptureId': next_id, 'memberId': str(member_id), 'sequence': sequence,
                      'stemName': name}))
)";

    auto answer = TestSupport::python (script, { linkFile().getFullPathName(), juce::String (memberSlot) });
    ASSERT_EQ (answer.exitCode, 0) << answer.output;
    auto json = juce::JSON::parse (answer.output);

    EXPECT_EQ ((juce::int64) json["magic"], 0x564D5354);
    EXPECT_EQ ((int) json["version"], 4);
    EXPECT_EQ (json["hostId"].toString(), juce::String (host.hostId));
    EXPECT_EQ ((juce::int64) json["heartbeat"], t0);
    EXPECT_EQ ((juce::int64) json["startedAt"], t0);
    EXPECT_EQ ((juce::int64) json["leader"], t0);
    EXPECT_EQ (json["linkHash"].toString(), "9833440827789222417");
    EXPECT_EQ ((juce::int64) json["nextCaptureId"], 0xabc001);
    EXPECT_EQ (json["memberId"].toString(), juce::String (stems.member.memberId));
    EXPECT_EQ ((int) json["sequence"] % 2, 0);
    EXPECT_EQ (json["stemName"].toString(), juce::String (juce::CharPointer_UTF8 ("B\xc3\xa4sse 1")));
}
