#pragma once

#include <string>

// Which addresses the plug-in may send a request to. Credentials (API key, bearer tokens) and
// uploads travel only over https; plain http is accepted for loopback hosts alone, which is where
// the local stand-in of the service runs. Every HTTP layer asks here before it connects.
namespace UrlPolicy
{
// True for "127.0.0.1", "::1" (with or without brackets) and "localhost" (any letter case).
bool isLoopbackHost (const std::string& host);

// The same test for a host that may carry a port: "127.0.0.1:47615", "[::1]:8080", "localhost".
bool isLoopbackAuthority (const std::string& authority);

// An https address, or an http address whose host is a loopback host. Anything else (other
// schemes, addresses that do not parse, user names or passwords in the address) is refused.
bool isAllowed (const std::string& url);

// An address whose host is a loopback host (the local stand-in: never reached through a proxy).
bool isLoopbackUrl (const std::string& url);

// "https" for a host of the real service, "http" for a loopback host (with or without port).
std::string schemeFor (const std::string& authority);

// The protocols a redirect may lead to, in libcurl's list form: only "https".
const char* redirectProtocols();
} // namespace UrlPolicy
