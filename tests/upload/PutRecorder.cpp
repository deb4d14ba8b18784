#include "PutRecorder.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Waits up to `ms` for the socket to become readable; false on time-out.
bool readable (int fd, int ms)
{
    pollfd p { fd, POLLIN, 0 };
    return ::poll (&p, 1, ms) > 0;
}

std::string lowerCase (std::string s)
{
    std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return s;
}

std::int64_t contentLengthOf (const std::string& head)
{
    auto lower = lowerCase (head);
    auto at = lower.find ("\r\ncontent-length:");

    if (at == std::string::npos)
        return -1;

    return std::atoll (head.c_str() + at + 17);
}
} // namespace

PutRecorder::PutRecorder()
{
    listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    ::listen (listener, 8);

    socklen_t length = sizeof (address);
    ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length);
    listeningPort = ntohs (address.sin_port);

    thread = std::thread ([this] { serve(); });
}

PutRecorder::~PutRecorder()
{
    stopping = true;
    thread.join();
    ::close (listener);
}

std::string PutRecorder::url (const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string (listeningPort) + path;
}

void PutRecorder::setBehaviour (const Behaviour& newBehaviour)
{
    std::lock_guard<std::mutex> guard (lock);
    behaviour = newBehaviour;
}

std::vector<PutRecorder::Received> PutRecorder::received() const
{
    std::lock_guard<std::mutex> guard (lock);
    return requests;
}

std::vector<std::string> PutRecorder::headerLines (size_t index) const
{
    auto all = received();
    std::vector<std::string> lines;

    if (index >= all.size())
        return lines;

    auto& head = all[index].head;
    size_t start = head.find ("\r\n");

    while (start != std::string::npos)
    {
        start += 2;
        auto end = head.find ("\r\n", start);
        lines.push_back (head.substr (start, end == std::string::npos ? std::string::npos : end - start));
        start = end;
    }

    return lines;
}

void PutRecorder::serve()
{
    while (! shouldStop())
    {
        if (! readable (listener, 50))
            continue;

        auto connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);

        if (connection >= 0)
        {
            handle (connection);
            ::close (connection);
        }
    }
}

void PutRecorder::handle (int connection)
{
    Behaviour now;
    {
        std::lock_guard<std::mutex> guard (lock);
        now = behaviour;
        requests.push_back ({});
    }

    auto update = [this] (auto&& change)
    {
        std::lock_guard<std::mutex> guard (lock);
        change (requests.back());
    };

    // The head, up to the blank line; whatever follows it is the start of the body.
    std::string data;
    char buffer[65536];
    size_t end = std::string::npos;

    while (end == std::string::npos && ! shouldStop())
    {
        if (! readable (connection, 50))
            continue;

        auto n = ::recv (connection, buffer, sizeof (buffer), 0);

        if (n <= 0)
            return;

        data.append (buffer, (size_t) n);
        end = data.find ("\r\n\r\n");
    }

    if (end == std::string::npos)
        return;

    auto head = data.substr (0, end);
    auto length = contentLengthOf (head);
    std::int64_t got = (std::int64_t) (data.size() - end - 4);
    update ([&] (Received& r) { r.head = head; r.contentLength = length; r.bodyBytes = got; });

    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (now.stallMs);
         std::chrono::steady_clock::now() < deadline && ! shouldStop();)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    // Throttled: at most a tenth of the rate in each 100 ms.
    const auto slice = now.bytesPerSecond > 0 ? std::max<std::int64_t> (1, now.bytesPerSecond / 10) : length;

    while (got < length && ! shouldStop())
    {
        auto sliceEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds (100);
        std::int64_t inSlice = 0;

        while (inSlice < slice && got < length && ! shouldStop())
        {
            if (! readable (connection, 50))
                continue;

            auto want = (size_t) std::min<std::int64_t> ({ slice - inSlice, length - got, (std::int64_t) sizeof (buffer) });
            auto n = ::recv (connection, buffer, want, 0);

            if (n <= 0)
                return;

            got += n;
            inSlice += n;
            update ([&] (Received& r) { r.bodyBytes = got; });
        }

        if (now.bytesPerSecond > 0)
            std::this_thread::sleep_until (sliceEnd);
    }

    if (got < length)
        return;

    auto reply = "HTTP/1.1 " + std::to_string (now.status) + " Status\r\n" + now.replyHeaders
               + "Content-Length: " + std::to_string (now.replyBodyBytes) + "\r\nConnection: close\r\n\r\n";
    ::send (connection, reply.data(), reply.size(), MSG_NOSIGNAL);

    // The body, at once or trickled in tenths of the rate every 100 ms, until the client hangs up.
    const std::string filler (65536, 'x');
    const auto replySlice = now.replyBytesPerSecond > 0 ? std::max<std::int64_t> (1, now.replyBytesPerSecond / 10)
                                                        : (std::int64_t) filler.size();

    for (std::int64_t sent = 0; sent < now.replyBodyBytes && ! shouldStop();)
    {
        auto n = (size_t) std::min<std::int64_t> ({ replySlice, now.replyBodyBytes - sent, (std::int64_t) filler.size() });

        if (::send (connection, filler.data(), n, MSG_NOSIGNAL) <= 0)
            return;

        sent += (std::int64_t) n;

        if (now.replyBytesPerSecond > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    update ([&] (Received& r) { r.complete = true; });
}
