#include "cloud/Library.h"
#include "cloud/SessionStore.h"
#include "cloud/UpdateCheck.h"
#include "cloud/VelmoraApi.h"
#include "engine/JsonReader.h"
#include "support/Mutator.h"

#include <gtest/gtest.h>

// Replies of the cloud service (and the session text read back from the keyring), mutated a few
// thousand times each, go through the strict JSON reader and on into the readers of their values.
// Nothing may crash, hang or read out of bounds; this suite also runs under Address- and
// UndefinedBehaviorSanitizer (build/asan).
namespace
{
const char* const seeds[] = {
    R"({"result": {"latestVersion": "1.2.0", "downloadURL": "https://velmora.example/d", "notes": "Fixes", "minSupportedVersion": "1.0.0"}})",
    R"({"result": {"project": {"projectName": "First", "artistName": "A", "projectId": "p1", "artistId": "a1", "cover": ""},
        "role": "Owner", "tracks": [{"title": "Song", "versionCount": 2, "trackId": "t1"}, {"title": "B", "versionCount": 0, "trackId": ""}]}})",
    R"({"result": {"versionNumber": 3, "comments": [{"text": "Nice \u00e9", "userName": "Bo", "profilePicture": "https://p/b.png",
        "deletedUser": false, "dateCreated": 1700000000000, "replies": [{"text": "ok", "replies": [{"text": "deeper"}]}]}]}})",
    R"({"result": {"uploadURL": "https://storage.example/o?sig=1", "requiredHeaders": {"Content-Type": "audio/wav", "x-sig": "a:b"}}})",
    R"({"result": {"versionNumber": 4, "pending": false}})",
    R"({"result": {"projects": [{"artistId": "a1", "artistName": "A", "projectId": "p1", "projectName": "First", "cover": "", "role": "Creative"}],
        "artists": [{"artistId": "a1", "artistName": "A", "picture": {"x": 1}}]}})",
    R"({"result": {"tier": "pro", "bytesUsed": 1e300, "storageLimit": -1e300, "unlimited": false}})",
    R"({"error": {"message": "TOKEN_EXPIRED", "status": "UNAUTHENTICATED", "code": 401}})",
    R"({"id_token": "eyJ.abc.def", "refresh_token": "AMf-vB/x+y==", "expires_in": "3600", "user_id": "u1"})",
    R"({"uid": "u1", "userName": "Ada", "profilePictureUrl": "https://p/a.png", "refreshToken": "AMf-vB/x+y=="})",
    R"({"result": ['"', ]]]]][[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[}})",
};

// Reads a parsed reply the way the plug-in's callers do.
void readAsTheCallersDo (const juce::var& json)
{
    auto result = json["result"];
    UpdateCheck::infoFromReply (result);
    Library::parseProjectWithTracks (result);
    Library::parseProjectWithTracks (result, "t1");
    Library::parseProjectList (result);

    if (auto* comments = result["comments"].getArray())
        for (auto& comment : *comments)
            Library::parseComment (comment);

    if (auto* headers = result["requiredHeaders"].getDynamicObject())
        for (auto& header : headers->getProperties())
            header.value.toString();

    json["error"]["message"].toString();
    JsonReader::toInt (result["versionNumber"]);
    JsonReader::toInt64 (result["bytesUsed"]);
    VelmoraApi::expiryFrom (0, json["expires_in"]);
}
} // namespace

TEST (ReplyFuzzTest, MutatedRepliesNeverCrashTheReaders)
{
    int parsed = 0, total = 0;

    for (size_t s = 0; s < std::size (seeds); ++s)
    {
        Mutator mutator (0x5eed0000 + s);
        std::string input = seeds[s];

        for (int i = 0; i < 3000; ++i)
        {
            // Half the time mutate the last mutant further, to wander away from the seed.
            input = mutator.mutate (i % 2 == 0 ? std::string (seeds[s]) : input);
            ++total;

            if (auto json = JsonReader::parse (input, 64))
            {
                ++parsed;
                readAsTheCallersDo (*json);
            }

            SessionStore::sessionFrom (juce::String::fromUTF8 (input.data(), (int) input.size()));
        }
    }

    // Some mutants stay JSON: the readers after the parser were reached too.
    EXPECT_GT (parsed, total / 50);
}
