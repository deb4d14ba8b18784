#include "FakeCloudFixture.h"

namespace
{
// Adds the sign-in, refresh and link requests to the fixture, so that a test passes only the part
// it varies.
class IdentityTest : public FakeCloudTest
{
protected:
    httplib::Headers apiKey() const { return { { "X-Goog-Api-Key", cloud->webApiKey().toStdString() } }; }

    // Writes token before returnSecureToken because the endpoint checks key order. The token goes
    // between the quotes as it is, so it must not contain a quote or backslash.
    Reply signIn (const juce::String& customToken, const std::string& path = "/v1/accounts:signInWithCustomToken")
    {
        return post (path, ("{\"token\":\"" + customToken + "\",\"returnSecureToken\":true}").toStdString(), apiKey());
    }

    // Escapes the token as a form value, turning "a+b" into "a%2Bb"; left bare, a plus sign reads
    // as a space in a form.
    Reply refresh (const juce::String& refreshToken)
    {
        return refreshBody ("grant_type=refresh_token&refresh_token=" + juce::URL::addEscapeChars (refreshToken, true));
    }

    // Sends the form exactly as given, which lets tests post wrong order or broken escapes that
    // refresh would never produce.
    Reply refreshBody (const juce::String& body)
    {
        return post ("/v1/token", body.toStdString(), apiKey(), "application/x-www-form-urlencoded");
    }

    // Returns the whole result object, since linkCall needs its linkId and pollSecret and codeOf
    // its url.
    juce::var startLink()
    {
        return call ("pluginLinkStart", "{}", false).result();
    }

    // Serves status, confirm and cancel, which take the same two keys. linkId has to come first,
    // or the request is refused for its key order.
    Reply linkCall (const char* name, const juce::var& link)
    {
        return call (name, "{\"linkId\":\"" + link["linkId"].toString() + "\",\"pollSecret\":\"" + link["pollSecret"].toString() + "\"}", false);
    }

    // The code is what follows the last slash of the link's url: an address ending in "/abc" gives
    // "abc".
    static juce::String codeOf (const juce::var& link)
    {
        return link["url"].toString().fromLastOccurrenceOf ("/", false, false);
    }
};
} // namespace

// Walks one link from pending through claimed to confirmed, then uses the custom token it yields.
TEST_F (IdentityTest, TheQrLinkIsClaimedConfirmedAndTradedForTokens)
{
    const auto link = startLink();
    EXPECT_TRUE (link["url"].toString().startsWith (cloud->baseUrl()));
    EXPECT_GT ((juce::int64) link["expiresAt"], juce::Time::currentTimeMillis());
    EXPECT_EQ (linkCall ("pluginLinkStatus", link).result()["status"].toString(), "pending");
    // Confirming too early is refused but does no harm: the claim below still succeeds on the same
    // link.
    EXPECT_EQ (linkCall ("pluginLinkConfirm", link).status, 400);

    ASSERT_TRUE (cloud->claimLink (codeOf (link), "u1"));
    const auto status = linkCall ("pluginLinkStatus", link).result();
    EXPECT_EQ (status["status"].toString(), "claimed");
    EXPECT_EQ (status["userName"].toString(), "Ada Lovelace");
    EXPECT_EQ (status["profilePicture"].toString(), "https://img.example/ada.png");

    const auto customToken = linkCall ("pluginLinkConfirm", link).result()["customToken"].toString();
    ASSERT_TRUE (customToken.isNotEmpty());
    EXPECT_EQ (linkCall ("pluginLinkStatus", link).result()["status"].toString(), "confirmed");
    // A link hands out its custom token once; a second confirm fails although the status stays
    // "confirmed".
    EXPECT_EQ (linkCall ("pluginLinkConfirm", link).status, 400);

    // The exchange answers both on the bare path and with the Google host name as first path
    // segment. One custom token serves both rounds, so trading it does not use it up.
    for (const auto* path : { "/v1/accounts:signInWithCustomToken", "/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken" })
    {
        SCOPED_TRACE (path);
        const auto reply = signIn (customToken, path);
        ASSERT_EQ (reply.status, 200) << reply.body;
        EXPECT_EQ (reply.json["localId"].toString(), "u1");
        EXPECT_EQ (reply.json["expiresIn"].toString(), "3600");
        // Replaces the fixture's token so that the next call proves the one just received works.
        tokens.idToken = reply.json["idToken"].toString();
        EXPECT_EQ (call ("pluginAccount", "{}").status, 200);
    }
}

