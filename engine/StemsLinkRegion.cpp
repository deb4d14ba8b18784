#include "engine/StemsLinkRegion.h"
#include "engine/CaptureEngine.h"
#include "engine/Utf8Text.h"
#include "platform/DataFolders.h"
#include "platform/PrivateFile.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <type_traits>
#include <ucontext.h>
#include <unistd.h>
#include <utility>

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

} // namespace

//==============================================================================
// A mapped file that shrinks under its mapping answers every access past its new end with SIGBUS,
// and any process of this user can cut the link file short. Each mapping is guarded: a bus error
// inside it replaces the whole mapping with private zero pages (the faulting access then goes on
// there) and marks the link as gone; any other bus error goes on to whoever handled it before.
// Nothing changes for the accesses themselves, so the audio thread's stay as they were.
//
// A process has one guard, whichever plug-in loads first: each plug-in binary has its own copy of
// this code, and two guards would each take the other for a host's handler and pass bus errors
// round between them, past the host's own. So the guard's state is one object that every copy finds
// by its name: a static member of a template with default visibility, which the compiler makes a
// unique symbol that the dynamic linker binds to one definition for the whole process (the binary
// that defines it first then stays loaded). The handler installed is the code of the copy that
// installed it first, and that binary is kept loaded too, so nothing installed ever points into a
// binary the host unloads.
//
// The copies in one process need not be of one release: a user updates one plug-in and not the
// other. Every release ever shipped binds to this one object by this one name and reads it through
// this one layout, so both are permanent. Another name (another template argument, namespace or
// member) gives a process two guards again; another layout has the copies read each other's fields
// wrongly, and even a field added at the end is read past the end of an older copy's object when
// that copy defines it. Whatever the guard needs in future goes elsewhere, never in here; the
// layout is pinned below so that a change fails the build, and tests/link checks the name and the
// binding in the built plug-ins.
namespace BusGuard
{
#define VELMORA_PROCESS_WIDE __attribute__ ((visibility ("default")))

using Handler = void (*) (int, siginfo_t*, void*);

constexpr int maxGuards = 16;
constexpr int maxChained = 16;
constexpr int maxPassingOn = 32;

struct VELMORA_PROCESS_WIDE Guard
{
    std::atomic<char*> base { nullptr };
    std::atomic<bool> cut { false };
};

// A bus error on its way down the chain, per thread: a handler of the chain may pass it back to
// ours (one installed over ours that saved ours as its previous), which then goes on with the next
// older one rather than round the loop again.
struct VELMORA_PROCESS_WIDE PassingOn
{
    std::atomic<pid_t> thread { 0 };
    std::atomic<int> depth { 0 };
    std::atomic<const char*> frame { nullptr };   // where the outermost call runs on the stack
};

struct VELMORA_PROCESS_WIDE State
{
    std::mutex mutex;                           // registration and its checks; the handler takes no lock
    std::atomic<Handler> handler { nullptr };   // the one installed, once any copy installed one
    bool installed = false;                     // installed and not given back
    int inUse = 0;
    Guard guards[maxGuards] {};

    // Whoever handled bus errors before: the disposition found when the handler was first
    // installed, then each one a host put over ours since (which we put ours back over), newest
    // last. An entry is written before `chainLength` takes it in, and stays as it is while the
    // handler is installed.
    struct sigaction chained[maxChained] {};
    std::atomic<int> chainLength { 0 };

