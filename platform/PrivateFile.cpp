#include "platform/PrivateFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFile
{
namespace
{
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
} // namespace

int openOwnerOnly (const std::string& folder, const std::string& name)
{
    if (! isPrivateFolder (folder))
        return -1;

    const auto path = folder + "/" + name;
    int fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);

    if (fd < 0)
        return -1;

    if (! isPrivateFile (fd))
    {
        ::close (fd);
        return -1;
    }

    return fd;
}
} // namespace PrivateFile
