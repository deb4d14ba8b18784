/*
 * Builds folder paths from environment variables with fallbacks, without creating the folders or
 * checking that they exist.
 */
#include "platform/DataFolders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace DataFolders
{
namespace
{
std::string homeFolder()
{
    // An empty HOME counts as unset; used as it is, it would give paths directly under the root.
    if (auto* home = std::getenv ("HOME"); home != nullptr && *home != 0)
        return home;

    if (auto* entry = ::getpwuid (::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;

    return "/tmp";
}
} // namespace

std::string applicationData()
{
#if defined(__APPLE__)
    return homeFolder() + "/Library/Application Support";
#else
    // The first-character test also turns down an empty value, whose first character is the
    // terminating zero.
    if (auto* xdg = std::getenv ("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        return xdg;

    return homeFolder() + "/.local/share";
#endif
}

std::string temporary()
{
    if (auto* tmp = std::getenv ("TMPDIR"); tmp != nullptr && *tmp != 0)
        return tmp;

    return "/tmp";
}

std::string userRuntime()
{
#if defined(__APPLE__)
    return temporary();
#else
    if (auto* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
        return runtime;

    return {};
#endif
}
} // namespace DataFolders