    PassingOn passingOn[maxPassingOn] {};
};

// The tag in the released name: the one instance there ever is.
struct VELMORA_PROCESS_WIDE Layout1;

template <typename Layout>
struct VELMORA_PROCESS_WIDE ProcessWide
{
    static State state;
};

template <typename Layout>
State ProcessWide<Layout>::state;

// The layout every release reads, as x86-64 Linux (the ABI the plug-ins ship for) lays it out:
// each field's type and offset, down to the nested guards, passings-on and saved dispositions. Any
// edit of these types changes some number here, so building for that ABI catches it.
static_assert (std::is_standard_layout_v<State> && std::is_standard_layout_v<Guard>
               && std::is_standard_layout_v<PassingOn>);
static_assert (std::is_same_v<decltype (State::mutex), std::mutex>
               && std::is_same_v<decltype (State::handler), std::atomic<Handler>>
               && std::is_same_v<Handler, void (*) (int, siginfo_t*, void*)>
               && std::is_same_v<decltype (State::installed), bool>
               && std::is_same_v<decltype (State::inUse), int>
               && std::is_same_v<decltype (State::guards), Guard[16]>
               && std::is_same_v<decltype (State::chained), struct sigaction[16]>
               && std::is_same_v<decltype (State::chainLength), std::atomic<int>>
               && std::is_same_v<decltype (State::passingOn), PassingOn[32]>);
static_assert (std::is_same_v<decltype (Guard::base), std::atomic<char*>>
               && std::is_same_v<decltype (Guard::cut), std::atomic<bool>>);
static_assert (std::is_same_v<decltype (PassingOn::thread), std::atomic<pid_t>>
               && std::is_same_v<decltype (PassingOn::depth), std::atomic<int>>
               && std::is_same_v<decltype (PassingOn::frame), std::atomic<const char*>>);

#if defined (__linux__) && defined (__x86_64__)
static_assert (sizeof (State) == 3264 && alignof (State) == 8);
static_assert (offsetof (State, mutex) == 0 && sizeof (std::mutex) == 40);
static_assert (offsetof (State, handler) == 40 && sizeof (State::handler) == 8);
static_assert (offsetof (State, installed) == 48 && sizeof (State::installed) == 1);
static_assert (offsetof (State, inUse) == 52 && sizeof (State::inUse) == 4);
static_assert (offsetof (State, guards) == 56 && sizeof (State::guards) == 16 * 16);
static_assert (offsetof (State, chained) == 312 && sizeof (State::chained) == 16 * 152);
static_assert (offsetof (State, chainLength) == 2744 && sizeof (State::chainLength) == 4);
static_assert (offsetof (State, passingOn) == 2752 && sizeof (State::passingOn) == 32 * 16);

static_assert (sizeof (Guard) == 16 && alignof (Guard) == 8);
static_assert (offsetof (Guard, base) == 0 && sizeof (Guard::base) == 8);
static_assert (offsetof (Guard, cut) == 8 && sizeof (Guard::cut) == 1);

static_assert (sizeof (PassingOn) == 16 && alignof (PassingOn) == 8);
static_assert (offsetof (PassingOn, thread) == 0 && sizeof (PassingOn::thread) == 4);
static_assert (offsetof (PassingOn, depth) == 4 && sizeof (PassingOn::depth) == 4);
static_assert (offsetof (PassingOn, frame) == 8 && sizeof (PassingOn::frame) == 8);

static_assert (sizeof (struct sigaction) == 152 && alignof (struct sigaction) == 8);
static_assert (offsetof (struct sigaction, sa_handler) == 0 && offsetof (struct sigaction, sa_sigaction) == 0);
static_assert (offsetof (struct sigaction, sa_mask) == 8 && sizeof (sigset_t) == 128);
static_assert (offsetof (struct sigaction, sa_flags) == 136);
#endif

#undef VELMORA_PROCESS_WIDE
} // namespace BusGuard

