/*
 * Turns function calls, identity exchanges and picture downloads into single HTTP requests.
 * Function and identity calls build a JSON or form body, pass through one shared POST helper and
 * come back as a Result, whose error text decides between success and failure; a function's reply
 * is then unwrapped from its envelope. Pictures take a separate GET path that yields only an
 * image. Addresses, key and deadlines live in one mutex-guarded settings object, from which each
 * call copies what it needs before any network wait.
 */
#include "cloud/VelmoraApi.h"
#include "cloud/NetworkJob.h"
#include "cloud/PictureDecoder.h"
#include "engine/JsonReader.h"
#include "engine/JsonWriter.h"
#include "platform/HttpClient.h"
#include "platform/UrlPolicy.h"

#include "VelmoraBuildConfig.h"

#include <cmath>
#include <mutex>

namespace VelmoraApi
{
namespace
{
struct Settings
{
    Config config;
    IdentityHosts hosts;
    Deadlines deadlines;
};

Settings buildSettings()
{
    // The empty last initializer keeps the default deadlines, 60000 ms for calls and 30000 ms for
    // pictures, so a reset restores those too.
    return { { VELMORA_PROJECT_ID, VELMORA_FUNCTIONS_BASE_URL, VELMORA_WEB_API_KEY },
             { VELMORA_IDENTITY_SIGN_IN_HOST, VELMORA_IDENTITY_TOKEN_HOST },
             {} };
}

// Not recursive: code holding it must not call config(), identityHosts() or deadlines(), which
// lock it again.
std::mutex settingsLock;

// Hands out a reference to the shared object, so callers hold settingsLock until they have
// finished copying or assigning.
Settings& settings()
{
    static Settings current = buildSettings();
    return current;
}

juce::String addressOn (const juce::String& host, const char* path)
{
    return juce::String (UrlPolicy::schemeFor (host.toStdString())) + "://" + host + path;
}

juce::String apiKeyHeader()
{
    return "X-Goog-Api-Key: " + config().webApiKey;
}

// A JSON object holding the pairs in the given order.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> pairs)
{
    // The returned var shares ownership through the object's reference count, so nothing here
    // deletes it.
    auto* o = new juce::DynamicObject();

    for (auto& [name, value] : pairs)
        o->setProperty (name, value);

    return juce::var (o);
}

// The reply body as JSON; void when it is not JSON or nests deeper than any real reply.
juce::var parseBody (const std::string& body)
{
    // A void var is a usable answer: looking up a property on it gives void again, so callers can
    // index the reply without checking it first.
    return JsonReader::parse (body, maxJsonDepth).value_or (juce::var());
}

Deadlines deadlines()
{
    const std::lock_guard<std::mutex> lock (settingsLock);
    return settings().deadlines;
}

std::vector<std::string> toStd (const juce::StringArray& lines)
{
    std::vector<std::string> result;

    for (auto& line : lines)
        result.push_back (line.toStdString());

    return result;
}

juce::String failureText (HttpClient::Failure failure)
{
    switch (failure)
    {
        case HttpClient::Failure::refusedAddress: return insecureText;
        case HttpClient::Failure::badHeader:      return badTokenText;
        case HttpClient::Failure::replyTooLarge:  return tooLargeText;
        case HttpClient::Failure::replyTooSlow:   return tooSlowText;
        default:                                  return unreachableText;
    }
}

// The one HTTP exchange of every call: a POST of `body` with the header lines `headers`. They stay
// separate lines up to the HTTP layer, which refuses a line holding a line break (a token from a
// reply could otherwise add header lines of its own).
Result post (const juce::String& url, const juce::String& body, const juce::StringArray& headers)
{
    HttpClient::Request request;
    request.url = url.toStdString();
    request.headers = toStd (headers);
    request.body = body.toStdString();
    request.maxReplyBytes = maxReplyBytes;
    request.deadlineMs = deadlines().callMs;
    // Lets a job that is told to stop abandon the exchange before its deadline, which keeps the
    // pool's shutdown short.
    request.shouldCancel = NetworkJob::stopCheck();

    auto response = HttpClient::post (request);
    Result result;

    if (! response.received())
    {
        result.error = failureText (response.failure);
        // VelmoraClient reads status 0 after a refresh as a passing failure and keeps it, where a
        // refusal such as 400 becomes 401.
        result.status = response.status;
        return result;
    }

    result.json = parseBody (response.body);
    result.status = response.status;

    if (response.status < 200 || response.status > 299)
    {
        // The service's message is passed on unchanged because VelmoraClient recognises a revoked
        // session by how it starts, for example USER_DISABLED.
        result.error = result.json["error"]["message"].toString();

        // An empty error would count as success, so a 502 with an unreadable body still gets a
        // text here.
        if (result.error.isEmpty())
            result.error = "Velmora returned an error (" + juce::String (response.status) + ").";
    }

    return result;
}
} // namespace

Config config()
{
    const std::lock_guard<std::mutex> lock (settingsLock);
    return settings().config;
}

IdentityHosts identityHosts()
{
    const std::lock_guard<std::mutex> lock (settingsLock);
    return settings().hosts;
}

juce::String signInAddress()
{
    return addressOn (identityHosts().signIn, "/v1/accounts:signInWithCustomToken");
}

juce::String tokenAddress()
{
    return addressOn (identityHosts().token, "/v1/token");
}

void setConfigForTesting (const Config& newConfig, const IdentityHosts& hosts)
{
    const std::lock_guard<std::mutex> lock (settingsLock);
    settings().config = newConfig;
    settings().hosts = hosts;
}

void setDeadlinesForTesting (const Deadlines& newDeadlines)
{
    const std::lock_guard<std::mutex> lock (settingsLock);
    settings().deadlines = newDeadlines;
}

void resetConfigForTesting()
{
    const std::lock_guard<std::mutex> lock (settingsLock);
    settings() = buildSettings();
}

juce::int64 expiryFrom (juce::int64 nowMs, const juce::var& expiresIn)
{
    juce::int64 seconds = 0;

    if (expiresIn.isInt() || expiresIn.isInt64())
    {
        seconds = (juce::int64) expiresIn;
    }
    else if (expiresIn.isDouble())
    {
        auto value = (double) expiresIn;
        // Limited while still a double, since converting an out-of-range double to an integer is
        // undefined; infinity and NaN become 0.
        seconds = std::isfinite (value) ? (juce::int64) juce::jlimit (0.0, (double) maxTokenLifetimeSeconds, value) : 0;
    }
    else
    {
        // Digits read with a stop at the limit: however many the text holds, nothing overflows.
        auto text = expiresIn.toString().trim();

        // "3600" gives 3600, "-5" stops at the sign and gives 0, and "99999999999" stops after
        // seven digits at 9999999, which the limit below cuts to 2592000.
        for (auto p = text.getCharPointer(); juce::CharacterFunctions::isDigit (*p) && seconds <= maxTokenLifetimeSeconds; ++p)
            seconds = seconds * 10 + (*p - '0');
    }

    return nowMs + juce::jlimit ((juce::int64) 0, maxTokenLifetimeSeconds, seconds) * 1000;
}

Result callFunction (const juce::String& name, const juce::var& data, const juce::String& idToken)
{
    juce::StringArray headers { "Content-Type: application/json" };

    if (idToken.isNotEmpty())
        headers.add ("Authorization: Bearer " + idToken);

    // A void payload is sent as an empty object, so the "data" field is present in every request.
    auto request = object ({ { "data", data.isObject() ? data : object ({}) } });
    auto result = post (config().functionsBaseUrl + name, JsonWriter::toString (request, true), headers);

    // A failed call skips the unwrapping: json keeps the whole error reply and readable stays
    // false.
    if (result.error.isEmpty())
    {
        // A copy first: the member lives inside the object that the assignment releases.
        juce::var inner = result.json["result"];
        // Tested before json is replaced, while the envelope is still there. Checking for the
        // property, not its value, lets a null result count as readable.
        result.readable = result.json.getDynamicObject() != nullptr && result.json.getDynamicObject()->hasProperty ("result");
        result.json = inner;
    }

    return result;
}

Result signInWithCustomToken (const juce::String& customToken)
{
    auto body = object ({ { "token", customToken }, { "returnSecureToken", true } });
    return post (signInAddress(), JsonWriter::toString (body, true), { "Content-Type: application/json", apiKeyHeader() });
}

Result refreshIdToken (const juce::String& refreshToken)
{
    // Escaped as a form parameter: an "&" inside the token would otherwise end the field early.
    return post (tokenAddress(),
                 "grant_type=refresh_token&refresh_token=" + juce::URL::addEscapeChars (refreshToken, true),
                 { "Content-Type: application/x-www-form-urlencoded", apiKeyHeader() });
}

juce::Image downloadImage (const juce::String& url)
{
    if (! url.startsWithIgnoreCase ("https://"))
        return {};

    HttpClient::Request request;
    request.url = url.toStdString();
    request.maxReplyBytes = maxPictureBytes;
    request.deadlineMs = deadlines().pictureMs;
    // Picture hosts and their CDNs redirect; a GET carries no credentials. Only to https.
    request.followRedirects = true;
    request.shouldCancel = NetworkJob::stopCheck();

    auto response = HttpClient::get (request);

    if (! response.received())
        return {};

    return PictureDecoder::scaleToFit (PictureDecoder::decode (response.body.data(), response.body.size()),
                                       PictureDecoder::largestSide);
}
} // namespace VelmoraApi
