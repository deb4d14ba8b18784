/*
 * Uploads one file with an HTTP PUT to a given address and turns every ending into an Outcome of
 * status, error text and stopped flag. put() parses the header text into a list, derives a
 * deadline from the file's size, refuses bad input before any transfer, then hands the request to
 * FilePut and blocks until it ends. It keeps no state between calls and must run off the message
 * thread.
 */
#include "cloud/FileUpload.h"
#include "platform/FilePut.h"

#include <juce_events/juce_events.h>

namespace FileUpload
{
namespace
{
const char* const headerNameCharacters = "!#$%&'*+-.^_`|~0123456789"
                                         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// One header per line: the name before the first ":" and the value after it, both trimmed; a line
// without ":" is a name with an empty value; a later line replaces an earlier one of the same name.
std::vector<FilePut::Header> parseHeaders (const juce::String& text)
{
    std::vector<FilePut::Header> headers;

    for (auto& line : juce::StringArray::fromLines (text))
    {
        // Only the first colon splits, so "X-Time: 10:30" keeps "10:30" as its value.
        auto colon = line.indexOfChar (':');
        auto name = (colon < 0 ? line : line.substring (0, colon)).trim();
        auto value = colon < 0 ? juce::String() : line.substring (colon + 1).trim();

        // Drops blank lines, such as one after a final line break, and lines that start with a
        // colon.
        if (name.isEmpty())
            continue;

        auto same = std::find_if (headers.begin(), headers.end(), [&] (const FilePut::Header& h)
                                  { return name.equalsIgnoreCase (juce::String::fromUTF8 (h.name.c_str())); });

        // The replaced header keeps its first place and spelling; only the value changes.
        if (same != headers.end())
            same->value = value.toStdString();
        else
            headers.push_back ({ name.toStdString(), value.toStdString() });
    }

    return headers;
}

// One unacceptable header refuses the whole upload instead of being dropped. An empty list passes.
bool allAcceptable (const std::vector<FilePut::Header>& headers)
{
    return std::all_of (headers.begin(), headers.end(), [] (const FilePut::Header& h)
                        { return isAcceptableHeader (juce::String::fromUTF8 (h.name.c_str()), juce::String::fromUTF8 (h.value.c_str())); });
}

Outcome couldNotStart()
{
    return { 0, "The upload couldn't start.", false };
}
} // namespace

// The name may hold only the characters HTTP allows in a field name and must not be one the
// transfer sets itself, in any case. A line break in the value would begin another header line.
bool isAcceptableHeader (const juce::String& name, const juce::String& value)
{
    static const juce::StringArray setByTheTransfer { "host", "content-length", "transfer-encoding", "connection" };

    return name.isNotEmpty() && name.containsOnly (headerNameCharacters)
        && ! setByTheTransfer.contains (name.toLowerCase())
        && ! value.containsAnyOf ("\r\n"); // a juce::String ends at a NUL: none can be inside
}

// The floor is added to the size's share, not used as a minimum, and the division rounds down. A
// negative size counts as 0 and gives the floor alone.
long deadlineSecondsFor (juce::int64 bytes)
{
    return deadlineFloorSeconds + (long) (juce::jmax ((juce::int64) 0, bytes) / slowestBytesPerSecond);
}

Outcome put (const juce::String& url, const juce::String& headers, const juce::File& file,
             std::function<bool (double)> progress)
{
    // The call blocks for the whole transfer. Without a MessageManager the check passes.
    jassert (! juce::MessageManager::getInstanceWithoutCreating()
             || ! juce::MessageManager::getInstanceWithoutCreating()->isThisTheMessageThread());

    FilePut::Request request;
    request.url = url.toStdString();
    request.headers = parseHeaders (headers);
    request.path = file.getFullPathName().toStdString();
    request.progress = std::move (progress);
    request.totalTimeoutSeconds = deadlineSecondsFor (file.getSize());

    if (file.getFullPathName().isEmpty() || ! file.existsAsFile() || ! allAcceptable (request.headers))
        return couldNotStart();

    auto result = FilePut::put (request);

    if (! result.started)
        return couldNotStart();

    // Tested before the error, so a stop is reported as one, with an empty error text, whatever
    // else the result says.
    if (result.stopped)
        return { result.status, {}, true };

    if (! result.error.empty())
        return { 0, juce::String::fromUTF8 (result.error.c_str()), false };

    Outcome outcome { result.status, {}, false };

    // Only 200 to 299 leaves the error empty; a 403 gives "The upload was refused (403). Try
    // again." and keeps 403 as the status.
    if (result.status < 200 || result.status > 299)
        outcome.error = "The upload was refused (" + juce::String (result.status) + "). Try again.";

    return outcome;
}
} // namespace FileUpload
