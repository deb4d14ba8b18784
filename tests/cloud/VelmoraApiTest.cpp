/*
 * Drives the function calls and the identity exchanges over HTTP, against the fake cloud or small
 * local servers, and checks both the request that went out and the result that came back. The
 * addresses, API key and deadlines are static settings, so a test that needs another server
 * replaces them before it calls. A result is read as a whole: error is empty on success, json is
 * void when the body gave nothing usable, and status is 0 when nothing was sent or the exchange
 * broke off. Calls block their thread, so the test that interrupts one runs it on the pool.
 */
#include "CloudFixture.h"
#include "LocalServer.h"

#include "cloud/NetworkJob.h"
#include "cloud/VelmoraApi.h"

namespace
{
// A refused wire names the key or type it did not like; any other refusal comes from the service's
// own rules after the wire was accepted.
struct WireCase
{
    const char* name;
    // Decides whether the id token is passed, and so whether an Authorization header must be
    // present or absent.
    bool token;
    juce::var data;
    juce::StringArray keys;          // the request keys in the order sent
    juce::String refusal;            // empty: the call succeeds; else the start of the service's message
};

class VelmoraApiTest : public CloudTest
{
protected:
    // The ids a1, p1 and t1 come back in the request rows, which succeed only because u1, the user
    // who signs in, owns this project.
    void seedLibrary()
    {
        cloud.addArtist ({ "a1", "The Artist", "", { "u1" } });
        cloud.addProject ({ "a1", "p1", "First", "", { { "u1", "Owner" } } });
        cloud.addTrack ("p1", "t1", "Song", 2);
    }

    // The keys of the body and of its "data" object in the order they were sent, read by Python's
    // own JSON parser: "data|k1,k2,...", one line per body.
    static juce::StringArray keyOrders (const juce::StringArray& bodies, const juce::File& folder)
    {
        // Written as UTF-8 without a byte order mark, which Python's parser would reject at the
        // start of the first body. One body per line works because a body contains no line break
        // itself; the caller checks that for each request.
        auto file = folder.getChildFile ("bodies.txt");
        file.replaceWithText (bodies.joinIntoString ("\n"), false, false, "\n");
        // The hook turns every object into a list of pairs, which keeps the order as sent; the
        // dict serves only to find "data". A body with linkId and pollSecret prints
        // "data|linkId,pollSecret", and an empty data object prints "data|".
        auto result = TestSupport::python (
            "import json, sys\n"
            "for line in open(sys.argv[1], encoding='utf-8'):\n"
            "    pairs = json.loads(line, object_pairs_hook=lambda p: p)\n"
            "    data = dict(pairs)['data']\n"
            "    print(','.join(k for k, _ in pairs) + '|' + ','.join(k for k, _ in data))\n",
            { file.getFullPathName() });
        EXPECT_EQ (result.exitCode, 0) << result.output;
        return juce::StringArray::fromLines (result.output.trim());
    }
};

// Gives, for instance, "stems/", an upper-case dashed UUID and ".zip". Each call makes a new key,
// so a key that two requests must share has to be kept in a variable.
juce::String uuidKey (const char* folder, const char* extension)
{
    return juce::String (folder) + "/" + juce::Uuid().toDashedString().toUpperCase() + extension;
}
} // namespace

