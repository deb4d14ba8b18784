#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A bare HTTP/1.1 server on 127.0.0.1 that takes PUT requests one at a time and records each
// request's head byte for byte (request line and header lines as sent) and how much of its body
// arrived. It can read the body slowly, stall before reading it, and answer with any status: the
// storage side of the file transfer, seen from the wire.
class PutRecorder
{
public:
    struct Behaviour
    {
        int status = 200;
        std::int64_t bytesPerSecond = 0;   // 0: read as fast as it comes
        int stallMs = 0;                   // wait this long before reading the body
        std::string replyHeaders;          // extra header lines of the reply, each ending in CR LF
        std::int64_t replyBodyBytes = 0;   // a reply body of this many bytes ("x"), after the head
        std::int64_t replyBytesPerSecond = 0;   // sent at this rate; 0: at once
    };

    struct Received
    {
        std::string head;                  // request line and headers, CR LF separated, without the blank line
        std::int64_t contentLength = -1;
        std::int64_t bodyBytes = 0;
        bool complete = false;             // the whole body arrived and was answered
    };

    PutRecorder();
    ~PutRecorder();

    int port() const { return listeningPort; }
    std::string url (const std::string& path = "/object") const;

    void setBehaviour (const Behaviour& behaviour);
    std::vector<Received> received() const;

    // The header lines of the n-th request, without the request line.
    std::vector<std::string> headerLines (size_t index) const;

private:
    void serve();
    void handle (int connection);
    bool shouldStop() const { return stopping.load(); }

    int listener = -1;
    int listeningPort = 0;
    std::atomic<bool> stopping { false };
    mutable std::mutex lock;
    Behaviour behaviour;
    std::vector<Received> requests;
    std::thread thread;
};
