#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Sends one local file to object storage with an HTTP PUT to a presigned address, with exactly the
// header lines the presign reply asked for, streamed from disk, with progress about ten times a
// second and cancellation. Blocks its network-pool thread until the transfer has ended.
namespace FileUpload
{
struct Outcome
{
    int status = 0;        // the storage's HTTP status; 0 when no reply came
    juce::String error;    // empty on success and after a stop by the progress callback
    bool stopped = false;  // the progress callback asked to stop

    bool succeeded() const { return ! stopped && error.isEmpty() && status >= 200 && status <= 299; }
};

// PUTs the file to `url` with the header lines in `headers` ("Name: value", separated by CR LF or
// LF). `progress` gets the fraction sent (0 to 1) and returns false to stop. Never on the message
// thread. Only https addresses (plain http to a loopback host) are written to, and redirects are
// not followed.
Outcome put (const juce::String& url, const juce::String& headers, const juce::File& file,
             std::function<bool (double)> progress);

// The longest a PUT of `bytes` may take, whatever moves: ten minutes, plus a second for every
// 32 KiB (a line of 256 kbit/s still gets a big take through). A storage that trickles its reply,
// or reads the file slower than that, does not hold the upload (and the network thread) for ever.
long deadlineSecondsFor (juce::int64 bytes);
constexpr long deadlineFloorSeconds = 600;
constexpr juce::int64 slowestBytesPerSecond = 32 * 1024;

// Whether the storage may be sent this header: a name of token characters other than Host,
// Content-Length, Transfer-Encoding and Connection (the transfer sets those itself), and a value
// without CR, LF or NUL, which would let it smuggle in header lines of its own.
bool isAcceptableHeader (const juce::String& name, const juce::String& value);
} // namespace FileUpload
