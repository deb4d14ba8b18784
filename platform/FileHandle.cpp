#include "platform/FileHandle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

FileHandle FileHandle::openExisting (const std::string& path)
{
    return FileHandle (::open (path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
}

bool FileHandle::tryLock() const
{
    return fd >= 0 && ::flock (fd, LOCK_EX | LOCK_NB) == 0;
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
    const int descriptor = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (descriptor < 0)
        return false;

    const bool ok = ::fsync (descriptor) == 0;
    return (::close (descriptor) == 0) && ok;
}
