#pragma once

#include "tools/fake-cloud/CloudRecords.h"

#include <memory>
#include <optional>

// The local stand-in of the Velmora cloud service: the fifteen cloud functions, the identity
// exchanges and presigned storage, served over real HTTP on 127.0.0.1 only, strict about the wire
// (request keys, their order and types, bearer tokens, the API key header, PUT headers and size),
// with failure injection and inspection for tests.
//
//   FakeCloud cloud;                                  // 127.0.0.1, a free port, ready when built
//   cloud.addUser ({ "u1", "Ada" });
//   cloud.addArtist ({ "a1", "The Artist", "", { "u1" } });
//   cloud.addProject ({ "a1", "p1", "First", "", { { "u1", "Owner" } } });
//   cloud.addTrack ("p1", "t1", "Song", 2);           // a track with versions 1 and 2
//   auto tokens = cloud.signInDirectly ("u1");        // or: pluginLinkStart, claimLink, pluginLinkConfirm,
//                                                     //     then the custom-token exchange
//   cloud.inject ("pluginAccount", FakeCloud::Fault::reply (503, "busy"));
//   // POST cloud.functionsBaseUrl() + "pluginAccount" with {"data": {}} and "Authorization: Bearer " + idToken
//   EXPECT_EQ (cloud.requestsTo ("pluginAccount").size(), 1u);
//
// Every member is thread-safe. The destructor stops the server; requests still running are cut short.
class FakeCloud
{
public:
    using User = FakeCloudData::User;
    using Artist = FakeCloudData::Artist;
    using Project = FakeCloudData::Project;
    using Track = FakeCloudData::Track;
    using Version = FakeCloudData::Version;
    using Comment = FakeCloudData::Comment;
    using UpdateInfo = FakeCloudData::UpdateInfo;
    using Presign = FakeCloudData::Presign;
    using StoredObject = FakeCloudData::StoredObject;
    using RequestRecord = FakeCloudData::RequestRecord;
    using BlockedReport = FakeCloudData::BlockedReport;
    using Tokens = FakeCloudData::Tokens;
    using SignInLink = FakeCloudData::SignInLink;

    // Injection targets besides the function names ("pluginAccount", ...).
    static constexpr const char* signInTarget = "signInWithCustomToken";  // POST .../v1/accounts:signInWithCustomToken
    static constexpr const char* tokenTarget = "token";                   // POST .../v1/token (refresh)
    static constexpr const char* storageTarget = "storage";               // PUT to a presigned address
    static constexpr int always = -1;                                     // inject for every later call

    struct Options
    {
        int port = 0;                       // 0: any free port
        juce::String webApiKey;             // empty: the build setting VELMORA_WEB_API_KEY
        juce::File storageFolder;           // when set, every stored object is written there as a file
        juce::int64 keepInMemoryUpTo = 64 * 1024 * 1024;  // without a folder: bigger objects keep only size and CRC
    };

    // One injected failure. `delayMs` is waited first, whatever the kind.
    struct Fault
    {
        enum class Kind
        {
            reply,           // answer `status` with `body` instead of doing the work
            drop,            // close the connection without any reply (the client sees status 0)
            delay,           // wait `delayMs`, then serve normally
            commitThenDrop,  // do the work (and keep its effects), then close without a reply
            throttle,        // storage PUT: read the body at `bytesPerSecond`, then serve normally
            trickle          // serve normally, but send the reply's body one byte every `trickleMs`
        };
        enum class Body
        {
            json,            // {"error": {"message": text, "status": ...}}; identity: {"error": {"code", "message", ...}}
            empty,           // no body
            text,            // `text` as a non-JSON body (text/html)
            raw              // `text` as the whole body, sent as application/json (a reply of the tests' making)
        };

        Kind kind = Kind::reply;
        int status = 500;
        Body body = Body::json;
        juce::String text;
        int delayMs = 0;
        juce::int64 bytesPerSecond = 0;
        int trickleMs = 0;

        static Fault reply (int status, const juce::String& message = {});
        static Fault emptyReply (int status);
        static Fault textReply (int status, const juce::String& body = "<html><body>Bad Gateway</body></html>");
        // Answers with this exact body (for example {"result": {...}} holding odd values).
        static Fault rawReply (int status, const juce::String& jsonBody);
        static Fault drop();
        static Fault delay (int milliseconds);
        static Fault commitThenDrop();
        static Fault throttle (juce::int64 bytesPerSecond);
        // A call, sign-in or token exchange that does its work and starts its answer (status and
        // headers) at once, then lets each byte of the body follow `milliseconds` after the last.
        static Fault trickle (int milliseconds);
        Fault after (int milliseconds) const;   // the same fault, `delayMs` set
    };

    FakeCloud();                            // default Options
    explicit FakeCloud (Options options);
    ~FakeCloud();

    FakeCloud (const FakeCloud&) = delete;
    FakeCloud& operator= (const FakeCloud&) = delete;