TEST_F (VelmoraApiTest, EveryFunctionGoesOutWithItsHeadersAndKeysInOrder)
{
    seedLibrary();
    auto idToken = signIn().idToken;
    // A real link, since the status, confirm and cancel rows below need an id and secret the
    // service knows.
    auto link = VelmoraApi::callFunction ("pluginLinkStart", object ({}), {});
    ASSERT_TRUE (link.error.isEmpty()) << link.error;
    auto linkId = link.json["linkId"].toString(), secret = link.json["pollSecret"].toString();
    auto existingAudio = cloud.versions ("t1").at (0).audioObjectKey;
    auto audio = uuidKey ("audio_files", ".wav");

    // The rows run from top to bottom against one cloud, and later ones build on earlier ones: the
    // link is polled and refused confirmation before it is cancelled, and the upload is presigned
    // before it is discarded. The checks after the loop also pick bodies by position, so a new row
    // belongs at the end or those indices must move with it.
    std::vector<WireCase> cases {
        { "pluginLinkStart", false, object ({}), {}, {} },
        { "pluginLinkStatus", false, object ({ { "linkId", linkId }, { "pollSecret", secret } }), { "linkId", "pollSecret" }, {} },
        { "pluginLinkConfirm", false, object ({ { "linkId", linkId }, { "pollSecret", secret } }), { "linkId", "pollSecret" },
          "The sign-in link has not been claimed yet." },
        { "pluginLinkCancel", false, object ({ { "linkId", linkId }, { "pollSecret", secret } }), { "linkId", "pollSecret" }, {} },
        { "pluginUpdateInfo", false, object ({}), {}, {} },
        { "pluginAccount", true, object ({}), {}, {} },
        { "pluginListProjects", true, object ({}), {}, {} },
        { "pluginListTracks", true, object ({ { "artistId", "a1" }, { "projectId", "p1" } }), { "artistId", "projectId" }, {} },
        { "pluginCreateProject", true, object ({ { "projectName", "Second" }, { "artistID", "a1" } }), { "projectName", "artistID" }, {} },
        { "pluginCreateProject", true, object ({ { "projectName", "Third" }, { "newArtistName", "Newcomer" } }),
          { "projectName", "newArtistName" }, {} },
        { "pluginListComments", true, object ({ { "artistId", "a1" }, { "projectId", "p1" }, { "trackId", "t1" } }),
          { "artistId", "projectId", "trackId" }, {} },
        { "pluginPresignUpload", true,
          object ({ { "path", audio }, { "contentType", "audio/wav" }, { "fileSize", (juce::int64) 5000000000 },
                    { "artistID", "a1" }, { "projectID", "p1" }, { "trackID", "t1" }, { "reissue", false } }),
          { "path", "contentType", "fileSize", "artistID", "projectID", "trackID", "reissue" }, {} },
        { "pluginFinalizeUpload", true,
          object ({ { "kind", "addVersion" }, { "artistID", "a1" }, { "projectID", "p1" }, { "trackID", "t1" },
                    { "trackTitle", "Song" }, { "orderIndex", 0 }, { "audioObjectKey", existingAudio }, { "notes", "a\u0007b" },
                    { "auto", true } }),
          { "kind", "artistID", "projectID", "trackID", "trackTitle", "orderIndex", "audioObjectKey", "notes", "auto" }, {} },
        { "pluginAttachStems", true,
          object ({ { "artistID", "a1" }, { "projectID", "p1" }, { "trackID", "t1" }, { "audioObjectKey", existingAudio },
                    { "stemObjectKey", uuidKey ("stems", ".zip") }, { "fileSize", (juce::int64) 1234 } }),
          { "artistID", "projectID", "trackID", "audioObjectKey", "stemObjectKey", "fileSize" }, "The stems object" },
        { "pluginDiscardUpload", true, object ({ { "path", audio } }), { "path" }, {} },
        { "pluginReportBlocked", true,
          object ({ { "reason", "noStorage" }, { "artistID", "a1" }, { "projectID", "p1" }, { "trackID", "t1" },
                    { "trackTitle", "Song" }, { "neededBytes", (juce::int64) 6000000000 } }),
          { "reason", "artistID", "projectID", "trackID", "trackTitle", "neededBytes" }, {} },
    };

    juce::StringArray bodies;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Leaves only this row's request on record, so the count of exactly one below also rules
        // out a silent retry.
        cloud.clearRequests();
        auto result = VelmoraApi::callFunction (c.name, c.data, c.token ? idToken : juce::String());

        // A refusal row still proves the wire format: the service's own rules turned the call
        // down, so its keys and types had been accepted. Only the start of the message is
        // compared.
        if (c.refusal.isEmpty())
            EXPECT_TRUE (result.error.isEmpty()) << result.error;
        else
            EXPECT_TRUE (result.error.startsWith (c.refusal)) << result.error;

        auto sent = cloud.requestsTo (c.name);
        ASSERT_EQ (sent.size(), 1u);
        auto& request = sent.front();
        EXPECT_EQ (request.method, "POST");
        EXPECT_EQ (request.path, "/functions/" + juce::String (c.name));
        EXPECT_EQ (request.header ("Content-Type"), "application/json");
        EXPECT_EQ (request.hasHeader ("Authorization"), c.token);
        if (c.token)
        {
            EXPECT_EQ (request.header ("Authorization"), "Bearer " + idToken);
        }
        // The API key belongs to the identity exchanges; function calls identify the user by
        // bearer token alone.
        EXPECT_FALSE (request.hasHeader ("X-Goog-Api-Key"));
        EXPECT_FALSE (request.body.containsAnyOf ("\r\n")) << "one line of JSON";
        bodies.add (request.body);
    }

    auto orders = keyOrders (bodies, root);
    // Stops here if Python failed or dropped a line, because the loop below indexes one entry per
    // row.
    ASSERT_EQ (orders.size(), (int) cases.size());

    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ (orders[(int) i], "data|" + cases[i].keys.joinIntoString (",")) << cases[i].name;

    EXPECT_EQ (bodies[5], "{\"data\": {}}") << "pluginAccount";
    // 5000000000 does not fit in 32 bits, so a size that was narrowed or written in floating-point
    // notation would show here.
    EXPECT_TRUE (bodies[11].contains ("\"fileSize\": 5000000000")) << "64-bit sizes are written exactly";
    EXPECT_TRUE (bodies[12].contains ("\"notes\": \"a\\u0007b\"")) << "control characters are valid JSON";
}

