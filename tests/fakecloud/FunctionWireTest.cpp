#include "FakeCloudFixture.h"

namespace
{
// Lists property names in the order the object holds them, which for JSON parsed by JUCE is the
// order in the text. Joined with spaces, the list lets one string comparison catch a missing,
// extra or moved key. Anything that is not an object gives an empty list.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* dynamic = object.getDynamicObject())
        for (const auto& property : dynamic->getProperties())
            keys.add (property.name.toString());
    return keys;
}

// Functions that refuse a call without a bearer token. A name belongs either here or in
// openFunctions, because the two groups are tested for opposite rules.
const char* tokenFunctions[] { "pluginAccount", "pluginListProjects", "pluginListTracks", "pluginCreateProject",
                               "pluginListComments", "pluginPresignUpload", "pluginFinalizeUpload",
                               "pluginAttachStems", "pluginDiscardUpload", "pluginReportBlocked" };
// Functions that are called without a token and answer 400 when an Authorization header comes
// along.
const char* openFunctions[] { "pluginLinkStart", "pluginLinkStatus", "pluginLinkConfirm", "pluginLinkCancel",
                              "pluginUpdateInfo" };
} // namespace

// Sends one well-formed request per row and compares the result's keys as a sequence, so a reply
// with the right keys in another order fails.
TEST_F (FakeCloudTest, CorrectCallsPassAndReplyWithTheDocumentedKeysInOrder)
{
    struct Case
    {
        const char* name;
        const char* data;
        bool token;
        // Expected keys joined by single spaces, in reply order; an empty string means the result
        // has no keys.
        const char* replyKeys;
    };
    // pluginCreateProject appears twice because it takes either an existing artistID or a
    // newArtistName, and both forms must reply with the same four keys.
    const Case cases[] {
        { "pluginLinkStart", "{}", false, "linkId pollSecret url webUrl expiresAt" },
        { "pluginUpdateInfo", "{}", false, "latestVersion downloadURL notes minSupportedVersion" },
        { "pluginAccount", "{}", true, "tier bytesUsed storageLimit unlimited" },
        { "pluginListProjects", "{}", true, "projects artists" },
        { "pluginListTracks", R"({"artistId":"a1","projectId":"p1"})", true, "project role tracks" },
        { "pluginCreateProject", R"({"projectName":"Next","artistID":"a1"})", true, "artistId artistName projectId projectName" },
        { "pluginCreateProject", R"({"projectName":"Other","newArtistName":"Fresh Band"})", true, "artistId artistName projectId projectName" },
        { "pluginListComments", R"({"artistId":"a1","projectId":"p1","trackId":"t1"})", true, "versionNumber comments" },
        { "pluginDiscardUpload", R"({"path":"audio_files/00000000-0000-4000-8000-000000000000.wav"})", true, "" },
        { "pluginReportBlocked", R"({"reason":"storage","artistID":"a1","projectID":"p1","trackID":"t1","trackTitle":"Engine Song","neededBytes":5000000000})", true, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto reply = call (c.name, c.data, c.token);
        EXPECT_EQ (reply.status, 200) << reply.body;
        EXPECT_EQ (keysOf (reply.result()).joinIntoString (" "), juce::String (c.replyKeys));
        // Cuts parameters off before comparing: "application/json; charset=utf-8" becomes
        // "application/json", and a value without a semicolon stays whole.
        EXPECT_EQ (juce::String (reply.headers.find ("Content-Type")->second).upToFirstOccurrenceOf (";", false, false),
                   "application/json");
    }
}

// Checks values rather than shapes, reading the seeded world back through the functions and then
// the cloud's own record of a report.
TEST_F (FakeCloudTest, RepliesCarryTheSeededRecords)
{
    const auto account = call ("pluginAccount", "{}").result();
    EXPECT_EQ (account["tier"].toString(), "pro");
    EXPECT_EQ ((juce::int64) account["bytesUsed"], 1000);
    // The cast must be 64-bit, as 5000000000 is above the 32-bit limit of 2147483647.
    EXPECT_EQ ((juce::int64) account["storageLimit"], (juce::int64) 5000000000);
    EXPECT_FALSE ((bool) account["unlimited"]);

    const auto projects = call ("pluginListProjects", "{}").result();
    // Asserts rather than expects, because the lines below index into the array and need both
    // entries to be there.
    ASSERT_EQ (projects["projects"].size(), 2);
    EXPECT_EQ (keysOf (projects["projects"][0]).joinIntoString (" "), "artistId artistName projectId projectName cover role");
    EXPECT_EQ (projects["projects"][1]["role"].toString(), "Creative");
    EXPECT_EQ (keysOf (projects["artists"][0]).joinIntoString (" "), "artistId artistName picture");

    const auto tracks = call ("pluginListTracks", R"({"artistId":"a1","projectId":"p1"})").result();
    EXPECT_EQ (keysOf (tracks["project"]).joinIntoString (" "), "projectName artistName projectId artistId cover");
    EXPECT_EQ (tracks["role"].toString(), "Owner");
    EXPECT_EQ (keysOf (tracks["tracks"][0]).joinIntoString (" "), "title versionCount trackId");
    EXPECT_EQ ((int) tracks["tracks"][0]["versionCount"], 1);

    const auto comments = call ("pluginListComments", R"({"artistId":"a1","projectId":"p1","trackId":"t1"})").result();
    EXPECT_EQ ((int) comments["versionNumber"], 1);
    const auto first = comments["comments"][0];
    EXPECT_EQ (keysOf (first).joinIntoString (" "), "text userName profilePicture deletedUser dateCreated replies");
    // Follows a comment to its reply and on to the reply's reply, so the nesting has to survive at
    // least two levels.
    EXPECT_EQ (first["replies"][0]["replies"][0]["text"].toString(), "Yes!");

    // Has to come before the call, since the reply is built from what was set here. The four
    // values are given in the order in which the reply lists them.
    cloud->setUpdateInfo ({ "1.2.0", "https://velmora.example/dl", "Faster uploads", "1.1.0" });
    const auto update = call ("pluginUpdateInfo", "{}", false).result();
    EXPECT_EQ (update["latestVersion"].toString(), "1.2.0");
    EXPECT_EQ (update["downloadURL"].toString(), "https://velmora.example/dl");
    EXPECT_EQ (update["notes"].toString(), "Faster uploads");
    EXPECT_EQ (update["minSupportedVersion"].toString(), "1.1.0");

    // The reply is left aside; what counts is the report the cloud recorded. The request carries
    // no uid, so the "u1" below can only come from the token, and neededBytes must get through
    // without being cut to 32 bits.
    call ("pluginReportBlocked", R"({"reason":"storage","artistID":"a1","projectID":"p1","trackID":"t1","trackTitle":"Engine Song","neededBytes":5000000000})");
    ASSERT_EQ (cloud->reports().size(), 1u);
    EXPECT_EQ (cloud->reports()[0].neededBytes, (juce::int64) 5000000000);
    EXPECT_EQ (cloud->reports()[0].uid, "u1");
}

// Breaks the request rules row by row and expects a 400 whose message starts with the function's
// name and tells what is wrong.
TEST_F (FakeCloudTest, WrongKeysOrderOrTypesAreRefusedWithAMessageNamingTheProblem)
{
    struct Case
    {
        const char* name;
        const char* data;
        // Part of the message that must appear after the function name; the rest of the wording is
        // free.
        const char* expected;
    };
    // Positions in messages count from 1: with projectId sent first, artistId is reported as due
    // at position 1. Key spelling differs between functions, artistId for the list calls but
    // artistID for create, upload and report, and the wrong case gets a message of its own. Types
    // are strict too: "12" and 1.5 are no integers, and "false" in quotes is no boolean.
    const Case cases[] {
        { "pluginListTracks", R"({"projectId":"p1","artistId":"a1"})", "wrong key order: \"artistId\" must come at position 1" },
        { "pluginListTracks", R"({"artistId":"a1"})", "missing key \"projectId\"" },
        { "pluginListTracks", R"({"artistId":"a1","projectId":"p1","extra":1})", "unexpected key \"extra\"" },
        { "pluginListTracks", R"({"artistID":"a1","projectId":"p1"})", "letter case: the key is \"artistId\"" },
        { "pluginAccount", R"({"uid":"u1"})", "unexpected key \"uid\"" },
        { "pluginCreateProject", R"({"artistID":"a1","projectName":"x"})", "wrong key order" },
        { "pluginCreateProject", R"({"projectName":"x","artistID":"a1","newArtistName":"y"})", "unexpected key \"newArtistName\"" },
        { "pluginPresignUpload", R"({"path":"p","contentType":"audio/wav","fileSize":"12","artistID":"a1","projectID":"p1","trackID":"t1","reissue":false})", "key \"fileSize\" must be an integer" },
        { "pluginPresignUpload", R"({"path":"p","contentType":"audio/wav","fileSize":12,"artistID":"a1","projectID":"p1","trackID":"t1","reissue":"false"})", "key \"reissue\" must be true or false" },
        { "pluginFinalizeUpload", R"({"kind":"addVersion","artistID":"a1","projectID":"p1","trackID":"t1","trackTitle":"x","orderIndex":1.5,"audioObjectKey":"k","notes":"","auto":false})", "key \"orderIndex\" must be an integer" },
        { "pluginReportBlocked", R"({"reason":"storage","artistID":"a1","projectID":"p1","trackID":"t1","trackTitle":"x"})", "missing key \"neededBytes\"" },
        { "pluginListComments", "[]", "\"data\" must be a JSON object" },
        { "pluginLinkStatus", R"({"pollSecret":"s","linkId":"l"})", "wrong key order" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " " + c.data);
        // The link functions refuse a token, so it is left out for them; otherwise the call would
        // fail on the Authorization header instead of the key order. An open function without this
        // prefix, such as pluginUpdateInfo, would need its own condition if added to the table.
        const bool open = juce::String (c.name).startsWith ("pluginLink");
        const auto reply = call (c.name, c.data, ! open);
        EXPECT_EQ (reply.status, 400);
        EXPECT_TRUE (reply.message().startsWith (juce::String (c.name) + ": ")) << reply.message();
        EXPECT_TRUE (reply.message().contains (c.expected)) << reply.message();
        EXPECT_EQ (reply.json["error"]["status"].toString(), "INVALID_ARGUMENT");
    }
}

// Varies the raw body and its content type around one accepted form, {"data":{}}, while the token
// stays valid, so a 400 can't be blamed on signing in.
TEST_F (FakeCloudTest, TheBodyMustBeJsonHoldingOnlyData)
{
    const httplib::Headers bearer { { "Authorization", ("Bearer " + tokens.idToken).toStdString() } };
    EXPECT_EQ (callWith ("pluginAccount", R"({"data":{},"extra":1})", bearer).status, 400);
    EXPECT_EQ (callWith ("pluginAccount", R"({})", bearer).status, 400);
    EXPECT_EQ (callWith ("pluginAccount", "data={}", bearer).status, 400);
    // Appending to a std::string keeps the zero as a twelfth byte after the 11 characters of JSON;
    // a plain C string would end before it.
    EXPECT_EQ (callWith ("pluginAccount", std::string (R"({"data":{}})") + '\0', bearer).status, 400);   // a terminating zero
    EXPECT_EQ (callWith ("pluginAccount", R"({"data":{}}{"data":{}})", bearer).status, 400);
    // Whitespace after the object is allowed, unlike the zero byte or second object above.
    EXPECT_EQ (callWith ("pluginAccount", "{\"data\":{}}\r\n", bearer).status, 200);
    EXPECT_EQ (post ("/functions/pluginAccount", R"({"data":{}})", bearer, "text/plain").status, 400);
    // The same body that was refused as text/plain passes with the default JSON content type,
    // which leaves the type as the cause.
    EXPECT_EQ (callWith ("pluginAccount", R"({"data":{}})", bearer).status, 200);
    EXPECT_EQ (call ("pluginDoesNotExist", "{}").status, 404);
}

TEST_F (FakeCloudTest, TokenFunctionsNeedAValidBearerAndTheOthersMustNotGetOne)
{
    for (const auto* name : tokenFunctions)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (call (name, "{}", false).status, 401);   // before any key check
    }
    for (const auto* name : openFunctions)
    {
        SCOPED_TRACE (name);
        // Empty data would also earn a 400 from functions that require keys, so the status alone
        // proves little; the message has to mention Authorization.
        const auto reply = call (name, "{}", true);
        EXPECT_EQ (reply.status, 400);
        EXPECT_TRUE (reply.message().contains ("Authorization")) << reply.message();
    }

    struct Case
    {
        juce::String authorization;
        int status;
    };
    // The scheme must be "Bearer" with a capital B and be present: the valid token is refused
    // after "bearer" and when it stands alone.
    const Case cases[] {
        { "Bearer " + tokens.idToken, 200 },
        { "Bearer not-a-token", 401 },
        { "bearer " + tokens.idToken, 401 },
        { "Basic dTE6cHc=", 401 },
        { tokens.idToken, 401 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.authorization);
        const auto reply = callWith ("pluginAccount", R"({"data":{}})", { { "Authorization", c.authorization.toStdString() } });
        EXPECT_EQ (reply.status, c.status);
        if (c.status == 401)
        {
            EXPECT_EQ (reply.json["error"]["status"].toString(), "UNAUTHENTICATED");
            // A refusal must not echo the token. The rows that send the real one in a wrong form
            // are those that put this to the test.
            EXPECT_FALSE (reply.body.find (tokens.idToken.toStdString()) != std::string::npos);
        }
    }
}

