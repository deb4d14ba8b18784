/*
 * Sends a file from disk as one blocking HTTP PUT through libcurl and returns the transfer code,
 * the HTTP status and the response body. During curl_easy_perform libcurl reads the open file
 * itself, hands response bytes to collect and asks progress whether to go on.
 */
#include "CurlPut.h"

#include <cstdio>

namespace
{
size_t collect (char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*> (target)->append (data, size * count);
    // Any other count than the one handed over makes libcurl end the transfer with a write error.
    return size * count;
}

int progress (void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent)
{
    const auto& put = *static_cast<const CurlPut*> (self);
    // A non-zero result aborts the transfer; with no keepGoing set it runs on.
    return put.keepGoing && ! put.keepGoing ((juce::int64) sent) ? 1 : 0;
}
} // namespace

CurlPut::Outcome CurlPut::run() const
{
    Outcome outcome;
    auto* source = std::fopen (file.getFullPathName().toRawUTF8(), "rb");
    if (source == nullptr)
    {
        outcome.code = CURLE_READ_ERROR;
        return outcome;
    }
    auto* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& header : headers)
        list = curl_slist_append (list, (header.first + ": " + header.second).c_str());

    curl_easy_setopt (curl, CURLOPT_URL, url.toRawUTF8());
    curl_easy_setopt (curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt (curl, CURLOPT_READDATA, source);
    curl_easy_setopt (curl, CURLOPT_INFILESIZE_LARGE, (curl_off_t) file.getSize());
    curl_easy_setopt (curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &outcome.body);
    curl_easy_setopt (curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt (curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (curl, CURLOPT_TIMEOUT, 240L);
    if (maxSendBytesPerSecond > 0)
        curl_easy_setopt (curl, CURLOPT_MAX_SEND_SPEED_LARGE, (curl_off_t) maxSendBytesPerSecond);

    outcome.code = curl_easy_perform (curl);
    curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &outcome.status);
    // libcurl keeps only a pointer to the header list, so it is freed after the transfer, not
    // before.
    curl_slist_free_all (list);
    curl_easy_cleanup (curl);
    std::fclose (source);
    return outcome;
}
