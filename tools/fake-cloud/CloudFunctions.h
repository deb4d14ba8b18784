#pragma once

#include "tools/fake-cloud/CloudStore.h"
#include "tools/fake-cloud/IdentityService.h"
#include "tools/fake-cloud/ObjectStorage.h"
#include "tools/fake-cloud/SignInLinks.h"

// What each of the fifteen cloud functions does once its request passed the wire checks: reads and
// changes the store, storage and sign-in links, and gives the "result" or a refusal. Not locked: the
// stand-in's state lock guards it.
class CloudFunctions
{
public:
    struct Reply
    {
        int status = 200;
        juce::var result;        // the reply's "result" on success
        juce::String message;    // the refusal's "error"."message"

        static Reply ok (const juce::var& result);
        static Reply refuse (int status, const juce::String& message);
    };

    CloudFunctions (CloudStore& store, ObjectStorage& storage, IdentityService& identity, SignInLinks& links,
                    RandomIds& random);

    void setBaseUrl (const juce::String& url);

    // `uid` is the caller's (from its bearer token), empty for the functions without a token.
    Reply call (const juce::String& name, const juce::String& uid, const juce::var& data);

    static bool isObjectKey (const juce::String& path, const juce::String& contentType, juce::String& problem);
    static juce::var commentJson (const FakeCloudData::Comment& comment, int depth = 0);

private:
    Reply linkStart();
    Reply linkStatus (const juce::var& data);
    Reply linkConfirm (const juce::var& data);
    Reply linkCancel (const juce::var& data);
    Reply updateInfo();
    Reply account (const juce::String& uid);
    Reply listProjects (const juce::String& uid);
    Reply listTracks (const juce::String& uid, const juce::var& data);
    Reply createProject (const juce::String& uid, const juce::var& data);
    Reply listComments (const juce::String& uid, const juce::var& data);
    Reply presignUpload (const juce::String& uid, const juce::var& data);
    Reply finalizeUpload (const juce::String& uid, const juce::var& data);
    Reply attachStems (const juce::String& uid, const juce::var& data);
    Reply discardUpload (const juce::String& uid, const juce::var& data);
    Reply reportBlocked (const juce::String& uid, const juce::var& data);

    // The project the caller may use, or a refusal (unknown project, artist mismatch, no role).
    Reply projectAccess (const juce::String& uid, const juce::String& artistId, const juce::String& projectId,
                         FakeCloudData::Project*& project);
    Reply trackIn (const FakeCloudData::Project& project, const juce::String& trackId, FakeCloudData::Track*& track);
    Reply findLink (const juce::var& data, FakeCloudData::SignInLink*& link);

    CloudStore& store;
    ObjectStorage& storage;
    IdentityService& identity;
    SignInLinks& links;
    RandomIds& random;
    juce::String baseUrl;
};
