#include "platform/Launcher.h"
#include "platform/UrlPolicy.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Launcher
{
namespace
{
constexpr std::size_t maxUrlLength = 8192;

bool isAlpha (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit (char c) { return c >= '0' && c <= '9'; }
bool isHex (char c) { return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string lowerCase (std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    return text;
}

// A DNS name or an IPv4 address: labels of letters, digits and inner hyphens, separated by dots.
bool isPlainHost (const std::string& host)
{
    if (host.empty() || host.size() > 253)
        return false;

    std::size_t labelStart = 0;

    for (std::size_t i = 0; i <= host.size(); ++i)
    {
        if (i < host.size() && host[i] != '.')
        {
            if (! isAlpha (host[i]) && ! isDigit (host[i]) && host[i] != '-')
                return false;
            continue;
        }

        const auto label = host.substr (labelStart, i - labelStart);

        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;

        labelStart = i + 1;
    }

    return true;
}

bool isPort (const std::string& port)
{
    if (port.empty() || port.size() > 5)
        return false;

    for (auto c : port)
        if (! isDigit (c))
            return false;

    return std::atoi (port.c_str()) <= 65535;
}

// Path, query and fragment: the unreserved characters, the delimiters an address needs and
// percent escapes. Quotes, parentheses, "$", "`", "\", spaces and controls never pass.
bool isPlainRest (const std::string& rest)
{
    static const std::string allowed = "-._~:/?#@!&*+,;=";

    if (! rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#')
        return false;

    for (std::size_t i = 0; i < rest.size(); ++i)
    {
        const auto c = rest[i];

        if (c == '%')
        {
            if (i + 2 >= rest.size() || ! isHex (rest[i + 1]) || ! isHex (rest[i + 2]))
                return false;
            i += 2;
            continue;
        }

        if (! isAlpha (c) && ! isDigit (c) && allowed.find (c) == std::string::npos)
            return false;
    }

    return true;
}

std::string findOnPath (const std::string& program)
{
    const char* path = std::getenv ("PATH");
    const std::string folders = path != nullptr && *path != 0 ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;

    while (start <= folders.size())
    {
        auto end = folders.find (':', start);
        if (end == std::string::npos)
            end = folders.size();

        const auto folder = folders.substr (start, end - start);
        start = end + 1;

        // Only absolute folders: a relative PATH entry would depend on the host's working folder.
        if (folder.empty() || folder.front() != '/')
            continue;

        const auto candidate = folder + "/" + program;
        struct stat info {};

        if (::stat (candidate.c_str(), &info) == 0 && S_ISREG (info.st_mode) && ::access (candidate.c_str(), X_OK) == 0)
            return candidate;
    }

    return {};
}

// Starts the program detached: an intermediate child forks the opener and exits at once, so the
// opener belongs to init and leaves no zombie behind in the host. A pipe closed on exec tells
// whether the exec itself worked. Between fork and exec only async-signal-safe calls are made.
bool startDetached (const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return false;

    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    int status[2];
    if (::pipe2 (status, O_CLOEXEC) != 0)
        return false;

    const int devNull = ::open ("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t child = ::fork();

    if (child == 0)
    {
        const pid_t opener = ::fork();

        if (opener == 0)
        {
            ::setsid();

            if (devNull >= 0)
            {
                ::dup2 (devNull, 0);
                ::dup2 (devNull, 1);
                ::dup2 (devNull, 2);
            }

            // The host's own descriptors stay out of the browser or file manager.
            ::close_range (3, ~0u, CLOSE_RANGE_CLOEXEC);
            ::execve (argv[0], argv.data(), environ);

            const int error = errno;
            [[maybe_unused]] auto written = ::write (status[1], &error, sizeof (error));
            ::_exit (127);
        }

        ::_exit (opener < 0 ? 1 : 0);
    }

    ::close (status[1]);
    if (devNull >= 0)
        ::close (devNull);

    if (child < 0)
    {
        ::close (status[0]);
        return false;
    }

    int childStatus = 0;
    pid_t waited;
    do
        waited = ::waitpid (child, &childStatus, 0);
    while (waited < 0 && errno == EINTR);

    int execError = 0;
    ssize_t got;
    do
        got = ::read (status[0], &execError, sizeof (execError));
    while (got < 0 && errno == EINTR);
    ::close (status[0]);

    // A host that ignores SIGCHLD reaps the child itself (ECHILD): the pipe alone tells then.
    const bool childOk = waited < 0 ? errno == ECHILD : (WIFEXITED (childStatus) && WEXITSTATUS (childStatus) == 0);
    return childOk && got == 0;
}

bool open (const std::string& target)
{
    return startDetached (commandFor (target));
}
} // namespace

bool isOpenableUrl (const std::string& url)
{
    if (url.size() > maxUrlLength)
        return false;

    const auto schemeEnd = url.find ("://");
    if (schemeEnd == std::string::npos)
        return false;

    const auto scheme = lowerCase (url.substr (0, schemeEnd));
    const auto authorityStart = schemeEnd + 3;
    auto authorityEnd = url.find_first_of ("/?#", authorityStart);
    if (authorityEnd == std::string::npos)
        authorityEnd = url.size();

    const auto authority = url.substr (authorityStart, authorityEnd - authorityStart);
    std::string host = authority, port;

    if (authority == "[::1]" || authority.rfind ("[::1]:", 0) == 0)
    {
        host = "[::1]";
        port = authority.size() > 5 ? authority.substr (6) : std::string();
        if (authority.size() > 5 && ! isPort (port))
            return false;
    }
    else
    {
        const auto colon = authority.find (':');
        if (colon != std::string::npos)
        {
            host = authority.substr (0, colon);
            port = authority.substr (colon + 1);
            if (! isPort (port))
                return false;
        }

        if (! isPlainHost (host))
            return false;
    }

    const bool schemeOk = scheme == "https" || (scheme == "http" && UrlPolicy::isLoopbackHost (host));

    // The rules above, then the same parse every HTTP layer of the plug-in applies.
    return schemeOk && isPlainRest (url.substr (authorityEnd)) && UrlPolicy::isAllowed (url);
}

bool isOpenableFolder (const std::string& path)
{
    struct stat info {};
    return ! path.empty() && path.front() == '/' && path.find ('\0') == std::string::npos
        && ::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}

std::vector<std::string> commandFor (const std::string& target)
{
    if (auto xdgOpen = findOnPath ("xdg-open"); ! xdgOpen.empty())
        return { xdgOpen, target };

    if (auto gio = findOnPath ("gio"); ! gio.empty())
        return { gio, "open", target };

    return {};
}

bool openUrl (const std::string& url)
{
    return isOpenableUrl (url) && open (url);
}

bool revealFolder (const std::string& path)
{
    return isOpenableFolder (path) && open (path);
}
} // namespace Launcher
