/*
 * Puts the new content in a sibling file, flushes it to disk and only then renames it over the
 * target; a failed step skips the rename and removes the sibling.
 */
#include "platform/AtomicFile.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace AtomicFile
{
namespace
{
bool writeAll (int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        // May take fewer bytes than asked: if 4 of 10 go out, the next round sends the remaining
        // 6.
        auto written = ::write (fd, data, size);

        if (written < 0)
            return false;

        data += written;
        size -= (std::size_t) written;
    }

    return true;
}
} // namespace

bool replace (const std::string& path, const void* data, std::size_t size)
{
    auto temporary = path + ".partial";
    int fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);

    if (fd < 0)
        return false;

    bool ok = writeAll (fd, static_cast<const char*> (data), size) && ::fsync (fd) == 0;
    // Closes first, so the descriptor is released even when `ok` is already false.
    ok = (::close (fd) == 0) && ok;

    if (ok && renameOver (temporary, path))
        return true;

    ::unlink (temporary.c_str());
    return false;
}

bool renameOver (const std::string& from, const std::string& to)
{
    return ::rename (from.c_str(), to.c_str()) == 0;
}
} // namespace AtomicFile
