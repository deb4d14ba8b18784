#include "platform/PrivateFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFile
{
namespace
{
constexpr int openAttempts = 3;

bool isPrivateFolder (const std::string& folder)
{
    if (::mkdir (folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;

    struct stat info {};

    // lstat: a symbolic link in place of the folder is refused, not followed.
    if (::lstat (folder.c_str(), &info) != 0)
        return false;

    return S_ISDIR (info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

bool isPrivateFile (int fd)
{
    struct stat info {};

    if (::fstat (fd, &info) != 0)
        return false;

    // A second link would let whoever made it read and change the file under another name.
    return S_ISREG (info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
}

// The path still names the open file: nobody removed or replaced it since it was opened.
bool pathNamesFile (const std::string& path, int fd)
{
    struct stat byPath {}, byDescriptor {};
    return ::lstat (path.c_str(), &byPath) == 0 && ::fstat (fd, &byDescriptor) == 0
        && byPath.st_dev == byDescriptor.st_dev && byPath.st_ino == byDescriptor.st_ino;
}

bool lockShared (int fd)
{
    int result;

    do
        result = ::flock (fd, LOCK_SH);
    while (result != 0 && errno == EINTR);

    return result == 0;
}
} // namespace

int openOwnerOnly (const std::string& folder, const std::string& name)
{
    if (! isPrivateFolder (folder))
        return -1;

    const auto path = folder + "/" + name;

    // A remover that found the file unused may delete it between our open and our lock: open again
    // until the locked file is the one the path names.
    for (int attempt = 0; attempt < openAttempts; ++attempt)
    {
        int fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);

        if (fd < 0)
            return -1;

        if (! isPrivateFile (fd) || ! lockShared (fd))
        {
            ::close (fd);
            return -1;
        }

        if (pathNamesFile (path, fd))
            return fd;

        ::close (fd);
    }

    return -1;
}

bool removeIfUnused (const std::string& folder, const std::string& name)
{
    const auto path = folder + "/" + name;
    int fd = ::open (path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
        return false;

    // While we hold the exclusive lock nobody can take the shared one: an opener that comes now
    // finds the path gone once we let go and opens a new file.
    const bool removed = isPrivateFile (fd) && ::flock (fd, LOCK_EX | LOCK_NB) == 0 && pathNamesFile (path, fd)
                      && ::unlink (path.c_str()) == 0;
    ::close (fd);
    return removed;
}
} // namespace PrivateFile
