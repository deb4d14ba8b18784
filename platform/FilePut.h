#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// An HTTP PUT of one file from disk over libcurl, streamed (never loaded into memory), with exactly
// the given header lines, progress polled every 100 ms with cancellation, and an idle time-out rather
// than a total one. Only addresses that UrlPolicy allows are contacted, and redirects are not
// followed: the address the caller was given is the only one written to. Blocks its worker thread.
namespace FilePut
{
struct Header
{
    std::string name;
    std::string value; // may be empty: sent as an empty value, not dropped
};

struct Request
{
    std::string url;
    std::vector<Header> headers;           // names and values must already be valid header text
    std::string path;                      // the file to send
    long idleTimeoutSeconds = 120;         // give up when nothing moves for this long
    long pollMilliseconds = 100;           // how often `progress` is asked
    std::function<bool (double)> progress; // fraction sent so far; false stops the transfer
};

struct Result
{
    bool started = false;   // false: the address or the file was refused before any traffic
    int status = 0;         // the reply's HTTP status; 0 when no reply came
    std::string error;      // the transfer's error description; empty when it ended normally or was stopped
    bool stopped = false;   // `progress` returned false and the transfer was abandoned
    std::int64_t bytesSent = 0;
};

Result put (const Request& request);
} // namespace FilePut
