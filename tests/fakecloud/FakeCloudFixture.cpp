/*
 * Gives each test a running FakeCloud with a small set of users, projects, tracks and comments,
 * and helpers that talk to it over loopback HTTP. call adds the data envelope and the bearer
 * token, then goes through callWith to post. presign uses call to get an upload URL with its
 * required headers, and put sends the bytes with them. When no HTTP response arrives, post and put
 * return the Reply as it was constructed, so a test should look at answered before the other
 * fields.
 */
#include "FakeCloudFixture.h"

void FakeCloudTest::SetUp()
{
    IsolatedTest::SetUp();
    cloud = std::make_unique<FakeCloud> (options());
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its server.
    ASSERT_TRUE (cloud->isRunning());

    cloud->addUser ({ "u1", "Ada Lovelace", "https://img.example/ada.png", "pro", 1000, 5000000000, false });
    cloud->addArtist ({ "a1", "The Analytical", "https://img.example/a1.png", juce::StringArray ("u1") });
    cloud->addProject ({ "a1", "p1", "Engines", "https://img.example/p1.png", { { "u1", "Owner" } } });
    cloud->addProject ({ "a1", "p2", "Review", {}, { { "u1", "Creative" } } });
    cloud->addTrack ("p1", "t1", "Engine Song", 1);
    cloud->addTrack ("p2", "t2", "Review Song", 1);
    // Built innermost first, since a comment takes its replies in its initialiser: "0:42 lovely"
    // holds "Agreed", which holds "Yes!".
    FakeCloud::Comment deeper { "Yes!", "Ada Lovelace", {}, false, 3, {} };
    FakeCloud::Comment reply { "Agreed", "Charles", {}, false, 2, { deeper } };
    cloud->addComment ("t1", { "0:42 lovely", "Charles", "https://img.example/c.png", false, 1, { reply } });
    // call sends the idToken kept here, so requests made with a token act as u1.
    tokens = cloud->signInDirectly ("u1");
}

void FakeCloudTest::TearDown()
{
    cloud.reset();
    IsolatedTest::TearDown();
}

FakeCloudTest::Reply FakeCloudTest::post (const std::string& path, const std::string& body,
                                          const httplib::Headers& headers, const std::string& contentType)
{
    httplib::Client client ("127.0.0.1", cloud->port());
    client.set_connection_timeout (10, 0);
    client.set_read_timeout (30, 0);
    Reply reply;
    auto res = client.Post (path.c_str(), headers, body, contentType.c_str());
    if (! res)
        return reply;
    reply.answered = true;
    reply.status = res->status;
    reply.body = res->body;
    reply.headers = res->headers;
    // The length is passed along, so parsing doesn't depend on a terminating zero; a body that
    // isn't JSON leaves a void var.
    reply.json = juce::JSON::parse (juce::String::fromUTF8 (res->body.data(), (int) res->body.size()));
    return reply;
}

// dataJson is pasted in as it stands, so it must already be valid JSON. Without withToken the
// Authorization header is left out altogether.
FakeCloudTest::Reply FakeCloudTest::call (const juce::String& name, const juce::String& dataJson, bool withToken)
{
    httplib::Headers headers;
    if (withToken)
        headers.emplace ("Authorization", ("Bearer " + tokens.idToken).toStdString());
    return callWith (name, ("{\"data\":" + dataJson + "}").toStdString(), headers);
}

FakeCloudTest::Reply FakeCloudTest::callWith (const juce::String& name, const std::string& body, const httplib::Headers& headers)
{
    return post (("/functions/" + name).toStdString(), body, headers);
}

FakeCloudTest::Upload FakeCloudTest::presign (const juce::String& path, const juce::String& contentType, juce::int64 size,
                                              const juce::String& projectId, const juce::String& trackId, bool reissue)
{
    Upload upload;
    upload.path = path;
    upload.contentType = contentType.toStdString();
    upload.reply = call ("pluginPresignUpload",
                         "{\"path\":\"" + path + "\",\"contentType\":\"" + contentType + "\",\"fileSize\":" + juce::String (size)
                             + ",\"artistID\":\"a1\",\"projectID\":\"" + projectId + "\",\"trackID\":\"" + trackId
                             + "\",\"reissue\":" + (reissue ? "true" : "false") + "}");
    upload.url = upload.reply.result().getProperty ("uploadURL", {}).toString();
    // A reply without a requiredHeaders object, such as a refusal, leaves the headers empty
    // instead of failing here; the caller finds the reason in upload.reply.
    if (auto* required = upload.reply.result().getProperty ("requiredHeaders", {}).getDynamicObject())
        for (const auto& header : required->getProperties())
            upload.headers.emplace_back (header.name.toString().toStdString(), header.value.toString().toStdString());
    return upload;
}

FakeCloudTest::Reply FakeCloudTest::put (const Upload& upload, const std::string& body,
                                         const std::function<void (httplib::Headers&)>& mutate)
{
    httplib::Headers headers (upload.headers.begin(), upload.headers.end());
    // mutate works on a copy, and before Content-Type is taken out below, so a test can alter or
    // remove any signed header and still reuse the same Upload.
    if (mutate)
        mutate (headers);
    std::string contentType;
    const auto found = headers.find ("Content-Type");
    if (found != headers.end())
    {
        contentType = found->second;
        // The client takes the content type as an argument of its own and adds the header from it;
        // left in the map as well, it would be sent twice.
        headers.erase (found);
    }
    httplib::Client client ("127.0.0.1", cloud->port());
    client.set_read_timeout (30, 0);
    Reply reply;
    auto res = client.Put (pathOf (upload.url).c_str(), headers, body, contentType.c_str());
    if (! res)
        return reply;
    // Unlike post, this doesn't parse the body, so json isn't filled in.
    reply.answered = true;
    reply.status = res->status;
    reply.body = res->body;
    reply.headers = res->headers;
    return reply;
}

// Returns the bare data object, without the envelope that call adds. The arguments are not
// escaped, so a quote or backslash in a title would break the JSON.
juce::String FakeCloudTest::finalizeJson (const juce::String& kind, const juce::String& trackId, const juce::String& audioKey,
                                          const juce::String& projectId, const juce::String& title)
{
    return "{\"kind\":\"" + kind + "\",\"artistID\":\"a1\",\"projectID\":\"" + projectId + "\",\"trackID\":\"" + trackId
           + "\",\"trackTitle\":\"" + title + "\",\"orderIndex\":1,\"audioObjectKey\":\"" + audioKey
           + "\",\"notes\":\"take two\",\"auto\":false}";
}

juce::String FakeCloudTest::newKey (const juce::String& prefix, const juce::String& extension)
{
    // A fresh UUID for each call keeps the keys of separate uploads apart.
    return prefix + "/" + juce::Uuid().toDashedString().toUpperCase() + "." + extension;
}

std::string FakeCloudTest::pathOf (const juce::String& url)
{
    // Drops scheme and host but keeps the slash and the query, so a URL ending in host/a/b?x=1
    // gives /a/b?x=1. Without "://" the result is empty.
    return url.fromFirstOccurrenceOf ("://", false, false).fromFirstOccurrenceOf ("/", true, false).toStdString();
}
