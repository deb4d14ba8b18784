#pragma once

#include <juce_graphics/juce_graphics.h>

// The lowest network layer of the Bounce plug-in: blocking calls of the Velmora cloud functions,
// picture downloads and the two identity exchanges. Nothing here keeps state, retries or switches
// threads; callers run these on the network pool, never on the message or audio thread.
namespace VelmoraApi
{
// The cloud service this build talks to (build settings).
struct Config
{
    juce::String projectId;          // ends the session store's service name; "server" in the plug-in state
    juce::String functionsBaseUrl;   // ends in "/"; a function's address is this + its name
    juce::String webApiKey;          // the identity service's API key
};

// The identity service's hosts (with a port for the local stand-in): the custom-token sign-in
// ("/v1/accounts:signInWithCustomToken") and the refresh-token exchange ("/v1/token"). https,
// except plain http for a loopback host.
struct IdentityHosts
{
    juce::String signIn;
    juce::String token;
};

// The outcome of every call. Success exactly when `error` is empty; `status` is the HTTP status,
// 0 when no reply came.
struct Result
{
    juce::var json;
    juce::String error;
    int status = 0;
    // A function's success whose body was the JSON object holding its "result" (null included):
    // a 200 whose body can't be read is still a success above, but confirms nothing.
    bool readable = false;
};

// Every exchange ends by its deadline, however slowly a server trickles its reply (a file PUT,
// which may rightly take long, has only an idle limit: see FileUpload).
struct Deadlines
{
    int callMs = 60000;      // function calls and the identity exchanges
    int pictureMs = 30000;   // picture downloads
};

Config config();
IdentityHosts identityHosts();
juce::String signInAddress();
juce::String tokenAddress();

// Points every later call at another service (tests: the local stand-in on its own port).
void setConfigForTesting (const Config& config, const IdentityHosts& hosts);
// Shorter deadlines (tests: a trickling server).
void setDeadlinesForTesting (const Deadlines& deadlines);
// Back to the build settings and the usual deadlines.
void resetConfigForTesting();

Result callFunction (const juce::String& name, const juce::var& data, const juce::String& idToken);
juce::Image downloadImage (const juce::String& url);
Result signInWithCustomToken (const juce::String& customToken);
Result refreshIdToken (const juce::String& refreshToken);

// The expiry (wall-clock ms) of a token that `expiresIn` (decimal seconds, text or number) after
// nowMs; an absurd lifetime is held to maxTokenLifetimeSeconds, a negative or unreadable one is 0.
juce::int64 expiryFrom (juce::int64 nowMs, const juce::var& expiresIn);
constexpr juce::int64 maxTokenLifetimeSeconds = 86400 * 30;

// Texts of the failures this layer reports itself.
constexpr const char* unreachableText = "Can't reach Velmora. Check your internet connection.";
constexpr const char* tooSlowText = "Velmora's answer came too slowly. Check your internet connection and try again.";
constexpr const char* tooLargeText = "Velmora sent a reply that is too large to read.";
constexpr const char* insecureText = "This Velmora address is not secure (https is required).";
constexpr const char* badTokenText = "Velmora sent a sign-in token that can't be used. Sign in again.";

// Limits on what a reply may hold before it is read.
constexpr std::size_t maxReplyBytes = 16u << 20;
constexpr int maxJsonDepth = 64;
constexpr std::size_t maxPictureBytes = 10u << 20;
} // namespace VelmoraApi