// Takes links down the paths that yield no token, then shows a link that is claimed without any
// claim call.
TEST_F (IdentityTest, LinksCanBeCancelledExpireAndAreGuardedByTheirSecret)
{
    const auto cancelled = startLink();
    EXPECT_EQ (linkCall ("pluginLinkCancel", cancelled).status, 200);
    EXPECT_EQ (linkCall ("pluginLinkStatus", cancelled).result()["status"].toString(), "cancelled");
    EXPECT_FALSE (cloud->claimLink (cancelled["linkId"].toString(), "u1"));

    // Starts from a real link, so the first refusal is due to the secret alone: a known id with a
    // wrong secret gives 403, an unknown id 404.
    auto forged = startLink();
    forged.getDynamicObject()->setProperty ("pollSecret", "guess");
    EXPECT_EQ (linkCall ("pluginLinkStatus", forged).status, 403);
    forged.getDynamicObject()->setProperty ("linkId", "unknown");
    EXPECT_EQ (linkCall ("pluginLinkStatus", forged).status, 404);

    // Must precede startLink; with a lifetime of zero the link has expired by the time its status
    // is asked.
    cloud->setLinkLifetimeMs (0);
    const auto expired = startLink();
    EXPECT_EQ (linkCall ("pluginLinkStatus", expired).result()["status"].toString(), "expired");
    EXPECT_FALSE (cloud->claimLink (codeOf (expired), "u1"));

    // Back to ten minutes (600000 ms), because with a lifetime of zero the next link would expire
    // rather than show as claimed.
    cloud->setLinkLifetimeMs (600000);
    cloud->setAutoClaim ("u1");
    EXPECT_EQ (linkCall ("pluginLinkStatus", startLink()).result()["status"].toString(), "claimed");
}

TEST_F (IdentityTest, TheAdminAddressClaimsTheNewestLinkOrTheOneNamedAndAnswersABrowserWithAPage)
{
    const auto older = startLink();
    const auto newest = startLink();
    // Passed explicitly, as the fixture's post sends JSON unless told otherwise.
    const std::string form = "application/x-www-form-urlencoded";

    // Without a code: the link started last.
    auto reply = post ("/admin/claim", "uid=u1", {}, form);
    EXPECT_EQ (reply.status, 200);
    EXPECT_TRUE ((bool) reply.json["claimed"]);
    EXPECT_EQ (linkCall ("pluginLinkStatus", newest).result()["status"].toString(), "claimed");
    EXPECT_EQ (linkCall ("pluginLinkStatus", older).result()["status"].toString(), "pending");
    // The older link is still pending, yet the request does not fall back to it: without a code,
    // just the newest link counts.
    EXPECT_EQ (post ("/admin/claim", "uid=u1", {}, form).status, 404) << "the newest is no longer pending";

    // The sign-in page's form, sent by a browser: a page that says what happened.
    const httplib::Headers browser { { "Accept", "text/html,application/xhtml+xml" } };
    // Naming the code reaches the older link, and an Accept header asking for HTML turns the reply
    // from JSON into a page.
    reply = post ("/admin/claim", ("code=" + codeOf (older) + "&uid=u1").toStdString(), browser, form);
    EXPECT_EQ (reply.status, 200);
    EXPECT_NE (reply.body.find ("Signed in as Ada Lovelace."), std::string::npos) << reply.body;
    EXPECT_EQ (linkCall ("pluginLinkStatus", older).result()["status"].toString(), "claimed");
    // Sending the form again fails, as the code was used up by the first claim, and the browser
    // still gets a readable page.
    reply = post ("/admin/claim", ("code=" + codeOf (older) + "&uid=u1").toStdString(), browser, form);
    EXPECT_EQ (reply.status, 404);
    EXPECT_NE (reply.body.find ("expired or was used already"), std::string::npos);

    // A uid is needed; the newest link claimed through the library does the same.
    EXPECT_EQ (post ("/admin/claim", "", {}, form).status, 404);
    const auto third = startLink();
    EXPECT_TRUE (cloud->claimNewestLink ("u1"));
    EXPECT_EQ (linkCall ("pluginLinkStatus", third).result()["status"].toString(), "claimed");
    EXPECT_FALSE (cloud->claimNewestLink ("u1"));
}