    //==================================================================================================
    // Addresses
    bool isRunning() const;
    int port() const;
    juce::String baseUrl() const;            // "http://127.0.0.1:<port>"
    juce::String functionsBaseUrl() const;   // "http://127.0.0.1:<port>/functions/"; a function is base + name
    juce::String identityHost() const;       // "127.0.0.1:<port>"
    juce::String signInUrl() const;          // "http://127.0.0.1:<port>/v1/accounts:signInWithCustomToken"
    juce::String tokenUrl() const;           // "http://127.0.0.1:<port>/v1/token"
    juce::String storagePrefix() const;      // "http://127.0.0.1:<port>/storage/": every "uploadURL" starts so
    juce::String webApiKey() const;          // the X-Goog-Api-Key value the identity exchanges require
    // The identity paths are also served under any one leading folder, e.g.
    // "/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken", "/securetoken.googleapis.com/v1/token".

    //==================================================================================================
    // Seeding
    void addUser (const User& user);                          // replaces a user of the same uid
    void addArtist (const Artist& artist);
    void addProject (const Project& project);
    void setRole (const juce::String& projectId, const juce::String& uid, const juce::String& role);
    void addTrack (const juce::String& projectId, const Track& track);
    // A track with versions 1..versionCount (placeholder audio keys, marked `seeded`); orderIndex =
    // tracks already there.
    void addTrack (const juce::String& projectId, const juce::String& trackId, const juce::String& title,
                   int versionCount = 0);
    void addComment (const juce::String& trackId, const Comment& comment);   // comments on the track's latest version
    void setUpdateInfo (const UpdateInfo& info);
    void setWebApiKey (const juce::String& key);

    //==================================================================================================
    // Identity
    juce::String issueCustomToken (const juce::String& uid);  // what "pluginLinkConfirm" returns
    Tokens signInDirectly (const juce::String& uid);          // as the custom-token exchange would answer
    // Claims a pending sign-in link (by "linkId" or by the code in its "url") for the user; false when
    // there is no such pending link. The user is created with the uid as name when unknown.
    bool claimLink (const juce::String& linkIdOrCode, const juce::String& uid);
    // Claims the sign-in link started last, when it is still pending (what a newcomer's one command does).
    bool claimNewestLink (const juce::String& uid);
    void setAutoClaim (const juce::String& uid);              // every new link is claimed at once; empty: off
    void setLinkLifetimeMs (juce::int64 milliseconds);        // "expiresAt" = now + this (default 600,000)
    std::vector<SignInLink> links() const;
    void setIdTokenLifetimeSeconds (int seconds);             // "expiresIn" of later tokens (default 3600)
    void expireIdTokens();                                    // every id token issued so far is expired now
    bool isIdTokenValid (const juce::String& idToken) const;
    // Rotation on: each refresh hands out a new refresh token; invalidateOld also makes the old one
    // fail with "INVALID_REFRESH_TOKEN". Off (the default): the refresh token stays the same.
    void setRefreshRotation (bool rotate, bool invalidateOld = false);
    // Every later refresh with one of the user's refresh tokens (present or future until restored) fails
    // with status 400 and this message, e.g. "TOKEN_EXPIRED", "USER_DISABLED", "USER_NOT_FOUND",
    // "INVALID_REFRESH_TOKEN", "INVALID_REFRESH_TOKEN : more text".
    void revokeRefreshTokens (const juce::String& uid, const juce::String& reason);
    void restoreRefreshTokens (const juce::String& uid);
    juce::String latestRefreshToken (const juce::String& uid) const;

    //==================================================================================================
    // Failure injection: the next `times` calls of `target` (a function name, signInTarget, tokenTarget
    // or storageTarget) meet the fault; several injections for one target are used up in order.
    void inject (const juce::String& target, const Fault& fault, int times = 1);
    void clearFaults();
    int pendingFaults (const juce::String& target) const;

    //==================================================================================================
    // Inspection
    std::vector<RequestRecord> requests() const;
    std::vector<RequestRecord> requestsTo (const juce::String& target) const;
    void clearRequests();

    std::optional<User> user (const juce::String& uid) const;    // bytesUsed includes stored uploads
    std::optional<Project> project (const juce::String& projectId) const;
    std::vector<Project> projects() const;
    std::vector<Artist> artists() const;
    std::vector<Track> tracks (const juce::String& projectId) const;   // in orderIndex order
    std::optional<Track> track (const juce::String& trackId) const;
    std::vector<Version> versions (const juce::String& trackId) const;
    std::vector<BlockedReport> reports() const;
    juce::StringArray discards() const;                          // "path" of every "pluginDiscardUpload"

    std::vector<Presign> presigns() const;                       // every presign, oldest first
    std::vector<StoredObject> objects() const;
    std::optional<StoredObject> object (const juce::String& key) const;
    // Writes the object's bytes to `destination`; false when unknown or only its size and CRC were kept.
    bool copyObjectTo (const juce::String& key, const juce::File& destination) const;

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};