TEST_F (VelmoraApiTest, ReplyStatusesAndBodiesMapToResults)
{
    using Fault = FakeCloud::Fault;
    // 200 levels of well-formed arrays, so the row that uses it can fail only on its depth.
    auto deep = juce::String::repeatedString ("[", 200) + juce::String::repeatedString ("]", 200);

    struct Case
    {
        const char* what;
        Fault fault;
        juce::String error;
        int status;
        bool jsonIsVoid;
    };

    // An error status takes the service's message if there is one and otherwise a general text
    // with the code, such as "Velmora returned an error (502).". Its json is still filled if the
    // body can be read, as in the 403 row. A 200 is never an error here, even with an unusable
    // body: the error stays empty and json is void.
    std::vector<Case> cases {
        { "404 with a message", Fault::reply (404, "No such project."), "No such project.", 404, false },
        { "500 with an empty body", Fault::emptyReply (500), "Velmora returned an error (500).", 500, true },
        { "502 with an HTML body", Fault::textReply (502), "Velmora returned an error (502).", 502, true },
        { "429 with a message", Fault::reply (429, "Slow down."), "Slow down.", 429, false },
        { "error object without message", Fault::textReply (403, "{\"error\": {\"status\": \"DENIED\"}}"),
          "Velmora returned an error (403).", 403, false },
        { "connection dropped", Fault::drop(), VelmoraApi::unreachableText, 0, true },
        { "200 without result", Fault::textReply (200, "{\"other\": 1}"), {}, 200, true },
        { "200 that is not JSON", Fault::textReply (200, "<html></html>"), {}, 200, true },
        { "200 nested too deeply", Fault::textReply (200, "{\"result\": " + deep + "}"), {}, 200, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // An injected fault serves one request, so each row meets its own, and the plain call
        // after the loop gets the cloud's real answer.
        cloud.inject ("pluginUpdateInfo", c.fault);
        auto result = VelmoraApi::callFunction ("pluginUpdateInfo", object ({}), {});
        EXPECT_EQ (result.error, c.error);
        EXPECT_EQ (result.status, c.status);
        EXPECT_EQ (result.json.isVoid(), c.jsonIsVoid);
    }

    cloud.setUpdateInfo ({ "1.2.0", "https://velmora.example/get", "Fixes", "1.0.0" });
    auto ok = VelmoraApi::callFunction ("pluginUpdateInfo", object ({}), {});
    EXPECT_TRUE (ok.error.isEmpty());
    EXPECT_EQ (ok.status, 200);
    EXPECT_EQ (ok.json["latestVersion"].toString(), "1.2.0") << "json is the reply's \"result\"";
}

TEST_F (VelmoraApiTest, AReplyLargerThanTheCapIsAnErrorNotAnAnswer)
{
    // The filler alone is as long as the cap, and the 14 characters around it take the body over.
    // It is otherwise valid JSON with a result, so only its size can cause the refusal.
    auto huge = "{\"result\": \"" + juce::String::repeatedString ("x", (int) VelmoraApi::maxReplyBytes) + "\"}";
    cloud.inject ("pluginUpdateInfo", FakeCloud::Fault::textReply (200, huge));
    auto result = VelmoraApi::callFunction ("pluginUpdateInfo", object ({}), {});
    EXPECT_EQ (result.error, VelmoraApi::tooLargeText);
    EXPECT_TRUE (result.json.isVoid());
}

TEST_F (VelmoraApiTest, CustomTokenSignInSendsTokenAndApiKey)
{
    auto customToken = cloud.issueCustomToken ("u1");
    auto result = VelmoraApi::signInWithCustomToken (customToken);
    ASSERT_TRUE (result.error.isEmpty()) << result.error;
    // The identity service's fields sit at the top level of json; there is no "result" to unwrap
    // as there is for function calls.
    EXPECT_EQ (result.json["localId"].toString(), "u1");
    EXPECT_TRUE (result.json["idToken"].toString().isNotEmpty());
    EXPECT_TRUE (result.json["refreshToken"].toString().isNotEmpty());
    EXPECT_GT (result.json["expiresIn"].toString().getIntValue(), 0);

    auto sent = cloud.requestsTo (FakeCloud::signInTarget);
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].path, "/v1/accounts:signInWithCustomToken");
    // Compared as a whole, so key order, spacing and the unquoted true are all fixed.
    EXPECT_EQ (sent[0].body, "{\"token\": \"" + customToken + "\", \"returnSecureToken\": true}");
    EXPECT_EQ (sent[0].header ("Content-Type"), "application/json");
    EXPECT_EQ (sent[0].header ("X-Goog-Api-Key"), cloud.webApiKey());
    EXPECT_FALSE (sent[0].hasHeader ("Authorization"));
}

