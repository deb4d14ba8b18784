#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <utility>
#include <vector>

// The plain records the local stand-in of the cloud service keeps: what tests seed and what they
// inspect afterwards. Texts are juce::String, sizes and times 64-bit, times wall-clock ms since 1970.
namespace FakeCloudData
{
using HeaderList = std::vector<std::pair<juce::String, juce::String>>;

struct User
{
    User (juce::String uidToUse = {}, juce::String name = {}, juce::String pictureUrl = {}, juce::String plan = "free",
          juce::int64 used = 0, juce::int64 limit = 5000000000, bool noLimit = false)
        : uid (uidToUse), userName (name), profilePictureUrl (pictureUrl), tier (plan), bytesUsed (used),
          storageLimit (limit), unlimited (noLimit)
    {
    }

    juce::String uid;
    juce::String userName;
    juce::String profilePictureUrl;        // "profilePicture" of a claimed sign-in link
    juce::String tier = "free";
    juce::int64 bytesUsed = 0;             // before any upload; stored uploads add to it
    juce::int64 storageLimit = 5000000000;
    bool unlimited = false;
};

struct Artist
{
    juce::String artistId;
    juce::String artistName;
    juce::String picture;
    juce::StringArray owners;              // uids that may create projects for this artist
};

struct Project
{
    juce::String artistId;
    juce::String projectId;
    juce::String projectName;
    juce::String cover;
    std::map<juce::String, juce::String> roles;   // uid -> "Owner", "Member", "Creative", ...
};

struct Version
{
    int number = 0;
    juce::String audioObjectKey;
    juce::String stemsObjectKey;           // empty until stems are attached
    juce::String notes;
    bool automatic = false;                // "auto" of the finalize request
    bool pending = false;                  // waits for approval (uploader's role was "Creative")
    juce::String uploaderUid;
    juce::int64 createdMs = 0;
    bool seeded = false;                   // made by addTrack's version count: its audio key names nothing stored
};

struct Track
{
    juce::String trackId;
    juce::String title;
    int orderIndex = 0;
    std::vector<Version> versions;
};

struct Comment
{
    juce::String text;
    juce::String userName;
    juce::String profilePicture;
    bool deletedUser = false;
    juce::int64 dateCreated = 0;
    std::vector<Comment> replies;
};

// The reply of "pluginUpdateInfo".
struct UpdateInfo
{
    juce::String latestVersion = "1.0.0";
    juce::String downloadURL = "https://velmora.example/download";
    juce::String notes;
    juce::String minSupportedVersion = "1.0.0";
};

// What a presign handed out; `valid` turns false once the address is used, reissued or discarded.
struct Presign
{
    juce::String path;
    juce::String contentType;
    juce::int64 fileSize = 0;
    bool reissue = false;                  // as the request said
    int generation = 0;                    // 1 for the first presign of a path, +1 for each later one
    juce::String uploadURL;
    HeaderList requiredHeaders;
    juce::String uid;
    bool valid = true;
};

// One object in storage, written by a successful presigned PUT.
struct StoredObject
{
    juce::String key;
    juce::String contentType;
    juce::int64 size = 0;
    juce::String crc32;                    // lower-case hex, 8 digits (zlib's CRC-32 of the bytes)
    int generation = 0;
    HeaderList headers;                    // every header of the PUT as received
    juce::String uid;                      // who presigned it
    juce::File file;                       // the bytes on disk when the stand-in has a storage folder
    juce::MemoryBlock bytes;               // else the bytes when they fit the in-memory limit
    bool bytesKept = false;                // file or bytes hold the whole object
    juce::int64 storedAtMs = 0;
};

// One request as the stand-in received it.
struct RequestRecord
{
    juce::String target;                   // function name, "signInWithCustomToken", "token", "storage", "admin"
    juce::String method;
    juce::String path;                     // with the query, as sent
    HeaderList headers;                    // names as sent, sorted by name (HTTP names are case-insensitive)
    juce::String body;                     // the raw body (storage PUT: empty, see bodySize)
    juce::int64 bodySize = 0;
    juce::int64 timeMs = 0;
    int status = 0;                        // what the stand-in answered; 0 when it dropped the connection

    // The value of a header, letter case of the name ignored; empty when absent.
    juce::String header (const juce::String& name) const;
    bool hasHeader (const juce::String& name) const;
};

// A "pluginReportBlocked" call.
struct BlockedReport
{
    juce::String uid;
    juce::String reason;
    juce::String artistID;
    juce::String projectID;
    juce::String trackID;
    juce::String trackTitle;
    juce::int64 neededBytes = 0;
};

// What a sign-in hands out (the identity exchange's "localId", "idToken", "refreshToken", "expiresIn").
struct Tokens
{
    juce::String uid;
    juce::String idToken;
    juce::String refreshToken;
    int expiresInSeconds = 0;
};

// One QR sign-in link ("pluginLinkStart").
struct SignInLink
{
    juce::String linkId;
    juce::String pollSecret;
    juce::String code;                     // the short code inside "url" and "webUrl"
    juce::String status = "pending";       // "pending", "claimed", "confirmed", "cancelled"
    juce::String claimedBy;                // uid
    juce::int64 expiresAt = 0;
};
} // namespace FakeCloudData
