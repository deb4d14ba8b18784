#include "platform/FilePut.h"
#include "platform/UrlPolicy.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FilePut
{
namespace
{
using Clock = std::chrono::steady_clock;

void initialiseCurl()
{
    static std::once_flag once;
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
}

// The open file being sent; closed when the transfer's scope ends.
struct Source
{
    int fd = -1;
    std::int64_t size = 0;

    ~Source()
    {
        if (fd >= 0)
            ::close (fd);
    }
};

bool open (const std::string& path, Source& source)
{
    if (path.empty())
        return false;

    source.fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};

    if (source.fd < 0 || ::fstat (source.fd, &info) != 0 || ! S_ISREG (info.st_mode))
        return false;

    source.size = (std::int64_t) info.st_size;
    return true;
}

size_t readFromFile (char* buffer, size_t size, size_t count, void* user)
{
    auto* source = static_cast<Source*> (user);

    for (;;)
    {
        auto n = ::read (source->fd, buffer, size * count);

        if (n >= 0)
            return (size_t) n;

        if (errno != EINTR)
            return CURL_READFUNC_ABORT;
    }
}

// The storage's reply body is not used: it is read and dropped (libcurl would print it otherwise),
// up to a limit; past it the transfer ends (a short count aborts it).
struct ReplySink
{
    std::int64_t limit = 0;
    std::int64_t received = 0;
    bool overflowed = false;
};

size_t discardReply (char*, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<ReplySink*> (user);
    sink->received += (std::int64_t) (size * count);

    if (sink->received > sink->limit)
    {
        sink->overflowed = true;
        return 0;
    }

    return size * count;
}

std::string lowerCase (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text;
}

// The listed headers and nothing else of our own: libcurl's default "Accept" and its
// "Expect: 100-continue" for large bodies are switched off unless the list names them. "Name;" is
// libcurl's way to send a header with an empty value ("Name:" would remove it).
curl_slist* headerList (const std::vector<Header>& headers)
{
    curl_slist* list = nullptr;
    bool namesExpect = false, namesAccept = false;

    for (auto& header : headers)
    {
        auto line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        list = curl_slist_append (list, line.c_str());
        namesExpect = namesExpect || lowerCase (header.name) == "expect";
        namesAccept = namesAccept || lowerCase (header.name) == "accept";
    }

    if (! namesExpect)
        list = curl_slist_append (list, "Expect:");

    if (! namesAccept)
        list = curl_slist_append (list, "Accept:");

    return list;
}

void configure (CURL* curl, const Request& request, Source& source, ReplySink& sink, curl_slist* headers, char* errors)
{
    curl_easy_setopt (curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt (curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt (curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt (curl, CURLOPT_READFUNCTION, readFromFile);
    curl_easy_setopt (curl, CURLOPT_READDATA, &source);
    curl_easy_setopt (curl, CURLOPT_INFILESIZE_LARGE, (curl_off_t) source.size);
    curl_easy_setopt (curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, discardReply);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt (curl, CURLOPT_CONNECTTIMEOUT, request.idleTimeoutSeconds);
    curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (curl, CURLOPT_ERRORBUFFER, errors);

    // The local stand-in is never reached through a proxy.
    if (UrlPolicy::isLoopbackUrl (request.url))
        curl_easy_setopt (curl, CURLOPT_NOPROXY, "*");
}

double fractionSent (CURL* curl, std::int64_t size)
{
    curl_off_t sent = 0;
    curl_easy_getinfo (curl, CURLINFO_SIZE_UPLOAD_T, &sent);
    return size > 0 ? std::clamp ((double) sent / (double) size, 0.0, 1.0) : 0.0;
}

// Owns the handles of one transfer.
struct Transfer
{
    CURL* curl = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_slist* headers = nullptr;
    bool added = false;

    ~Transfer()
    {
        if (added)
            curl_multi_remove_handle (multi, curl);

        curl_multi_cleanup (multi);
        curl_easy_cleanup (curl);
        curl_slist_free_all (headers);
    }
};

enum class Ending
{
    finished, // `code` tells how
    stopped,  // `progress` said stop
    idle,     // nothing moved for the idle time-out
    deadline  // the total deadline passed
};

// Bytes moved either way so far: the transfer is alive while this grows.
curl_off_t bytesMoved (CURL* curl)
{
    curl_off_t sent = 0, received = 0;
    curl_easy_getinfo (curl, CURLINFO_SIZE_UPLOAD_T, &sent);
    curl_easy_getinfo (curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
    return sent + received;
}

// Drives the transfer until it ends, asking `progress` every poll interval. A long upload on a slow
// line goes on as long as bytes keep moving, up to the total deadline: received bytes count as
// movement too, so a server that trickles its reply would otherwise hold the transfer for ever.
Ending run (Transfer& transfer, const Request& request, std::int64_t size, CURLcode& code)
{
    const auto interval = std::chrono::milliseconds (std::max (1L, request.pollMilliseconds));
    const auto idleLimit = std::chrono::seconds (std::max (1L, request.idleTimeoutSeconds));
    const auto started = Clock::now();
    const auto deadline = request.totalTimeoutSeconds > 0 ? started + std::chrono::seconds (request.totalTimeoutSeconds)
                                                          : Clock::time_point::max();
    auto lastAsked = started;
    auto lastMoved = lastAsked;
    curl_off_t moved = 0;

    for (;;)
    {
        int running = 0;

        if (curl_multi_perform (transfer.multi, &running) != CURLM_OK)
        {
            code = CURLE_FAILED_INIT;
            return Ending::finished;
        }

        if (running == 0)
        {
            int left = 0;
            code = CURLE_RECV_ERROR;

            while (auto* message = curl_multi_info_read (transfer.multi, &left))
                if (message->msg == CURLMSG_DONE)
                    code = message->data.result;

            return Ending::finished;
        }

        auto wait = std::chrono::duration_cast<std::chrono::milliseconds> (lastAsked + interval - Clock::now());
        curl_multi_poll (transfer.multi, nullptr, 0, (int) std::max<long long> (1, wait.count()), nullptr);
        auto now = Clock::now();

        if (auto m = bytesMoved (transfer.curl); m != moved)
        {
            moved = m;
            lastMoved = now;
        }
        else if (now - lastMoved >= idleLimit)
        {
            return Ending::idle;
        }

        if (now >= deadline)
            return Ending::deadline;

        if (now - lastAsked >= interval)
        {
            lastAsked = now;

            if (request.progress && ! request.progress (fractionSent (transfer.curl, size)))
                return Ending::stopped;
        }
    }
}
} // namespace

Result put (const Request& request)
{
    Result result;
    Source source;

    if (! UrlPolicy::isAllowed (request.url) || ! open (request.path, source))
        return result;

    initialiseCurl();
    Transfer transfer;

    if (transfer.curl == nullptr || transfer.multi == nullptr)
        return result;

    char errors[CURL_ERROR_SIZE] = {};
    ReplySink sink;
    sink.limit = std::max<std::int64_t> (0, request.maxReplyBytes);
    transfer.headers = headerList (request.headers);
    configure (transfer.curl, request, source, sink, transfer.headers, errors);

    if (curl_multi_add_handle (transfer.multi, transfer.curl) != CURLM_OK)
        return result;

    transfer.added = true;
    result.started = true;

    CURLcode code = CURLE_OK;
    auto ending = run (transfer, request, source.size, code);
    result.stopped = ending == Ending::stopped;

    long status = 0;
    curl_off_t sent = 0;
    curl_easy_getinfo (transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo (transfer.curl, CURLINFO_SIZE_UPLOAD_T, &sent);
    result.bytesSent = (std::int64_t) sent;

    // The whole file went and the storage gave its final status: its body, cut short here or still
    // trickling, would add nothing.
    const bool answered = status >= 200 && (std::int64_t) sent == source.size
                       && (ending == Ending::deadline || (ending == Ending::finished && sink.overflowed));

    if (result.stopped || answered)
    {
        result.status = (int) status;
    }
    else if (ending == Ending::idle)
    {
        result.error = "The request timed out.";
    }
    else if (ending == Ending::deadline)
    {
        result.error = "The upload took too long.";
    }
    else if (sink.overflowed)
    {
        result.error = "The storage's reply was too long.";
    }
    else if (code != CURLE_OK)
    {
        result.error = errors[0] != 0 ? std::string (errors) : std::string (curl_easy_strerror (code));
    }
    else
    {
        result.status = (int) status;
    }

    return result;
}
} // namespace FilePut
