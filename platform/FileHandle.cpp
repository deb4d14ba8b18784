#include "platform/FileHandle.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

std::function<bool (const std::string&)> FileHandle::onSyncFolderForTesting;
std::function<void()> FileHandle::onLockBusyForTesting;

namespace
{
// A name in the file's folder that no one else uses: hidden, with this process's id and a counter.
std::string privateSibling (const std::string& path)
{
    static std::atomic<unsigned> counter { 0 };
    const auto slash = path.rfind ('/');
    const auto folder = slash == std::string::npos ? std::string() : path.substr (0, slash + 1);
    const auto name = slash == std::string::npos ? path : path.substr (slash + 1);
    return folder + "." + name + "." + std::to_string (::getpid()) + "-" + std::to_string (counter++) + ".new";
}

// A new file under a private name, locked; the name is returned in `privateName`.
FileHandle createPrivate (const std::string& path, std::string& privateName)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        privateName = privateSibling (path);
        auto handle = FileHandle::createNew (privateName);

        if (handle.isValid())
        {
            if (handle.tryLock())
                return handle;

            ::unlink (privateName.c_str());
            return {};
        }

        if (errno != EEXIST)
            return {};
    }

    return {};
}

bool sameFile (const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
} // namespace

FileHandle::~FileHandle()
{
    close();
}

FileHandle::FileHandle (FileHandle&& other) noexcept : fd (other.fd)
{
    other.fd = -1;
}

FileHandle& FileHandle::operator= (FileHandle&& other) noexcept
{
    if (this != &other)
    {
        close();
        fd = other.fd;
        other.fd = -1;
    }

    return *this;
}

FileHandle FileHandle::createNew (const std::string& path)
{
    return FileHandle (::open (path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
}

FileHandle FileHandle::createLocked (const std::string& path)
{
    std::string privateName;
    auto handle = createPrivate (path, privateName);

    // A folder that is missing or can't be written: the file can't be made there either.
    if (! handle.isValid())
        return {};

    // link(2) gives the file its name only if the name is free, in one step.
    const int linked = ::link (privateName.c_str(), path.c_str());
    const int linkError = errno;
    ::unlink (privateName.c_str());

    if (linked == 0)
        return handle;

    handle.close();

    // A file system without hard links: created and locked in two steps, the best it allows.
    if (linkError == EPERM || linkError == ENOTSUP || linkError == EOPNOTSUPP)
    {
        auto direct = createNew (path);

        if (direct.isValid() && direct.lockWithin (500))
            return direct;

        return {};
    }

    errno = linkError;
    return {};
}

FileHandle FileHandle::createReplacing (const std::string& path, int waitMs)
{
    // A name that is free now may be taken before the link, and a file there may go: a few rounds.
    for (int round = 0; round < 8; ++round)
    {
        auto existing = openExisting (path);

        if (! existing.isValid())
        {
            if (errno != ENOENT)
                return {};

            auto created = createLocked (path);

            if (created.isValid() || errno != EEXIST)
                return created;

            continue;
        }

        if (! existing.lockWithin (waitMs))
            return {};

        // Locked, but moved or replaced meanwhile: look again.
        if (! existing.isAt (path))
            continue;

        std::string privateName;
        auto replacement = createPrivate (path, privateName);

        if (! replacement.isValid())
            return {};

        // Over the file whose lock is held: no one else may be writing it or replacing it.
        if (::rename (privateName.c_str(), path.c_str()) == 0)
            return replacement;

        ::unlink (privateName.c_str());
        return {};
    }

    return {};
}

FileHandle FileHandle::openExisting (const std::string& path)
{
    return FileHandle (::open (path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
}

FileHandle FileHandle::duplicate() const
{
    return FileHandle (fd >= 0 ? ::fcntl (fd, F_DUPFD_CLOEXEC, 0) : -1);
}

bool FileHandle::tryLock() const
{
    return fd >= 0 && ::flock (fd, LOCK_EX | LOCK_NB) == 0;
}

bool FileHandle::lockWithin (int waitMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (waitMs);

    for (;;)
    {
        if (fd < 0)
            return false;

        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            return true;

        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;

        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        if (onLockBusyForTesting)
            onLockBusyForTesting();

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

bool FileHandle::isAt (const std::string& path) const
{
    struct stat mine {}, there {};
    return fd >= 0 && ::fstat (fd, &mine) == 0 && ::lstat (path.c_str(), &there) == 0 && sameFile (mine, there);
}

FileHandle::Identity FileHandle::identity() const
{
    struct stat info {};

    if (fd < 0 || ::fstat (fd, &info) != 0)
        return {};

    return { (std::uint64_t) info.st_dev, (std::uint64_t) info.st_ino };
}

bool FileHandle::removeLocked (const std::string& path, Identity expected, int waitMs)
{
    auto handle = openExisting (path);

    if (! handle.isValid() || (expected != Identity {} && handle.identity() != expected))
        return false;

    if (! handle.lockWithin (waitMs))
        return false;

    // Checked while the lock is held: a file renamed over the name meanwhile is someone else's.
    return handle.isAt (path) && ::unlink (path.c_str()) == 0;
}

bool FileHandle::isPrivateName (const std::string& fileName)
{
    const std::string suffix = ".new";

    if (fileName.size() <= 1 + suffix.size() || fileName.front() != '.'
        || fileName.compare (fileName.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;

    const auto stem = fileName.substr (1, fileName.size() - 1 - suffix.size());
    const auto dot = stem.rfind ('.');

    if (dot == std::string::npos || dot == 0)
        return false;

    const auto tag = stem.substr (dot + 1);
    const auto dash = tag.find ('-');
    auto digits = [] (const std::string& text)
    { return ! text.empty() && text.find_first_not_of ("0123456789") == std::string::npos; };

    return dash != std::string::npos && digits (tag.substr (0, dash)) && digits (tag.substr (dash + 1));
}

bool FileHandle::readAt (std::int64_t offset, void* bytes, std::size_t size) const
{
    return fd >= 0 && offset >= 0 && ::pread (fd, bytes, size, (off_t) offset) == (ssize_t) size;
}

bool FileHandle::writeAt (std::int64_t offset, const void* bytes, std::size_t size) const
{
    return fd >= 0 && offset >= 0 && ::pwrite (fd, bytes, size, (off_t) offset) == (ssize_t) size;
}

bool FileHandle::sync() const
{
    return fd >= 0 && ::fsync (fd) == 0;
}

bool FileHandle::truncate (std::int64_t length) const
{
    return fd >= 0 && length >= 0 && ::ftruncate (fd, (off_t) length) == 0;
}

std::int64_t FileHandle::size() const
{
    struct stat info {};
    return fd >= 0 && ::fstat (fd, &info) == 0 ? (std::int64_t) info.st_size : -1;
}

bool FileHandle::close()
{
    if (fd < 0)
        return true;

    const bool ok = ::close (fd) == 0;
    fd = -1;
    return ok;
}

bool FileHandle::syncFolder (const std::string& folder)
{
    if (onSyncFolderForTesting && ! onSyncFolderForTesting (folder))
        return false;

    const int descriptor = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (descriptor < 0)
        return false;

    const bool ok = ::fsync (descriptor) == 0;
    return (::close (descriptor) == 0) && ok;
}