namespace
{
using BusGuard::Handler;
using BusGuard::maxGuards;

BusGuard::State& guardState()
{
    return BusGuard::ProcessWide<BusGuard::Layout1>::state;
}

static_assert (std::atomic<char*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
static_assert (std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
static_assert (std::atomic<Handler>::is_always_lock_free);

void onBusError (int signal, siginfo_t* info, void* context);

// The guard's handler, installed: whichever copy's code it is.
bool isOurs (const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == guardState().handler.load();
}

// The guard's own function (of any copy that installed it, whatever flags came with it): never a
// link of the chain.
bool isSelf (const struct sigaction& action)
{
    return action.sa_sigaction == onBusError || action.sa_sigaction == guardState().handler.load();
}

bool isChained (const struct sigaction& action, int length)
{
    const auto& chained = guardState().chained;

    for (int i = 0; i < length; ++i)
        if (chained[i].sa_sigaction == action.sa_sigaction
            && (chained[i].sa_flags & SA_SIGINFO) == (action.sa_flags & SA_SIGINFO))
            return true;

    return false;
}

// The signal handler calls the kernel directly: a sanitizer's interceptor of mmap is not made to
// run inside a signal handler.
void* mapZeroPagesAt (void* address)
{
#if defined (__linux__)
    return reinterpret_cast<void*> (::syscall (SYS_mmap, address, regionSize, PROT_READ | PROT_WRITE,
                                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0));
#else
    return ::mmap (address, regionSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
#endif
}

// The default course (a bus error can't be ignored): it is taken as soon as the signal is
// unblocked, at the latest when the handler returns.
void endProcess (int signal)
{
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset (&fallback.sa_mask);
    ::sigaction (signal, &fallback, nullptr);
    ::raise (signal);
}

// Runs a previous disposition as the kernel would have: the default course for SIG_DFL and SIG_IGN
// (whatever its flags say), the disposition reset first when it asked for that, its mask blocked
// and the signal itself too unless it asked not to be.
void runPrevious (const struct sigaction& previous, int signal, siginfo_t* info, void* context)
{
    if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN)
    {
        endProcess (signal);
        return;
    }

    if ((previous.sa_flags & SA_RESETHAND) != 0)
    {
        struct sigaction reset {};
        reset.sa_handler = SIG_DFL;
        ::sigemptyset (&reset.sa_mask);
        ::sigaction (signal, &reset, nullptr);
    }

    sigset_t mask, before;
    ::pthread_sigmask (SIG_SETMASK, nullptr, &before);
    mask = context != nullptr ? static_cast<const ucontext_t*> (context)->uc_sigmask : before;

    for (int s = 1; s < NSIG; ++s)
        if (::sigismember (&previous.sa_mask, s) == 1)
            ::sigaddset (&mask, s);

    if ((previous.sa_flags & SA_NODEFER) != 0)
        ::sigdelset (&mask, signal);
    else
        ::sigaddset (&mask, signal);

    ::pthread_sigmask (SIG_SETMASK, &mask, nullptr);

    if ((previous.sa_flags & SA_SIGINFO) != 0)
        previous.sa_sigaction (signal, info, context);
    else
        previous.sa_handler (signal);

    ::pthread_sigmask (SIG_SETMASK, &before, nullptr);
}

void passOn (int signal, siginfo_t* info, void* context)
{
    const auto self = (pid_t) ::syscall (SYS_gettid);
    // The machine stack's frame, not a local's address: a sanitizer may keep locals elsewhere.
    const auto* here = static_cast<const char*> (__builtin_frame_address (0));
    auto& state = guardState();
    auto& passingOn = state.passingOn;
    BusGuard::PassingOn* entry = nullptr;
    int depth = 0;

    for (auto& e : passingOn)
    {
        if (e.thread.load() != self)
            continue;

        entry = &e;

        // Deeper on the stack than the outermost call: passed back to us along the chain. Not
        // deeper: that call never returned (a handler jumped out of it), this one starts afresh.
        if (here < e.frame.load())
            depth = e.depth.load() + 1;
        else
            e.frame.store (here);

        break;
    }

    for (int i = 0; entry == nullptr && i < BusGuard::maxPassingOn; ++i)
    {
        pid_t none = 0;

        if (passingOn[i].thread.compare_exchange_strong (none, self))
        {
            entry = &passingOn[i];
            entry->frame.store (here);
        }
    }

    if (entry == nullptr)
    {
        endProcess (signal);
        return;
    }

    // The chain is walked from the newest; one passed back to us goes on with the next older.
    if (const int index = state.chainLength.load (std::memory_order_acquire) - 1 - depth; index >= 0)
    {
        entry->depth.store (depth);
        runPrevious (state.chained[index], signal, info, context);
    }
    else
    {
        endProcess (signal);
    }

    if (depth == 0)
        entry->thread.store (0);
    else
        entry->depth.store (depth - 1);
}

void onBusError (int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;

    // Only a fault has an address; a bus error sent by a process (si_code 0 or below) has none.
    if (info != nullptr && info->si_code > 0)
    {
        const auto* address = static_cast<const char*> (info->si_addr);

        for (auto& guard : guardState().guards)
        {
            auto* base = guard.base.load();

            if (base == nullptr || address < base || address >= base + regionSize)
                continue;

            if (mapZeroPagesAt (base) == base)
            {
                guard.cut.store (true);
                errno = savedErrno;
                return;
            }

            break;
        }
    }

    errno = savedErrno;
    passOn (signal, info, context);
}

// The handler goes in as the code of the copy that installs it first, and every copy installs
// that one: a binary whose code a signal disposition (or a host handler that chains to it) may
// call must stay loaded for as long as the process runs, even when the host unloads the plug-in.
Handler handlerOfTheProcess (BusGuard::State& state)
{
    if (const auto installed = state.handler.load())
        return installed;

    Dl_info self {};

    if (::dladdr (reinterpret_cast<void*> (&onBusError), &self) != 0 && self.dli_fname != nullptr)
        ::dlopen (self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);

    state.handler.store (onBusError);
    return onBusError;
}

// Installs the handler, or puts it back on top when a host installed its own over it since (a
// crash handler that passes nothing on, or a handler saved before loading a plug-in and restored
// after): the one found is chained, so its bus errors still reach it. Under the state's mutex.
bool keepHandlerOnTop (BusGuard::State& state)
{
    const auto handler = handlerOfTheProcess (state);
    struct sigaction current {};

    if (::sigaction (SIGBUS, nullptr, &current) != 0)
        return false;

    if (state.installed && isOurs (current))
        return true;

    if (const int length = state.chainLength.load();
        ! isSelf (current) && ! isChained (current, length) && length < BusGuard::maxChained)
    {
        state.chained[length] = current;
        state.chainLength.store (length + 1, std::memory_order_release);
    }

    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset (&action.sa_mask);

    if (::sigaction (SIGBUS, &action, nullptr) != 0)
        return false;

    state.installed = true;
    return true;
}

int guardMapping (void* address)
{
    auto& state = guardState();
    const std::lock_guard<std::mutex> lock (state.mutex);

    for (int i = 0; i < maxGuards; ++i)
    {
        auto& guard = state.guards[i];

        if (guard.base.load() != nullptr)
            continue;

        if (! keepHandlerOnTop (state))
            return -1;

        guard.cut = false;
        guard.base = static_cast<char*> (address);
        ++state.inUse;
        return i;
    }

    return -1;
}

void unguardMapping (int index)
{
    auto& state = guardState();
    const std::lock_guard<std::mutex> lock (state.mutex);
    state.guards[index].base = nullptr;
    state.guards[index].cut = false;

    if (--state.inUse > 0 || ! state.installed)
        return;

    struct sigaction current {};
    ::sigaction (SIGBUS, nullptr, &current);

    // Still on top of what it first found: that goes back in place. Otherwise it stays, since a
    // handler installed over it may pass bus errors on to it.
    if (isOurs (current) && state.chainLength.load() == 1)
    {
        ::sigaction (SIGBUS, &state.chained[0], nullptr);
        state.chainLength.store (0);
        state.installed = false;
    }
}

//==============================================================================
// The kernel's call, not the C library's posix_fallocate: where a file system can't reserve, that
// one writes a zero byte into every block it finds zero, over whatever a plug-in of this process
// stores there meanwhile.
int reserveRegion (int fd)
{
#if defined (__linux__)
    if (::fallocate (fd, 0, 0, (off_t) regionSize) == 0)
        return 0;

    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return errno;
#endif

    // A file system that reserves nothing ahead: the file is only extended (the guard still keeps
    // a fault from taking the host down).
    struct stat info {};

    if (::fstat (fd, &info) != 0)
        return errno;

    if (info.st_size < (off_t) regionSize && ::ftruncate (fd, (off_t) regionSize) != 0)
        return errno;

    return 0;
}

// Reserves the region's bytes in the file system before mapping them: the link folder is usually a
// tmpfs, where a file that was merely extended takes its pages only when they are first written,
// and a full one answers that write with a bus error.
Shared::Problem mapRegion (int fd, void*& address)
{
    address = nullptr;

    if (const int error = reserveRegion (fd); error != 0)
        return error == ENOSPC || error == EDQUOT ? Shared::Problem::noRoom : Shared::Problem::unusable;

    // Checked again after reserving: what was mapped past the end would fault at the first access.
    struct stat info {};

    if (::fstat (fd, &info) != 0 || info.st_size < (off_t) regionSize)
        return Shared::Problem::unusable;

    auto* mapped = ::mmap (nullptr, regionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);

    if (mapped == MAP_FAILED)
        return Shared::Problem::unusable;

    address = mapped;
    return Shared::Problem::none;
}

// Why the link folder was refused: another user's folder is worth saying as such.
Shared::Problem refusedFolder (const juce::File& folder)
{
    struct stat info {};

    if (::lstat (folder.getFullPathName().toRawUTF8(), &info) == 0 && info.st_uid != ::geteuid())
        return Shared::Problem::foreignFolder;

    return Shared::Problem::unusable;
}

// A real folder of this user's, closed to others (never created here).
bool isOwnPrivateFolder (const juce::File& folder)
{
    struct stat info {};
    return ::lstat (folder.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode)
        && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

int removeStaleLinkFilesIn (const juce::File& folder, const juce::String& ownName)
{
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
} // namespace

//==============================================================================
Shared::~Shared()
{
    // Unguarded first: the address may be reused by the time anyone faults there again.
    if (guard >= 0)
        unguardMapping (guard);

    if (base != nullptr)
        ::munmap (base, regionSize);

    if (fd >= 0)
        ::close (fd);
}

void Shared::keepGuard() const
{
    if (guard < 0)
        return;

    auto& state = guardState();
    const std::lock_guard<std::mutex> lock (state.mutex);
    keepHandlerOnTop (state);
}

bool Shared::isCut() const noexcept
{
    return guard >= 0 && guardState().guards[guard].cut.load();
}

Region* Shared::region() const noexcept
{
    return isCut() ? nullptr : base;
}

juce::String Shared::problemText() const
{
    juce::String reason;

    if (isCut())
        reason = file.getFullPathName() + " was cut short by another program";
    else if (problem == Problem::noRoom)
        reason = file.getParentDirectory().getFullPathName() + " is full";
    else if (problem == Problem::foreignFolder)
        reason = file.getParentDirectory().getFullPathName() + " belongs to another user";
    else if (problem == Problem::unusable)
        reason = file.getFullPathName() + " can't be used";

    return reason.isEmpty() ? juce::String() : "Stems can't be recorded: " + reason;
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
    shared->file = file;

    shared->fd = PrivateFile::openOwnerOnly (file.getParentDirectory().getFullPathName().toStdString(),
                                             file.getFileName().toStdString());

    if (shared->fd < 0)
    {
        shared->problem = refusedFolder (file.getParentDirectory());
        return shared;
    }

    // Every process leaves its file behind: the folder is checked and ours, so clear out the others.
    removeStaleLinkFiles();

    void* address = nullptr;

    if (shared->problem = mapRegion (shared->fd, address); address == nullptr)
        return shared;

    // Guarded before the first access: the file may already have been cut short.
    shared->guard = guardMapping (address);

    if (shared->guard < 0)
    {
        ::munmap (address, regionSize);
        shared->problem = Problem::unusable;
        return shared;
    }

    auto* region = static_cast<Region*> (address);

    if (claimLayout (region->header))
    {
        shared->base = region;
    }
    else
    {
        unguardMapping (std::exchange (shared->guard, -1));
        ::munmap (address, regionSize);
        shared->problem = Problem::unusable;
    }

    return shared;
}

//==============================================================================
juce::File linkFolder()
{
    return linkFolderCandidates().getFirst();
}

juce::File linkFile()
{
    return linkFolder().getChildFile ("VelmoraStems-" + juce::String ((int) ::getpid()) + ".link");
}

juce::Array<juce::File> linkFolderCandidates()
{
    const auto uid = juce::String ((juce::int64) ::geteuid());
    const auto inTemporary = juce::File (juce::String (DataFolders::temporary())).getChildFile ("Velmora Link-" + uid);

    if (const auto runtime = DataFolders::userRuntime(); ! runtime.empty())
        return { juce::File (juce::String (runtime)).getChildFile ("Velmora Link"), inTemporary };

    // Where the login's runtime folder usually is, when a process had it.
    return { inTemporary, juce::File ("/run/user/" + uid).getChildFile ("Velmora Link") };
}

int removeStaleLinkFiles()
{
    const auto ownName = linkFile().getFileName();
    int removed = 0;

    // The folder in use was checked when the link file was opened; the other one only counts
    // when it is this user's own (anyone may have made it in the shared temporary folder).
    for (const auto& folder : linkFolderCandidates())
        if (isOwnPrivateFolder (folder))
            removed += removeStaleLinkFilesIn (folder, ownName);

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