// Covers both ways for a token to expire: ended by the cloud after it was issued, or issued with
// no lifetime at all.
TEST_F (FakeCloudTest, ExpiredIdTokensGet401UntilRefreshed)
{
    cloud->expireIdTokens();
    EXPECT_FALSE (cloud->isIdTokenValid (tokens.idToken));
    const auto refused = call ("pluginAccount", "{}");
    EXPECT_EQ (refused.status, 401);
    EXPECT_TRUE (refused.message().contains ("expired"));

    // A new sign-in yields a working token, and call uses it because it replaces the fixture's
    // tokens.
    tokens = cloud->signInDirectly ("u1");
    EXPECT_EQ (call ("pluginAccount", "{}").status, 200);

    // Set before signing in, so that the next token is already expired when it is handed out.
    cloud->setIdTokenLifetimeSeconds (0);
    tokens = cloud->signInDirectly ("u1");
    EXPECT_EQ (tokens.expiresInSeconds, 0);
    EXPECT_EQ (call ("pluginAccount", "{}").status, 401);
}

// Separates 404, for records that don't exist where the request looks for them, from 403, for
// existing records the user has no role in.
TEST_F (FakeCloudTest, AccessToProjectsFollowsRoles)
{
    struct Case
    {
        const char* name;
        const char* data;
        int status;
    };
    // Ids must belong together: p1 exists but not under a2, and t2 is a track of p2, so both give
    // 404. A project name of one space counts as empty and gives 400.
    const Case cases[] {
        { "pluginListTracks", R"({"artistId":"a1","projectId":"nope"})", 404 },
        { "pluginListTracks", R"({"artistId":"a2","projectId":"p1"})", 404 },
        { "pluginListComments", R"({"artistId":"a1","projectId":"p1","trackId":"t2"})", 404 },
        { "pluginCreateProject", R"({"projectName":" ","artistID":"a1"})", 400 },
        { "pluginCreateProject", R"({"projectName":"x","artistID":"zz"})", 404 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " " + c.data);
        EXPECT_EQ (call (c.name, c.data).status, c.status);
    }

    cloud->addUser ({ "u2", "Outsider" });
    // From here on the calls speak for u2, who has no role anywhere. The ids below do exist, hence
    // 403 instead of 404, while listing projects simply finds none.
    tokens = cloud->signInDirectly ("u2");
    EXPECT_EQ (call ("pluginListTracks", R"({"artistId":"a1","projectId":"p1"})").status, 403);
    EXPECT_EQ (call ("pluginCreateProject", R"({"projectName":"x","artistID":"a1"})").status, 403);
    EXPECT_EQ (call ("pluginListProjects", "{}").result()["projects"].size(), 0);
}
