#pragma once

#include "tools/fake-cloud/CloudRecords.h"
#include "tools/fake-cloud/RandomIds.h"
#include "tools/fake-cloud/UploadSink.h"

#include <deque>
#include <optional>

// Object storage behind presigned addresses: presigns (with a generation per object key, so that a
// reissue makes the older address stale), the checks a PUT must pass, and the stored objects.
// Not locked: the stand-in's state lock guards it; only UploadSink runs outside the lock.
class ObjectStorage
{
public:
    ObjectStorage (RandomIds& random, const juce::File& folder, juce::int64 keepInMemoryUpTo);

    void setPrefix (const juce::String& storagePrefix);

    const FakeCloudData::Presign& presign (const juce::String& uid, const juce::String& path,
                                           const juce::String& contentType, juce::int64 fileSize, bool reissue);

    struct Verdict
    {
        int status = 200;
        juce::String message;   // empty when the PUT may go on
        juce::int64 fileSize = 0;
    };

    // Whether a PUT to `path` with upload id `uploadId` and these headers may store its body.
    Verdict check (const juce::String& uploadId, const juce::String& path, const FakeCloudData::HeaderList& headers) const;

    std::unique_ptr<UploadSink> openSink (juce::int64 expectedSize);

    // Stores the received body as the object when the address is still valid; consumes the sink.
    Verdict commit (const juce::String& uploadId, UploadSink& sink, const FakeCloudData::HeaderList& headers);

    void discard (const juce::String& path, bool deleteObject);

    std::vector<FakeCloudData::Presign> presigns() const;
    std::vector<FakeCloudData::StoredObject> objects() const;
    const FakeCloudData::StoredObject* find (const juce::String& key) const;
    juce::int64 bytesOf (const juce::String& uid) const;
    bool copyTo (const juce::String& key, const juce::File& destination) const;

    // Whether the path was presigned before (a repeated presign must say "reissue").
    bool wasPresigned (const juce::String& path) const;

    static constexpr const char* signatureHeader = "x-velmora-upload-signature";
    static constexpr const char* ownerHeader = "x-velmora-meta-owner";
    static constexpr const char* optionsHeader = "x-velmora-upload-options";

private:
    struct Entry
    {
        FakeCloudData::Presign presign;
        juce::String uploadId;
        juce::String signature;
        juce::String invalidReason;
    };

    const Entry* findEntry (const juce::String& uploadId) const;
    Entry* findEntry (const juce::String& uploadId);
    void invalidate (const juce::String& path, const juce::String& reason);
    juce::File fileFor (const juce::String& key) const;
    int nextGeneration (const juce::String& path) const;

    RandomIds& random;
    juce::File folder;
    juce::int64 keepInMemoryUpTo;
    juce::String prefix;
    std::deque<Entry> entries;
    std::deque<FakeCloudData::StoredObject> stored;
};
