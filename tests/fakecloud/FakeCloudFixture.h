#pragma once

#include "support/Isolation.h"
#include "tools/fake-cloud/FakeCloud.h"

#include <httplib.h>

#include <memory>

// A running stand-in with a small seeded world, and plain HTTP helpers (cpp-httplib's client) that
// speak to it the way any client would.
//   u1: Owner of p1 (artist a1, track t1 with one version and comments), Creative in p2 (track t2).
class FakeCloudTest : public IsolatedTest
{
protected:
    struct Reply
    {
        bool answered = false;           // false: the connection ended without a reply
        int status = 0;
        std::string body;
        juce::var json;                  // void when the body is not JSON
        httplib::Headers headers;

        juce::var result() const { return json.getProperty ("result", {}); }
        juce::String message() const { return json.getProperty ("error", {}).getProperty ("message", {}).toString(); }
    };

    struct Upload
    {
        juce::String path;
        juce::String url;                // path and query on the stand-in
        std::vector<std::pair<std::string, std::string>> headers;   // the required headers, in reply order
        std::string contentType;
        Reply reply;
    };

    void SetUp() override;
    void TearDown() override;
    virtual FakeCloud::Options options() { return {}; }

    Reply post (const std::string& path, const std::string& body, const httplib::Headers& headers,
                const std::string& contentType = "application/json");
    // Calls a function with {"data": <dataJson>}; with the user's id token unless withToken is false.
    Reply call (const juce::String& name, const juce::String& dataJson, bool withToken = true);
    Reply callWith (const juce::String& name, const std::string& body, const httplib::Headers& headers);

    Upload presign (const juce::String& path, const juce::String& contentType, juce::int64 size,
                    const juce::String& projectId = "p1", const juce::String& trackId = "t1", bool reissue = false);
    // PUTs `body` with the required headers (`mutate` may change them first).
    Reply put (const Upload& upload, const std::string& body,
               const std::function<void (httplib::Headers&)>& mutate = nullptr);
    juce::String finalizeJson (const juce::String& kind, const juce::String& trackId, const juce::String& audioKey,
                               const juce::String& projectId = "p1", const juce::String& title = "Engine Song");

    static juce::String newKey (const juce::String& prefix, const juce::String& extension);
    static std::string pathOf (const juce::String& url);   // path and query of an address

    std::unique_ptr<FakeCloud> cloud;
    FakeCloud::Tokens tokens;
};
