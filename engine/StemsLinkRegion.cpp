#include "engine/StemsLinkRegion.h"
#include "engine/CaptureEngine.h"
#include "engine/Utf8Text.h"
#include "platform/DataFolders.h"
#include "platform/PrivateFile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace StemsLink
{
namespace
{
constexpr int readAttempts = 16;
constexpr int textWords = textBytes / 4;

std::atomic<juce::int64> pinnedClockMs { 0 };

// Claims the magic and version of a fresh file; a file of another layout keeps its words.
bool claimLayout (Header& header)
{
    std::uint32_t expected = 0;
    header.magic.compare_exchange_strong (expected, magicValue);
    expected = 0;
    header.version.compare_exchange_strong (expected, versionValue);
    return header.magic.load() == magicValue && header.version.load() == versionValue;
}

// Maps the first regionSize bytes of the open file, extending a shorter file with zero bytes.
void* mapRegion (int fd)
{
    struct stat info {};

    if (::fstat (fd, &info) != 0)
        return nullptr;

    if (info.st_size < (off_t) regionSize && ::ftruncate (fd, (off_t) regionSize) != 0)
        return nullptr;

    auto* address = ::mmap (nullptr, regionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return address == MAP_FAILED ? nullptr : address;
}
} // namespace

//==============================================================================
Shared::~Shared()
{
    if (base != nullptr)
        ::munmap (base, regionSize);

    if (fd >= 0)
        ::close (fd);
}

std::shared_ptr<Shared> Shared::get()
{
    static std::mutex mutex;
    static std::weak_ptr<Shared> last;

    const std::lock_guard<std::mutex> lock (mutex);

    // A failed opening is reused too: no new attempt while any instance holds it.
    if (auto held = last.lock())
        return held;

    auto shared = open();
    last = shared;
    return shared;
}

std::shared_ptr<Shared> Shared::open()
{
    auto shared = std::make_shared<Shared>();
    const auto file = linkFile();

    shared->fd = PrivateFile::openOwnerOnly (file.getParentDirectory().getFullPathName().toStdString(),
                                             file.getFileName().toStdString());

    if (shared->fd < 0)
        return shared;

    // Every process leaves its file behind: the folder is checked and ours, so clear out the others.
    removeStaleLinkFiles();

    auto* address = mapRegion (shared->fd);

    if (address == nullptr)
        return shared;

    auto* region = static_cast<Region*> (address);

    if (claimLayout (region->header))
        shared->base = region;
    else
        ::munmap (address, regionSize);

    return shared;
}

//==============================================================================
juce::File linkFolder()
{
    if (const auto runtime = DataFolders::userRuntime(); ! runtime.empty())
        return juce::File (juce::String (runtime)).getChildFile ("Velmora Link");

    return juce::File (juce::String (DataFolders::temporary()))
        .getChildFile ("Velmora Link-" + juce::String ((juce::int64) ::geteuid()));
}

juce::File linkFile()
{
    return linkFolder().getChildFile ("VelmoraStems-" + juce::String ((int) ::getpid()) + ".link");
}

int removeStaleLinkFiles()
{
    const auto folder = linkFolder();
    const auto ownName = linkFile().getFileName();
    int removed = 0;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "VelmoraStems-*.link"))
    {
        const auto name = file.getFileName();
        const auto digits = name.fromFirstOccurrenceOf ("VelmoraStems-", false, false).upToLastOccurrenceOf (".link", false, false);

        if (name == ownName || digits.isEmpty() || digits.length() > 9 || ! digits.containsOnly ("0123456789"))
            continue;

        // Only a process that is gone: a live one (also of an older version that takes no lock)
        // keeps its file. The lock then tells whether anyone still holds the file.
        const auto pid = (pid_t) digits.getIntValue();

        if (pid <= 0 || ::kill (pid, 0) == 0 || errno != ESRCH)
            continue;

        if (PrivateFile::removeIfUnused (folder.getFullPathName().toStdString(), name.toStdString()))
            ++removed;
    }

    return removed;
}

juce::File stemsFolder (juce::uint64 id)
{
    return CaptureEngine::capturesFolder().getChildFile ("Stems " + juce::String::toHexString (id));
}

//==============================================================================
// A sequence lock over relaxed atomic words. The writer's release fence keeps the odd count ahead
// of the text; the reader's acquire fence keeps its second count reading behind the text, so a
// copy that overlapped a write always sees the count move.
void writeText (Text& text, const juce::String& value)
{
    char buffer[textBytes] = {};
    juce::CharPointer_UTF8 destination (buffer);
    destination.writeWithDestByteLimit (value.getCharPointer(), textBytes);

    auto s = text.sequence.load (std::memory_order_relaxed);
    // An odd count left by a writer that never finished would make every later write end odd.
    s += s & 1u;

    text.sequence.store (s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);

    for (int i = 0; i < textWords; ++i)
    {
        std::uint32_t word;
        std::memcpy (&word, buffer + 4 * i, 4);
        text.words[i].store (word, std::memory_order_relaxed);
    }

    text.sequence.store (s + 2, std::memory_order_release);
}

std::optional<juce::String> tryReadText (const Text& text)
{
    for (int attempt = 0; attempt < readAttempts; ++attempt)
    {
        const auto before = text.sequence.load (std::memory_order_acquire);

        if ((before & 1u) != 0)
        {
            ::sched_yield();
            continue;
        }

        char buffer[textBytes];

        for (int i = 0; i < textWords; ++i)
        {
            const auto word = text.words[i].load (std::memory_order_relaxed);
            std::memcpy (buffer + 4 * i, &word, 4);
        }

        std::atomic_thread_fence (std::memory_order_acquire);

        if (text.sequence.load (std::memory_order_relaxed) == before)
        {
            // Bounded by the field, and well-formed or nothing: the bytes may come from anywhere.
            const auto length = ::strnlen (buffer, textBytes - 1);
            return Utf8Text::decode (buffer, length).value_or (juce::String());
        }
    }

    return std::nullopt;
}

juce::String readText (const Text& text)
{
    return tryReadText (text).value_or (juce::String());
}

//==============================================================================
juce::int64 nowMs()
{
    if (auto pinned = pinnedClockMs.load(); pinned != 0)
        return pinned;

    struct timeval tv {};
    ::gettimeofday (&tv, nullptr);
    return (juce::int64) tv.tv_sec * 1000 + (juce::int64) tv.tv_usec / 1000;
}

void pinClock (juce::int64 ms)
{
    pinnedClockMs = ms;
}

juce::uint64 randomId()
{
    return (juce::uint64) juce::Random::getSystemRandom().nextInt64() | 1u;
}
} // namespace StemsLink
