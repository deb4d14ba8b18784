/*
 * Decides from the text of an address, with libcurl's own URL parser, whether a request may go
 * there, which scheme to use and where a redirect may lead. The URL checks take the address apart
 * through part(), and all loopback checks end in one comparison of host names, so no name is
 * looked up. A parser handle that cannot be created or an address that does not parse gives false.
 */
#include "platform/UrlPolicy.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace UrlPolicy
{
namespace
{
std::string lowerCase (std::string text)
{
    // The unsigned char parameter matters: std::tolower is undefined for a negative char.
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text;
}

// One part of a parsed address, or empty when it is missing.
std::string part (CURLU* url, CURLUPart which)
{
    char* value = nullptr;

    if (curl_url_get (url, which, &value, 0) != CURLUE_OK || value == nullptr)
        return {};

    // libcurl allocated the text, so it is copied before curl_free() releases it.
    std::string result (value);
    curl_free (value);
    return result;
}
} // namespace

bool isLoopbackHost (const std::string& host)
{
    auto h = lowerCase (host);

    if (h.size() >= 2 && h.front() == '[' && h.back() == ']')
        h = h.substr (1, h.size() - 2);

    return h == "127.0.0.1" || h == "::1" || h == "localhost";
}

bool isLoopbackAuthority (const std::string& authority)
{
    if (! authority.empty() && authority.front() == '[')
    {
        // "[::1]:8080" is cut to "[::1]", as the colons inside the brackets separate no port.
        auto close = authority.find (']');
        return close != std::string::npos && isLoopbackHost (authority.substr (0, close + 1));
    }

    return isLoopbackHost (authority.substr (0, authority.find (':')));
}

bool isLoopbackUrl (const std::string& url)
{
    auto* parsed = curl_url();

    if (parsed == nullptr)
        return false;

    const bool loopback = curl_url_set (parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK
                       && isLoopbackHost (part (parsed, CURLUPART_HOST));
    curl_url_cleanup (parsed);
    return loopback;
}

bool isAllowed (const std::string& url)
{
    auto* parsed = curl_url();

    if (parsed == nullptr)
        return false;

    bool allowed = false;

    if (curl_url_set (parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK)
    {
        auto scheme = lowerCase (part (parsed, CURLUPART_SCHEME));
        auto host = part (parsed, CURLUPART_HOST);
        // An address with a user or password part would hand those to whoever it names.
        auto noCredentials = part (parsed, CURLUPART_USER).empty() && part (parsed, CURLUPART_PASSWORD).empty();

        allowed = noCredentials && ! host.empty()
               && (scheme == "https" || (scheme == "http" && isLoopbackHost (host)));
    }

    curl_url_cleanup (parsed);
    return allowed;
}

std::string schemeFor (const std::string& authority)
{
    return isLoopbackAuthority (authority) ? "http" : "https";
}

const char* redirectProtocols()
{
    return "https";
}
} // namespace UrlPolicy
