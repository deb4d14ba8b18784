#include "tools/fake-cloud/CloudServer.h"

#include "tools/fake-cloud/JsonText.h"
#include "tools/fake-cloud/WireRules.h"
#include "VelmoraBuildConfig.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace
{
using Fault = FakeCloud::Fault;

// Gives the status word that goes with an HTTP code in error bodies. Codes without a case fall
// back by range: 500 and 502 become "INTERNAL", 418 becomes "UNKNOWN".
const char* canonicalStatus (int status)
{
    switch (status)
    {
        case 400: return "INVALID_ARGUMENT";
        case 401: return "UNAUTHENTICATED";
        case 403: return "PERMISSION_DENIED";
        case 404: return "NOT_FOUND";
        case 409: return "ALREADY_EXISTS";
        case 429: return "RESOURCE_EXHAUSTED";
        case 501: return "UNIMPLEMENTED";
        case 503: return "UNAVAILABLE";
        case 504: return "DEADLINE_EXCEEDED";
        default:  return status >= 500 ? "INTERNAL" : "UNKNOWN";
    }
}

juce::String fromUtf8 (const std::string& bytes)
{
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

std::string toStd (const juce::String& text)
{
    return text.toStdString();
}

// cpp-httplib puts the connection's addresses and ports into the header map under these names. The
// client never sent them, so they must stay out of the log and out of the header checks on
// uploads.
bool isPseudoHeader (const std::string& name)
{
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// Copies the headers in the library's order, which is by name without regard to case. A header
// sent twice stays two entries, so a duplicate remains visible to whoever inspects the list.
FakeCloudData::HeaderList headerList (const httplib::Request& req)
{
    FakeCloudData::HeaderList headers;
    for (const auto& header : req.headers)
        if (! isPseudoHeader (header.first))
            headers.emplace_back (fromUtf8 (header.first), fromUtf8 (header.second));
    return headers;
}

void sendJson (httplib::Response& res, int status, const juce::String& json)
{
    res.status = status;
    res.set_content (toStd (json), "application/json; charset=utf-8");
}

void sendFunctionError (httplib::Response& res, int status, const juce::String& message)
{
    sendJson (res, status, JsonText::error (message, canonicalStatus (status)));
}

// The identity service's error shape: {"error": {"code", "message", "status"}}.
void sendIdentityError (httplib::Response& res, int status, const juce::String& message)
{
    // The var made from this pointer below takes over ownership through JUCE's reference counting,
    // so there is no delete here.
    auto* inner = new juce::DynamicObject();
    inner->setProperty ("code", status);
    // An empty message leaves the property out altogether instead of sending an empty text.
    if (message.isNotEmpty())
        inner->setProperty ("message", message);
    inner->setProperty ("status", canonicalStatus (status));
    sendJson (res, status, JsonText::write (JsonText::object ({ { "error", juce::var (inner) } })));
}

void sendStorageError (httplib::Response& res, int status, const juce::String& message)
{
    res.status = status;
    res.set_content (toStd ("<?xml version='1.0' encoding='UTF-8'?><Error><Code>" + juce::String (canonicalStatus (status))
                            + "</Code><Message>" + message + "</Message></Error>"),
                     "application/xml");
}

// Answers with a planned fault instead of real work. An empty body sends the status alone; text
// and raw send the fault's text untouched, raw under a JSON content type, so a test can deliver
// broken JSON. Other body kinds wrap the text in the error shape that fits the target.
void sendFault (httplib::Response& res, const Fault& fault, const juce::String& target)
{
    res.status = fault.status;
    if (fault.body == Fault::Body::empty)
        return;
    if (fault.body == Fault::Body::text || fault.body == Fault::Body::raw)
    {
        res.set_content (toStd (fault.text), fault.body == Fault::Body::raw ? "application/json" : "text/html");
        return;
    }
    if (target == FakeCloud::signInTarget || target == FakeCloud::tokenTarget)
        sendIdentityError (res, fault.status, fault.text);
    else
        sendFunctionError (res, fault.status, fault.text);
}

#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreReadsBegin (const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd (const char* file, int line);
// Pairs begin and end through its lifetime, so the early return in dropConnection switches the
// sanitizer's checks back on too.
struct IgnoreDescriptorReads
{
    IgnoreDescriptorReads() { AnnotateIgnoreReadsBegin (__FILE__, __LINE__); }
    ~IgnoreDescriptorReads() { AnnotateIgnoreReadsEnd (__FILE__, __LINE__); }
};
#else
// Same type without effect, so dropConnection reads the same in builds without the sanitizer.
struct IgnoreDescriptorReads
{
    IgnoreDescriptorReads() {}
};
#endif

// Closes the request's connection without a reply: the client sees the connection end with nothing
// received (status 0). cpp-httplib hands handlers no socket, so it is found by its two ports; only
// shutdown(2) is used, the library still closes the descriptor itself.
// The scan only looks at (fstat, getsockname, getpeername) descriptors that other threads may be
// closing meanwhile, which is harmless; the one it shuts down is this request's own connection, held
// open by the library until the handler returns. ThreadSanitizer is told to ignore those looks.
void dropConnection (const httplib::Request& req)
{
    const IgnoreDescriptorReads ignore;
    DIR* folder = opendir ("/proc/self/fd");
    if (folder == nullptr)
        return;
    while (auto* entry = readdir (folder))
    {
        const int fd = std::atoi (entry->d_name);
        struct stat info {};
        // The folder's "." and ".." entries turn into 0 in atoi and are skipped with the standard
        // streams. The descriptor that opendir itself holds is a directory, so the socket test
        // drops it.
        if (fd <= 2 || fstat (fd, &info) != 0 || ! S_ISSOCK (info.st_mode))
            continue;
        sockaddr_in local {}, peer {};
        socklen_t localSize = sizeof (local), peerSize = sizeof (peer);
        if (getsockname (fd, (sockaddr*) &local, &localSize) != 0 || local.sin_family != AF_INET
            || getpeername (fd, (sockaddr*) &peer, &peerSize) != 0 || peer.sin_family != AF_INET)
            continue;
        // Both ports must match in this direction. With the server on 8080 and a client on 50000,
        // the server's end has local 8080 and peer 50000; a client inside the same process holds
        // the mirrored pair and is left alone. The kernel gives ports in network byte order, hence
        // ntohs.
        if (ntohs (local.sin_port) == req.local_port && ntohs (peer.sin_port) == req.remote_port)
        {
            shutdown (fd, SHUT_RDWR);
            break;
        }
    }
    closedir (folder);
}

// application/x-www-form-urlencoded decoding: "+" is a blank, "%XX" a byte; false when malformed.
bool decodeFormValue (const std::string& raw, std::string& decoded)
{
    // After a false return this may hold the part decoded so far, so callers must not use it then.
    decoded.clear();
    for (size_t i = 0; i < raw.size(); ++i)
    {
        const char c = raw[i];
        if (c == '+')
            decoded += ' ';
        else if (c == '%')
        {
            // Two hex digits must follow the percent sign. For "%2B" at index 0 the size is 3 and
            // 0 + 2 passes; for "%2" the size is 2 and the value is refused before anything past
            // its end is read.
            if (i + 2 >= raw.size() || ! std::isxdigit ((unsigned char) raw[i + 1]) || ! std::isxdigit ((unsigned char) raw[i + 2]))
                return false;
            decoded += (char) std::strtol (raw.substr (i + 1, 2).c_str(), nullptr, 16);
            // Skips the two digits; the loop's own increment skips the percent sign. "a%2Bb" thus
            // becomes "a+b".
            i += 2;
        }
        else
            decoded += c;
    }
    return true;
}

juce::String htmlEscape (const juce::String& text)
{
    // The ampersand has to go first: replaced later, it would also hit the entities just written
    // and turn "&lt;" into "&amp;lt;".
    return text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;");
}

// Accepts the bare type or the type followed directly by ";" and parameters: "application/json;
// charset=utf-8" passes, "application/jsonp" does not. The comparison minds letter case.
bool contentTypeIs (const httplib::Request& req, const char* type)
{
    const auto value = fromUtf8 (req.get_header_value ("Content-Type")).trim();
    return value == type || value.startsWith (juce::String (type) + ";");
}
} // namespace

//======================================================================================================
CloudServer::CloudServer (CloudState& s) : state (s) {}

CloudServer::~CloudServer()
{
    stop();
}

// Binds on the calling thread, so a busy port is reported as false at once, then listens on a
// thread of its own. Port 0 lets the system choose a free one, which ends up in boundPort.
bool CloudServer::start (int port)
{
    server = std::make_unique<httplib::Server>();
    // Slow (throttled) uploads and delayed calls hold a worker each; keep plenty for the rest.
    server->new_task_queue = [] { return new httplib::ThreadPool (32); };
    // cpp-httplib's default also sets SO_REUSEPORT, which lets a second server share a busy port and
    // take some of its requests; only SO_REUSEADDR, so a busy port is refused.
    server->set_socket_options ([] (int sock) {
        int yes = 1;
        setsockopt (sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
    });
    server->set_keep_alive_timeout (2);
    server->set_read_timeout (30);
    server->set_write_timeout (30);
    // An exception escaping a handler becomes a 500 in the functions' error shape, whichever route
    // it came from.
    server->set_exception_handler ([] (const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        sendFunctionError (res, 500, "The stand-in failed on this request.");
    });
    // Routes must be in place before the listener thread starts, because from then on workers read
    // the route tables without a lock.
    addRoutes();

    if (port == 0)
        boundPort = server->bind_to_any_port ("127.0.0.1");
    else
        boundPort = server->bind_to_port ("127.0.0.1", port) ? port : -1;
    // A failed bind leaves no server object and port 0 behind, so isRunning answers false and stop
    // has nothing to do.
    if (boundPort <= 0)
    {
        boundPort = 0;
        server.reset();
        return false;
    }

    listener = std::thread ([this] { server->listen_after_bind(); });
    // Listening begins on the other thread, so this waits until the server says it is running,
    // looking every millisecond for at most ten seconds. On a timeout the thread still exists and
    // stop has to join it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! server->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return server->is_running();
}

// Can be called repeatedly, and the destructor relies on that. The caller must not hold the state
// lock: running handlers need it to finish their log entries, and the join below waits for them.
void CloudServer::stop()
{
    // Raised before the server is told to stop, so that handlers in a delay, a throttled upload or
    // a trickle give up promptly. Otherwise the join would wait for each of them to run its full
    // time.
    state.stopping = true;
    if (server != nullptr)
        server->stop();
    if (listener.joinable())
        listener.join();
    // Only after the join, since the listener thread uses this object until its loop returns.
    server.reset();
}

bool CloudServer::isRunning() const
{
    return server != nullptr && server->is_running();
}

void CloudServer::addRoutes()
{
    using namespace httplib;
    // cpp-httplib tries the patterns of a method in the order they were added and takes the first
    // full match. The catch-all patterns at the end must therefore stay last, or they would
    // swallow the routes above them.
    server->Post (R"(/functions/([A-Za-z0-9_]+))", [this] (const Request& req, Response& res) { onFunction (req, res); });
    // The optional first group allows one extra path segment in front, so "/v1/token" and
    // "/some-host/v1/token" reach the same handler in the route below, and sign-in works alike.
    server->Post (R"((/[^/]+)?/v1/accounts:signInWithCustomToken)", [this] (const Request& req, Response& res) { onSignIn (req, res); });
    server->Post (R"((/[^/]+)?/v1/token)", [this] (const Request& req, Response& res) { onToken (req, res); });
    // Taking a ContentReader keeps the library from collecting the body in memory first; the
    // handler pulls it piece by piece, which throttling and large uploads depend on.
    server->Put (R"(/storage/(.+))", [this] (const Request& req, Response& res, const ContentReader& reader) {
        onStoragePut (req, res, reader);
    });
    server->Post ("/admin/claim", [this] (const Request& req, Response& res) { onAdminClaim (req, res); });
    server->Get ("/admin/links", [this] (const Request& req, Response& res) { onAdminLinks (req, res); });
    server->Get (R"(/link/([A-Za-z0-9]+))", [this] (const Request& req, Response& res) { onLinkPage (req, res); });
    server->Get (".*", [this] (const Request& req, Response& res) { onUnknown (req, res); });
    server->Post (".*", [this] (const Request& req, Response& res) { onUnknown (req, res); });
    server->Put (".*", [this] (const Request& req, Response& res) { onUnknown (req, res); });
    server->Delete (".*", [this] (const Request& req, Response& res) { onUnknown (req, res); });
}

//======================================================================================================
template <typename Work>
void CloudServer::exchange (const juce::String& target, const httplib::Request& req, httplib::Response& res, Work&& work)
{
    // Wraps one call whose body is already in memory. A request takes at most one fault, and the
    // fault's delay comes first whatever its kind, so an error reply or a drop can be delayed as
    // well. The work takes the state lock itself, so it must not be held here.
    const auto number = beginRecord (target, req, req.body, (juce::int64) req.body.size());
    const auto fault = takeFault (target);
    // The log is written before a drop, so a client that sees its connection end finds the entry done.
    if (fault && fault->delayMs > 0 && ! pause (fault->delayMs))
    {
        finishRecord (number, 0);
        return dropConnection (req);
    }
    // A planned reply or drop returns before the work, so the state stays as it was and a later
    // retry meets it unchanged.
    if (fault && fault->kind == Fault::Kind::reply)
    {
        sendFault (res, *fault, target);
        return finishRecord (number, res.status);
    }
    if (fault && fault->kind == Fault::Kind::drop)
    {
        finishRecord (number, 0);
        return dropConnection (req);
    }
    work();
    // Here the work has already changed the state, but the client gets no answer. This is how a
    // test sees what a retry does after a call that really took effect.
    if (fault && fault->kind == Fault::Kind::commitThenDrop)
    {
        finishRecord (number, 0);
        return dropConnection (req);
    }
    // The body goes out after the handler returns, so the log entry is finished before the client
    // has received all of it.
    if (fault && fault->kind == Fault::Kind::trickle)
        trickleBody (res, fault->trickleMs);
    finishRecord (number, res.status);
}

// The answer's status and headers go out at once; its body follows byte by byte. The server's
// stop ends the trickle (pause says so) and with it the connection.
void CloudServer::trickleBody (httplib::Response& res, int milliseconds)
{
    if (res.body.empty())
        return;

    // The provider below runs after this method and its caller have returned. The shared pointer
    // in the lambda keeps the bytes alive until the library lets go of the provider.
    const auto body = std::make_shared<std::string> (std::move (res.body));
    auto type = res.get_header_value ("Content-Type");
    res.body.clear();
    // Setting the provider adds a Content-Type header again; without the erase the answer would
    // carry two. The type was copied before this for that reason.
    res.headers.erase ("Content-Type");
    // The full size is announced up front, so a client knows how much is outstanding. Each round
    // writes one byte and then pauses: a body of 200 bytes at 10 ms takes about two seconds. A
    // false return ends the transfer unfinished.
    res.set_content_provider (body->size(), type.empty() ? "application/json" : type,
                              [this, body, milliseconds] (size_t offset, size_t, httplib::DataSink& sink)
                              { return sink.write (body->data() + offset, 1) && pause (milliseconds); });
}

void CloudServer::onFunction (const httplib::Request& req, httplib::Response& res)
{
    // The name from the address serves as log target and fault key even when no such function
    // exists.
    const auto name = fromUtf8 (req.matches[1].str());
    exchange (name, req, res, [&] { serveFunction (name, req, res); });
}

// Checks run from the outside in: function, content type, body shape, token, then arguments. The
// first failure decides the answer, so a call with both a bad token and bad arguments gets the
// 401.
void CloudServer::serveFunction (const juce::String& name, const httplib::Request& req, httplib::Response& res)
{
    const auto* function = WireRules::find (name);
    if (function == nullptr)
        return sendFunctionError (res, 404, "Function \"" + name + "\" does not exist.");
    if (! contentTypeIs (req, "application/json"))
        return sendFunctionError (res, 400, name + ": Content-Type must be application/json.");

    juce::var body;
    const auto parsed = juce::JSON::parse (fromUtf8 (req.body), body);
    auto* object = body.getDynamicObject();
    // The object must hold "data" and nothing else: {"data": {}, "x": 1} has two properties and is
    // refused. An array or a plain value has no dynamic object, and the null test comes before the
    // pointer is used.
    if (parsed.failed() || ! JsonText::isSingleValue (req.body) || object == nullptr || object->getProperties().size() != 1 || ! object->hasProperty ("data"))
        return sendFunctionError (res, 400, name + ": the body must be the JSON object {\"data\": {...}}.");

    juce::String uid;
    const auto authorization = fromUtf8 (req.get_header_value ("Authorization"));
    if (function->needsToken)
    {
        // A repeated header is refused too, because only the first value would be looked at.
        // "Bearer " is seven characters long, which is where the token starts in the check below.
        if (req.get_header_value_count ("Authorization") != 1 || ! authorization.startsWith ("Bearer "))
            return sendFunctionError (res, 401, "Unauthenticated: " + name + " needs \"Authorization: Bearer <id token>\".");
        // This guard ends with the block. The lock is not recursive, so it has to be free again
        // before it is taken for the call itself.
        const std::lock_guard<std::mutex> guard (state.lock);
        switch (state.identity.checkIdToken (authorization.substring (7), uid))
        {
            case IdentityService::IdTokenState::valid:   break;
            case IdentityService::IdTokenState::expired: return sendFunctionError (res, 401, "Unauthenticated: the id token has expired.");
            case IdentityService::IdTokenState::unknown: return sendFunctionError (res, 401, "Unauthenticated: the id token is not valid.");
        }
    }
    else if (req.has_header ("Authorization"))
        return sendFunctionError (res, 400, name + " is called without an id token: the request must not carry an Authorization header.");

    const auto data = body.getProperty ("data", {});
    const auto problem = WireRules::check (*function, data);
    if (problem.isNotEmpty())
        return sendFunctionError (res, 400, name + ": " + problem);

    // Held until the answer is written as text, because the functions do no locking of their own.
    const std::lock_guard<std::mutex> guard (state.lock);
    const auto reply = state.functions.call (name, uid, data);
    if (reply.status != 200)
        return sendFunctionError (res, reply.status, reply.message);
    sendJson (res, 200, JsonText::write (JsonText::object ({ { "result", reply.result } })));
}

//======================================================================================================
bool CloudServer::checkApiKey (const httplib::Request& req, httplib::Response& res)
{
    // On a refusal this sends the reply itself, and the caller only has to return. Its lock is
    // released on return, so callers can take it again afterwards.
    if (req.has_param ("key"))
    {
        sendIdentityError (res, 400, "The API key belongs in the X-Goog-Api-Key header, not in the address.");
        return false;
    }
    const std::lock_guard<std::mutex> guard (state.lock);
    if (req.get_header_value_count ("X-Goog-Api-Key") != 1
        || fromUtf8 (req.get_header_value ("X-Goog-Api-Key")) != state.webApiKey)
    {
        sendIdentityError (res, 400, "API key not valid. Please pass a valid API key.");
        return false;
    }
    return true;
}

void CloudServer::onSignIn (const httplib::Request& req, httplib::Response& res)
{
    exchange (FakeCloud::signInTarget, req, res, [&] { serveSignIn (req, res); });
}

void CloudServer::serveSignIn (const httplib::Request& req, httplib::Response& res)
{
    if (! checkApiKey (req, res))
        return;
    if (! contentTypeIs (req, "application/json"))
        return sendIdentityError (res, 400, "INVALID_ARGUMENT: Content-Type must be application/json.");

    juce::var body;
    if (juce::JSON::parse (fromUtf8 (req.body), body).failed() || ! JsonText::isSingleValue (req.body)
        || body.getDynamicObject() == nullptr)
        return sendIdentityError (res, 400, "INVALID_ARGUMENT: the body must be a JSON object.");
    const auto problem = WireRules::checkKeys (body, { { "token", WireRules::Type::text },
                                                       { "returnSecureToken", WireRules::Type::boolean } });
    if (problem.isNotEmpty())
        return sendIdentityError (res, 400, "INVALID_ARGUMENT: " + problem);
    // Absent counts as false, so leaving the flag out is refused like an explicit false.
    if (! (bool) body.getProperty ("returnSecureToken", false))
        return sendIdentityError (res, 400, "INVALID_ARGUMENT: returnSecureToken must be true.");

    const std::lock_guard<std::mutex> guard (state.lock);
    // An empty uid means the custom token was not accepted. The user is then ensured before the
    // session starts, so that the new tokens belong to a user the store knows.
    const auto uid = state.identity.uidForCustomToken (body.getProperty ("token", {}).toString());
    if (uid.isEmpty())
        return sendIdentityError (res, 400, "INVALID_CUSTOM_TOKEN");
    state.store.ensureUser (uid);
    const auto tokens = state.identity.startSession (uid);
    // The lifetime goes out as text, not as a number: 3600 seconds are sent as "3600".
    sendJson (res, 200, JsonText::write (JsonText::object ({ { "kind", "identitytoolkit#VerifyCustomTokenResponse" },
                                                             { "localId", tokens.uid },
                                                             { "idToken", tokens.idToken },
                                                             { "refreshToken", tokens.refreshToken },
                                                             { "expiresIn", juce::String (tokens.expiresInSeconds) },
                                                             { "isNewUser", false } })));
}

void CloudServer::onToken (const httplib::Request& req, httplib::Response& res)
{
    exchange (FakeCloud::tokenTarget, req, res, [&] { serveToken (req, res); });
}

void CloudServer::serveToken (const httplib::Request& req, httplib::Response& res)
{
    if (! checkApiKey (req, res))
        return;
    if (! contentTypeIs (req, "application/x-www-form-urlencoded"))
        return sendIdentityError (res, 400, "INVALID_ARGUMENT: Content-Type must be application/x-www-form-urlencoded.");

    const auto& body = req.body;
    // The raw body is compared byte for byte, so parameter order and escaping count. Searching
    // backwards from position 0 is a plain "starts with" test. "grant_type=password&..." gives
    // INVALID_GRANT_TYPE, while "grant_type=refresh_token&x=1" passes that test and fails the next
    // one.
    const std::string grant = "grant_type=refresh_token&";
    const std::string field = "refresh_token=";
    if (body.rfind ("refresh_token=", 0) == 0)
        return sendIdentityError (res, 400, "INVALID_ARGUMENT: grant_type must come before refresh_token.");
    if (body.rfind ("grant_type=", 0) == 0 && body.rfind (grant, 0) != 0)
        return sendIdentityError (res, 400, "INVALID_GRANT_TYPE");
    if (body.rfind (grant + field, 0) != 0)
        return sendIdentityError (res, 400, "INVALID_ARGUMENT: the body must be grant_type=refresh_token&refresh_token=<token>.");

    // The two prefixes are 25 and 14 characters long, so the value starts at index 39.
    const auto raw = body.substr (grant.size() + field.size());
    // Searched before decoding, so an ampersand escaped as %26 stays part of the token and only a
    // real separator is refused.
    if (raw.find ('&') != std::string::npos)
        return sendIdentityError (res, 400, "INVALID_ARGUMENT: unexpected parameter after refresh_token.");
    if (raw.empty())
        return sendIdentityError (res, 400, "MISSING_REFRESH_TOKEN");
    if (raw.find ('+') != std::string::npos)
        return sendIdentityError (res, 400, "INVALID_ARGUMENT: the refresh_token value holds a raw \"+\", which a form body "
                                            "decodes as a blank: it must be escaped as %2B.");
    std::string decoded;
    if (! decodeFormValue (raw, decoded))
        return sendIdentityError (res, 400, "INVALID_ARGUMENT: malformed escape in the form body.");

    const std::lock_guard<std::mutex> guard (state.lock);
    const auto outcome = state.identity.refresh (fromUtf8 (decoded));
    if (outcome.error.isNotEmpty())
        return sendIdentityError (res, 400, outcome.error);
    const auto& tokens = outcome.tokens;
    // The id token is sent under two names, access_token and id_token, and the lifetime is text as
    // in the sign-in answer.
    sendJson (res, 200, JsonText::write (JsonText::object ({ { "access_token", tokens.idToken },
                                                             { "expires_in", juce::String (tokens.expiresInSeconds) },
                                                             { "token_type", "Bearer" },
                                                             { "refresh_token", tokens.refreshToken },
                                                             { "id_token", tokens.idToken },
                                                             { "user_id", tokens.uid },
                                                             { "project_id", VELMORA_PROJECT_ID } })));
}

//======================================================================================================
void CloudServer::onStoragePut (const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader)
{
    // The route's group gives the object path without the query; the "upload" parameter names the
    // presigned address and is empty when missing.
    const auto path = fromUtf8 (req.matches[1].str());
    const auto uploadId = fromUtf8 (req.get_param_value ("upload"));
    // The log gets the size the client declared, before any byte is read; without the header it is
    // 0.
    const auto declared = fromUtf8 (req.get_header_value ("Content-Length")).getLargeIntValue();
    const auto number = beginRecord (FakeCloud::storageTarget, req, {}, declared);
    const auto headers = headerList (req);
    const auto fault = takeFault (FakeCloud::storageTarget);

    // The entry is finished before the connection ends, as in exchange, so a client that notices
    // the drop can already read it.
    const auto finishDropped = [&] {
        finishRecord (number, 0);
        dropConnection (req);
    };
    if ((fault && fault->delayMs > 0 && ! pause (fault->delayMs)) || (fault && fault->kind == Fault::Kind::drop))
        return finishDropped();
    if (fault && fault->kind == Fault::Kind::reply)
    {
        // Takes in the body and throws it away. Left unread, it would sit in the connection in
        // front of the next request, and a client still sending might not get to the reply.
        readBody (reader, nullptr, 0);
        sendFault (res, *fault, FakeCloud::storageTarget);
        return finishRecord (number, res.status);
    }

    ObjectStorage::Verdict verdict;
    std::unique_ptr<UploadSink> sink;
    {
        // The lock covers the check and the opening of the sink, not the transfer, so a slow
        // upload does not hold up other calls.
        const std::lock_guard<std::mutex> guard (state.lock);
        verdict = state.storage.check (uploadId, path, headers);
        if (verdict.message.isEmpty())
            sink = state.storage.openSink (verdict.fileSize);
    }
    if (verdict.message.isNotEmpty())
    {
        readBody (reader, nullptr, 0);
        sendStorageError (res, verdict.status, verdict.message);
        return finishRecord (number, res.status);
    }

    // Zero means full speed; other fault kinds leave the transfer unthrottled.
    const auto throttle = fault && fault->kind == Fault::Kind::throttle ? fault->bytesPerSecond : 0;
    if (! readBody (reader, sink.get(), throttle))
    {
        // What arrived so far is given up, so a partial body never reaches commit. If the server
        // is stopping, the connection is dropped without a reply; otherwise the client gets a 400.
        sink->discard();
        if (state.stopping)
            return finishDropped();
        sendStorageError (res, 400, "The body did not arrive whole.");
        return finishRecord (number, res.status);
    }
    juce::String crc;
    {
        // The lock was free during the transfer and the state may have changed, so commit's
        // verdict replaces the earlier one. The checksum is copied while locked because find
        // returns a pointer to an object the storage owns.
        const std::lock_guard<std::mutex> guard (state.lock);
        verdict = state.storage.commit (uploadId, *sink, headers);
        if (const auto* object = state.storage.find (path))
            crc = object->crc32;
    }
    if (verdict.message.isNotEmpty())
        sendStorageError (res, verdict.status, verdict.message);
    else
    {
        res.status = 200;
        // The ETag is the CRC in double quotes, the form HTTP requires for entity tags.
        res.set_header ("ETag", toStd ("\"" + crc + "\""));
    }
    if (fault && fault->kind == Fault::Kind::commitThenDrop)
        return finishDropped();
    finishRecord (number, res.status);
}

// Reads the body to its end and returns false when the server stops, the sink refuses a write or
// the transfer breaks off. Without a sink the bytes are only counted.
bool CloudServer::readBody (const httplib::ContentReader& reader, UploadSink* sink, juce::int64 bytesPerSecond)
{
    const auto started = std::chrono::steady_clock::now();
    juce::int64 received = 0;
    return reader ([&] (const char* data, size_t size) {
        if (state.stopping)
            return false;
        if (sink != nullptr && ! sink->write (data, size))
            return false;
        received += (juce::int64) size;
        if (bytesPerSecond > 0)
        {
            // Paced against the start, not per piece, so small timing errors do not add up. At
            // 100000 bytes per second, 50000 received bytes are due after 500 ms; if 200 ms have
            // passed, it waits 300. A transfer already behind schedule does not wait.
            const auto due = started + std::chrono::milliseconds (received * 1000 / bytesPerSecond);
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds> (due - std::chrono::steady_clock::now());
            if (wait.count() > 0 && ! pause ((int) wait.count()))
                return false;
        }
        return true;
    });
}

//======================================================================================================
void CloudServer::onAdminClaim (const httplib::Request& req, httplib::Response& res)
{
    const auto number = beginRecord ("admin", req, req.body, (juce::int64) req.body.size());
    // Values come from the query or a form body first. A JSON body overrides them key by key, and
    // a key it lacks keeps the earlier value.
    juce::String code = fromUtf8 (req.get_param_value ("code"));
    juce::String uid = fromUtf8 (req.get_param_value ("uid"));
    juce::var json;
    if (contentTypeIs (req, "application/json") && juce::JSON::parse (fromUtf8 (req.body), json).wasOk())
    {
        code = json.getProperty ("code", code).toString();
        uid = json.getProperty ("uid", uid).toString();
    }
    bool claimed = false;
    juce::String userName;
    // Without a uid nothing is claimed and the answer is the 404. With one, the user is ensured
    // first, even if the claim then fails.
    if (uid.isNotEmpty())
    {
        const std::lock_guard<std::mutex> guard (state.lock);
        userName = state.store.ensureUser (uid).userName;
        // Without a code: the link started last, so one command signs in whatever the window shows.
        claimed = code.isNotEmpty() ? state.links.claim (code, uid) : state.links.claimNewest (uid);
    }
    // A browser asks for text/html and gets a page; other callers get JSON. The status is the same
    // for both.
    if (fromUtf8 (req.get_header_value ("Accept")).contains ("text/html"))
        sendClaimPage (res, claimed, userName);
    else
        sendJson (res, claimed ? 200 : 404, JsonText::write (JsonText::object ({ { "claimed", claimed } })));
    finishRecord (number, res.status);
}

// The answer to the sign-in page's form, for a person at a browser.
void CloudServer::sendClaimPage (httplib::Response& res, bool claimed, const juce::String& userName)
{
    const auto text = claimed ? "Signed in as " + htmlEscape (userName) + ". Go back to Velmora Bounce and press Confirm."
                              : juce::String ("This sign-in link has expired or was used already. "
                                              "Press Try again in Velmora Bounce for a new one.");
    res.status = claimed ? 200 : 404;
    res.set_content (toStd ("<!doctype html><html><body><h1>Velmora sign-in (local stand-in)</h1><p>" + text
                            + "</p></body></html>"),
                     "text/html; charset=utf-8");
}

void CloudServer::onAdminLinks (const httplib::Request& req, httplib::Response& res)
{
    const auto number = beginRecord ("admin", req, {}, 0);
    juce::Array<juce::var> list;
    {
        const std::lock_guard<std::mutex> guard (state.lock);
        // The list is built while locked, and the answer is sent from it after the lock is free.
        // The status comes from statusOf, not straight from the stored field.
        for (const auto& link : state.links.all())
            list.add (JsonText::object ({ { "linkId", link.linkId },
                                          { "code", link.code },
                                          { "status", SignInLinks::statusOf (link) },
                                          { "claimedBy", link.claimedBy },
                                          { "expiresAt", link.expiresAt } }));
    }
    sendJson (res, 200, JsonText::write (list));
    finishRecord (number, res.status);
}

void CloudServer::onLinkPage (const httplib::Request& req, httplib::Response& res)
{
    const auto number = beginRecord ("admin", req, {}, 0);
    const auto code = fromUtf8 (req.matches[1].str());
    juce::String uid;
    {
        // Fills the form with the store's first user, or leaves the field empty when there is
        // none. The code is not looked up here; the claim decides whether it still works.
        const std::lock_guard<std::mutex> guard (state.lock);
        const auto users = state.store.allUsers();
        if (! users.empty())
            uid = users.front().uid;
    }
    // The code goes in as it is because the route admits only letters and digits; the uid can hold
    // other characters and is escaped.
    const auto page = "<!doctype html><html><body><h1>Velmora sign-in (local stand-in)</h1>"
                      "<form method=\"post\" action=\"/admin/claim\"><input type=\"hidden\" name=\"code\" value=\""
                      + code + "\">User id <input name=\"uid\" value=\"" + htmlEscape (uid) + "\"> <button type=\"submit\">Sign in</button></form></body></html>";
    res.status = 200;
    res.set_content (toStd (page), "text/html; charset=utf-8");
    finishRecord (number, res.status);
}

// Requests no route matched are logged as well, so a test can find a call to a wrong address.
void CloudServer::onUnknown (const httplib::Request& req, httplib::Response& res)
{
    const auto number = beginRecord ("unknown", req, req.body, (juce::int64) req.body.size());
    sendFunctionError (res, 404, "Nothing is served at " + fromUtf8 (req.method) + " " + fromUtf8 (req.path) + ".");
    finishRecord (number, res.status);
}

//======================================================================================================
juce::int64 CloudServer::beginRecord (const juce::String& target, const httplib::Request& req, const std::string& body,
                                      juce::int64 bodySize)
{
    // The record is filled before locking, so copying a large body does not hold up other
    // requests. Its path is the target with the query, unlike req.path.
    FakeCloudData::RequestRecord record;
    record.target = target;
    record.method = fromUtf8 (req.method);
    record.path = fromUtf8 (req.target);
    record.headers = headerList (req);
    record.body = fromUtf8 (body);
    record.bodySize = bodySize;
    record.timeMs = juce::Time::currentTimeMillis();
    // Marks an exchange still under way, apart from 0 for a dropped connection. It stays until
    // finishRecord is called with the number returned here.
    record.status = -1;
    const std::lock_guard<std::mutex> guard (state.lock);
    return state.log.begin (record);
}

void CloudServer::finishRecord (juce::int64 number, int status)
{
    const std::lock_guard<std::mutex> guard (state.lock);
    state.log.finish (number, status);
}

// Takes the lock itself, like the two record methods, so callers must not hold it.
std::optional<FakeCloud::Fault> CloudServer::takeFault (const juce::String& target)
{
    const std::lock_guard<std::mutex> guard (state.lock);
    return state.faults.take (target);
}

// Sleeps in naps of at most 20 ms and looks at the stop flag between them, so a delay of several
// seconds still ends soon after a stop. False means the server is stopping and the caller should
// give up.
bool CloudServer::pause (int milliseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    while (std::chrono::steady_clock::now() < until)
    {
        if (state.stopping)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (until - std::chrono::steady_clock::now());
        // The time left can turn negative between the loop's test and this line, so it is held at
        // 0 or above.
        std::this_thread::sleep_for (std::chrono::milliseconds (juce::jlimit<juce::int64> (0, 20, left.count())));
    }
    return ! state.stopping;
}
