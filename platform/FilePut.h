#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// An HTTP PUT of one file from disk over libcurl, streamed (never loaded into memory), with exactly
// the given header lines, progress polled every 100 ms with cancellation, an idle time-out and a
// total deadline (which the caller scales to the file). Only addresses that UrlPolicy allows are
// contacted, and redirects are not followed: the address the caller was given is the only one
// written to. The reply's body is not used: at most maxReplyBytes of it are read, and once the
// whole file is sent and a final status has come, the status alone decides. Blocks its worker
// thread.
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
    long totalTimeoutSeconds = 0;          // give up after this long whatever moves; 0: no deadline
    std::int64_t maxReplyBytes = 64 * 1024; // of the reply's body, read and dropped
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
