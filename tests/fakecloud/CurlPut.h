#pragma once

#include <juce_core/juce_core.h>

#include <curl/curl.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// A PUT of a file from disk through libcurl, as the plug-in's transfers go: streamed, with progress
// that may stop it, and optionally a send-rate cap.
struct CurlPut
{
    juce::String url;
    std::vector<std::pair<std::string, std::string>> headers;
    juce::File file;
    std::function<bool (juce::int64 sent)> keepGoing;   // false stops the transfer
    juce::int64 maxSendBytesPerSecond = 0;

    struct Outcome
    {
        CURLcode code = CURLE_OK;
        long status = 0;
        std::string body;
    };
    Outcome run() const;
};