TEST_F (VelmoraApiTest, RefreshEscapesTheTokenAsAFormValue)
{
    auto tokens = cloud.signInDirectly ("u1");
    // Without all three characters in the token, the escaping below would be only partly tested. A
    // bare "+" in a form value is read as a space, which would change the token on its way.
    ASSERT_TRUE (tokens.refreshToken.containsChar ('/') && tokens.refreshToken.containsChar ('+')
                 && tokens.refreshToken.containsChar ('='));

    auto result = VelmoraApi::refreshIdToken (tokens.refreshToken);
    ASSERT_TRUE (result.error.isEmpty()) << result.error;
    EXPECT_TRUE (result.json["id_token"].toString().isNotEmpty());
    EXPECT_EQ (result.json["refresh_token"].toString(), tokens.refreshToken);

    auto sent = cloud.requestsTo (FakeCloud::tokenTarget);
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].path, "/v1/token");
    EXPECT_EQ (sent[0].header ("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ (sent[0].header ("X-Goog-Api-Key"), cloud.webApiKey());
    // The order of the replacements doesn't matter, since none of them produces a character that
    // another one looks for: "a/b+c=" becomes "a%2Fb%2Bc%3D".
    auto escaped = tokens.refreshToken.replace ("/", "%2F").replace ("+", "%2B").replace ("=", "%3D");
    EXPECT_EQ (sent[0].body, "grant_type=refresh_token&refresh_token=" + escaped);

    // The identity service's refusal arrives as its message.
    cloud.revokeRefreshTokens ("u1", "TOKEN_EXPIRED");
    auto refused = VelmoraApi::refreshIdToken (tokens.refreshToken);
    EXPECT_EQ (refused.error, "TOKEN_EXPIRED");
    EXPECT_EQ (refused.status, 400);
}

TEST_F (VelmoraApiTest, IdentityAddressesUseHttpsExceptForLoopbackHosts)
{
    // The first host serves the sign-in and the second the token exchange.
    VelmoraApi::setConfigForTesting ({ "p", "https://functions.example/", "k" },
                                     { "identitytoolkit.googleapis.com", "securetoken.googleapis.com" });
    EXPECT_EQ (VelmoraApi::signInAddress(), "https://identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken");
    EXPECT_EQ (VelmoraApi::tokenAddress(), "https://securetoken.googleapis.com/v1/token");

    // Loopback hosts are given plain http and keep their port; the IPv6 form keeps its brackets,
    // which separate the address from the port.
    VelmoraApi::setConfigForTesting ({ "p", "https://functions.example/", "k" }, { "127.0.0.1:47615", "[::1]:9" });
    EXPECT_EQ (VelmoraApi::signInAddress(), "http://127.0.0.1:47615/v1/accounts:signInWithCustomToken");
    EXPECT_EQ (VelmoraApi::tokenAddress(), "http://[::1]:9/v1/token");
}

TEST_F (VelmoraApiTest, AddressesThatAreNotSecureAreNeverContacted)
{
    auto port = juce::String (cloud.port());

    for (auto base : { "http://127.0.0.2:" + port + "/functions/", "ftp://127.0.0.1:" + port + "/functions/" })
    {
        SCOPED_TRACE (base);
        VelmoraApi::setConfigForTesting ({ projectId, base, cloud.webApiKey() }, { cloud.identityHost(), cloud.identityHost() });
        auto result = VelmoraApi::callFunction ("pluginUpdateInfo", object ({}), {});
        EXPECT_EQ (result.error, VelmoraApi::insecureText);
        EXPECT_EQ (result.status, 0);
    }

    EXPECT_TRUE (cloud.requests().empty());
}

TEST_F (VelmoraApiTest, ATokenWithALineBreakIsNotSentAsAHeader)
{
    // Sent as it is, the line break would end the Authorization line and turn the rest into a
    // header of its own. The whole call is refused; the token is not trimmed and sent.
    auto result = VelmoraApi::callFunction ("pluginAccount", object ({}), "abc\r\nX-Injected: 1");
    EXPECT_EQ (result.error, VelmoraApi::badTokenText);
    EXPECT_TRUE (cloud.requests().empty());
}

// A redirect could carry the bearer token, the API key header or the refresh token in a body
// (307/308) to whatever host it names: calls and identity exchanges follow none, not even to the
// same host (the service never redirects).
TEST_F (VelmoraApiTest, CallsAndIdentityExchangesFollowNoRedirect)
{
    LocalServer server;
    LocalServer elsewhere;
    // The body would pass as an answer to a function call and to a token refresh alike, so a
    // redirect that was followed would look like a success and not go unnoticed.
    elsewhere.serve ("/steal", "application/json", "{\"result\": {}, \"id_token\": \"x\", \"refresh_token\": \"y\"}");
    server.serve ("/same", "application/json", "{\"result\": {\"latestVersion\": \"9\"}}");

    struct Case
    {
        const char* what;
        juce::String location;
        int status;
    };

    const Case cases[] = {
        { "to another host", elsewhere.url ("/steal"), 307 },
        { "to another host, as a 308", elsewhere.url ("/steal"), 308 },
        { "to the same host", server.url ("/same"), 302 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server.redirect ("/functions/pluginUpdateInfo", c.location, c.status);
        server.redirect ("/v1/token", c.location, c.status);
        VelmoraApi::setConfigForTesting ({ projectId, server.url ("/functions/"), "key" },
                                         { server.url ("").fromFirstOccurrenceOf ("//", false, false), server.url ("").fromFirstOccurrenceOf ("//", false, false) });

        auto call = VelmoraApi::callFunction ("pluginUpdateInfo", object ({}), "id-token");
        // The redirect itself is the final reply, reported like any other error status: the first
        // row gives "Velmora returned an error (307).".
        EXPECT_EQ (call.status, c.status);
        EXPECT_EQ (call.error, "Velmora returned an error (" + juce::String (c.status) + ").");

        auto refresh = VelmoraApi::refreshIdToken ("refresh-token");
        EXPECT_EQ (refresh.status, c.status);
        EXPECT_TRUE (refresh.error.isNotEmpty());
    }

    EXPECT_EQ (elsewhere.hits ("/steal"), 0) << "nothing went to the other host";
    EXPECT_EQ (server.hits ("/same"), 0);
}

TEST_F (VelmoraApiTest, APoolShuttingDownStopsItsRequestsInFlight)
{
    LocalServer server;
    server.stall ("/functions/pluginUpdateInfo", 6000);
    VelmoraApi::setConfigForTesting ({ projectId, server.url ("/functions/"), "key" }, { cloud.identityHost(), cloud.identityHost() });

    // Filled in by the job on a pool thread and shared with it, so it stays valid however long the
    // job runs. The test reads it only after the pool has stopped.
    auto result = std::make_shared<VelmoraApi::Result>();
    NetworkJob::add (pool, [result] { *result = VelmoraApi::callFunction ("pluginUpdateInfo", juce::var(), {}); });
    // The request must have arrived before the pool is stopped; otherwise the job might end
    // without starting its call, and nothing in flight would be interrupted.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return server.hits ("/functions/pluginUpdateInfo") == 1; }, 10000));

    // What the processor does when it is destroyed: the job is asked to stop and does, long
    // before the stalled reply would come.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    pool.stop();
    // The limit lies below the 6000 ms stall, so a stop that simply waited for the reply would
    // fail here.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);
    EXPECT_EQ (result->status, 0);
    EXPECT_EQ (result->error, VelmoraApi::unreachableText);
}

// Two picture hosts trickling a byte now and then used to hold both network threads for days, and
// every upload and token refresh behind them: every exchange now ends by its deadline, and says
// that the answer came too slowly.
TEST_F (VelmoraApiTest, ATricklingServerHoldsACallOnlyUntilItsDeadline)
{
    // Fixes the default limits, a minute for a call and half a minute for a picture, before the
    // test shortens them.
    EXPECT_EQ (VelmoraApi::Deadlines().callMs, 60000);
    EXPECT_EQ (VelmoraApi::Deadlines().pictureMs, 30000);

    LocalServer server;
    // Over 100000 characters, so that the reply is still arriving when the deadline passes. Bytes
    // keep coming all the while, so a timeout that only watches for silence would not end the
    // exchange.
    auto body = "{\"result\": {\"latestVersion\": \"" + std::string (100000, '9') + "\"}}";
    server.trickle ("/functions/pluginUpdateInfo", body, 50);
    server.trickle ("/v1/token", body, 50);
    auto host = server.url ("").fromFirstOccurrenceOf ("//", false, false);
    VelmoraApi::setConfigForTesting ({ projectId, server.url ("/functions/"), "key" }, { host, host });
    VelmoraApi::setDeadlinesForTesting ({ 800, 800 });

    for (auto refresh : { false, true })
    {
        SCOPED_TRACE (refresh ? "refresh-token exchange" : "function call");
        auto start = juce::Time::getMillisecondCounterHiRes();
        auto result = refresh ? VelmoraApi::refreshIdToken ("r") : VelmoraApi::callFunction ("pluginUpdateInfo", object ({}), {});
        auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

        EXPECT_EQ (result.status, 0);
        // A reply that came too slowly has a text of its own, apart from the one for a server that
        // can't be reached, though both leave the status at 0.
        EXPECT_EQ (result.error, juce::String (VelmoraApi::tooSlowText));
        // Generous next to the 800 ms deadline, to allow for a slow machine, yet far less than the
        // whole reply would need.
        EXPECT_LT (elapsed, 5000.0);
    }
}

// A reply whose strings are single-quoted, or that carries unmatched closing brackets to fool a
// bracket count, once reached the framework's recursive parser and overflowed the stack.
TEST_F (VelmoraApiTest, RepliesThatAreNotStrictJsonAreNotJson)
{
    // The single-quoted double quote looks like the start of a string to a scan that knows only
    // double quotes, which would then skip every bracket after it. The 1000 closing brackets pull
    // a simple count far below zero before the 200000 opening ones raise it.
    auto hostile = "{\"result\": ['\"', " + juce::String::repeatedString ("]", 1000)
                 + juce::String::repeatedString ("[", 200000) + "]}";

    // Each row breaks one rule that a lenient parser might let pass: quotes, comments, text after
    // the value, or depth. The last has 65 arrays inside the outer object, 66 levels in all.
    const juce::String bodies[] = {
        hostile,
        "{'result': {'latestVersion': '2'}}",
        "{\"result\": {\"latestVersion\": \"2\"}} // done",
        "{\"result\": {\"latestVersion\": \"2\"}} trailing",
        "{\"result\": /* c */ {}}",
        "{\"result\": " + juce::String::repeatedString ("[", 65) + juce::String::repeatedString ("]", 65) + "}",
    };

    for (auto& body : bodies)
    {
        // Shortened because the first body is over 200000 characters long.
        SCOPED_TRACE (body.substring (0, 60));
        cloud.inject ("pluginUpdateInfo", FakeCloud::Fault::textReply (200, body));
        auto result = VelmoraApi::callFunction ("pluginUpdateInfo", object ({}), {});
        // An empty error is therefore no proof of an answer; a caller has to look at json as well.
        EXPECT_TRUE (result.error.isEmpty()) << "a success whose body is not JSON";
        EXPECT_TRUE (result.json.isVoid());
    }

    // 63 arrays and the object around them make exactly 64 levels, which must still be read, so
    // the depth limit can't be lowered unnoticed.
    auto deepest = "{\"result\": " + juce::String::repeatedString ("[", 63) + juce::String::repeatedString ("]", 63) + "}";
    cloud.inject ("pluginUpdateInfo", FakeCloud::Fault::textReply (200, deepest));
    EXPECT_TRUE (VelmoraApi::callFunction ("pluginUpdateInfo", object ({}), {}).json.isArray()) << "64 levels are read";
}