// Changes one part of a valid sign-in per row: the key, its place, the body's order, its types or
// the token.
TEST_F (IdentityTest, CustomTokenSignInChecksTheApiKeyAndTheBody)
{
    // Issued directly by the cloud, which skips the link steps that have their own test.
    const auto customToken = cloud->issueCustomToken ("u1");
    const auto key = cloud->webApiKey().toStdString();
    const auto body = ("{\"token\":\"" + customToken + "\",\"returnSecureToken\":true}").toStdString();
    struct Case
    {
        std::string path;
        httplib::Headers headers;
        std::string body;
        const char* expected;
    };
    // The first three rows send a valid body, so the key handling alone decides; a key in the
    // query is refused even when the header carries the right one. returnSecureToken must be the
    // boolean true: "true" in quotes and false fail with different messages.
    const Case cases[] {
        { "/v1/accounts:signInWithCustomToken", {}, body, "API key not valid" },
        { "/v1/accounts:signInWithCustomToken", { { "X-Goog-Api-Key", "AIzaWrong" } }, body, "API key not valid" },
        { "/v1/accounts:signInWithCustomToken?key=" + key, { { "X-Goog-Api-Key", key } }, body, "X-Goog-Api-Key header" },
        { "/v1/accounts:signInWithCustomToken", { { "X-Goog-Api-Key", key } },
          ("{\"returnSecureToken\":true,\"token\":\"" + customToken + "\"}").toStdString(), "wrong key order" },
        { "/v1/accounts:signInWithCustomToken", { { "X-Goog-Api-Key", key } },
          ("{\"token\":\"" + customToken + "\",\"returnSecureToken\":\"true\"}").toStdString(), "must be true or false" },
        { "/v1/accounts:signInWithCustomToken", { { "X-Goog-Api-Key", key } },
          ("{\"token\":\"" + customToken + "\",\"returnSecureToken\":false}").toStdString(), "must be true" },
        { "/v1/accounts:signInWithCustomToken", { { "X-Goog-Api-Key", key } },
          "{\"token\":\"forged\",\"returnSecureToken\":true}", "INVALID_CUSTOM_TOKEN" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        const auto reply = post (c.path, c.body, c.headers);
        EXPECT_EQ (reply.status, 400);
        EXPECT_TRUE (reply.message().contains (c.expected)) << reply.body;
        // The error body repeats the HTTP status as a number.
        EXPECT_EQ ((int) reply.json["error"]["code"], 400);
    }
    // The unchanged request passes after all the refusals, so none of them spent the custom token.
    EXPECT_EQ (post ("/v1/accounts:signInWithCustomToken", body, { { "X-Goog-Api-Key", key } }).status, 200);
}

// Checks that a refresh token survives only if properly escaped, and that the form's fields, order
// and escapes are all verified.
TEST_F (IdentityTest, RefreshTokensNeedEscapingAndTheFormIsStrict)
{
    // These characters have a meaning of their own in forms or addresses. A token holding all
    // three makes a caller that forgets to escape fail here.
    for (const auto* character : { "/", "+", "=" })
        EXPECT_TRUE (tokens.refreshToken.contains (character)) << character;

    const auto reply = refresh (tokens.refreshToken);
    ASSERT_EQ (reply.status, 200) << reply.body;
    // Without rotation the reply returns the same refresh token.
    EXPECT_EQ (reply.json["refresh_token"].toString(), tokens.refreshToken);
    EXPECT_EQ (reply.json["expires_in"].toString(), "3600");
    EXPECT_EQ (reply.json["user_id"].toString(), "u1");
    EXPECT_TRUE (cloud->isIdTokenValid (reply.json["id_token"].toString()));
    // The log keeps the body as it was sent, before decoding, so the escaped plus sign is still
    // visible as %2B.
    const auto logged = cloud->requestsTo (FakeCloud::tokenTarget);
    ASSERT_EQ (logged.size(), 1u);
    EXPECT_TRUE (logged[0].body.contains ("%2B"));
    EXPECT_EQ (logged[0].header ("X-Goog-Api-Key"), cloud->webApiKey());

    struct Case
    {
        juce::String body;
        const char* expected;
    };
    // The first row sends the token unescaped, and the message hints at the missing %2B. "bad%2"
    // is malformed because a percent sign needs two hex digits after it, whereas "%2F" is a
    // complete escape and that row fails just for being unknown.
    const Case cases[] {
        { "grant_type=refresh_token&refresh_token=" + tokens.refreshToken, "%2B" },
        { "refresh_token=" + juce::URL::addEscapeChars (tokens.refreshToken, true) + "&grant_type=refresh_token", "grant_type must come before" },
        { "grant_type=password&refresh_token=x", "INVALID_GRANT_TYPE" },
        { "grant_type=refresh_token&refresh_token=", "MISSING_REFRESH_TOKEN" },
        { "grant_type=refresh_token&refresh_token=AMf-unknown%2F", "INVALID_REFRESH_TOKEN" },
        { "grant_type=refresh_token&refresh_token=bad%2", "malformed" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        const auto refused = refreshBody (c.body);
        EXPECT_EQ (refused.status, 400);
        EXPECT_TRUE (refused.message().contains (c.expected)) << refused.body;
    }
    EXPECT_EQ (post ("/v1/token", "grant_type=refresh_token&refresh_token=x", {}, "application/x-www-form-urlencoded").status, 400);
    EXPECT_EQ (post ("/securetoken.googleapis.com/v1/token",
                     ("grant_type=refresh_token&refresh_token=" + juce::URL::addEscapeChars (tokens.refreshToken, true)).toStdString(),
                     apiKey(), "application/x-www-form-urlencoded").status, 200);
}

// Covers rotation in both modes: older tokens stay valid, or a token is retired once it has been
// used.
TEST_F (IdentityTest, RotationHandsOutNewRefreshTokens)
{
    cloud->setRefreshRotation (true);
    // The fixture's tokens are left unchanged, so tokens.refreshToken still means the one from
    // before the rotation.
    const auto rotated = refresh (tokens.refreshToken).json["refresh_token"].toString();
    EXPECT_NE (rotated, tokens.refreshToken);
    EXPECT_TRUE (rotated.contains ("/") && rotated.contains ("+") && rotated.contains ("="));
    EXPECT_EQ (cloud->latestRefreshToken ("u1"), rotated);
    EXPECT_EQ (refresh (tokens.refreshToken).status, 200);   // the older one still works

    // With the second argument true, using a token ends it: rotated works once and gives newest,
    // its second use is refused, and newest is accepted.
    cloud->setRefreshRotation (true, true);
    const auto newest = refresh (rotated).json["refresh_token"].toString();
    EXPECT_EQ (refresh (rotated).message(), "INVALID_REFRESH_TOKEN");
    EXPECT_EQ (refresh (newest).status, 200);
}

// The given reason comes back unchanged as the error message, even with spaces and a colon in it,
// and the status stays INVALID_ARGUMENT whatever the text.
TEST_F (IdentityTest, RevocationAnswersEveryRefreshWithItsReasonUntilRestored)
{
    for (const auto* reason : { "TOKEN_EXPIRED", "USER_DISABLED", "USER_NOT_FOUND", "INVALID_REFRESH_TOKEN : the token was revoked",
                                "TEMPORARY_OUTAGE" })
    {
        SCOPED_TRACE (reason);
        cloud->revokeRefreshTokens ("u1", reason);
        const auto refused = refresh (tokens.refreshToken);
        EXPECT_EQ (refused.status, 400);
        EXPECT_EQ (refused.message(), reason);
        EXPECT_EQ (refused.json["error"]["status"].toString(), "INVALID_ARGUMENT");
        // Restoring makes the same refresh token work again, so the next round begins with a good
        // token and its refusal comes from its own reason.
        cloud->restoreRefreshTokens ("u1");
        EXPECT_EQ (refresh (tokens.refreshToken).status, 200);
    }
}
