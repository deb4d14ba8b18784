/*
 * Imitates presigned uploads: presign records an address with the headers it demands, check judges
 * a request's headers against it, openSink receives the body, and commit turns the finished body
 * into a stored object. An address works for one successful commit and loses its validity earlier
 * when its path is presigned again or discarded. Spent entries stay in the list, because
 * generation numbers are counted from them and refusals quote the reason they hold. Each stored
 * key has at most one object, since a new upload replaces the old one.
 */
#include "tools/fake-cloud/ObjectStorage.h"

namespace
{
const FakeCloudData::HeaderList::value_type* headerNamed (const FakeCloudData::HeaderList& headers,
                                                          const juce::String& name)
{
    // Header names are compared without regard to case, as HTTP requires, and the first match
    // wins; check uses countNamed to refuse repeats.
    for (const auto& header : headers)
        if (header.first.equalsIgnoreCase (name))
            return &header;
    return nullptr;
}

int countNamed (const FakeCloudData::HeaderList& headers, const juce::String& name)
{
    int count = 0;
    for (const auto& header : headers)
        if (header.first.equalsIgnoreCase (name))
            ++count;
    return count;
}

bool isRequired (const FakeCloudData::Presign& presign, const juce::String& name)
{
    return headerNamed (presign.requiredHeaders, name) != nullptr;
}

// Credentials of the cloud functions or of the identity service must never travel to storage.
bool isCredential (const juce::String& name)
{
    return name.equalsIgnoreCase ("Authorization") || name.equalsIgnoreCase ("Proxy-Authorization")
           || name.equalsIgnoreCase ("Cookie") || name.equalsIgnoreCase ("X-Goog-Api-Key");
}

juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}
} // namespace

ObjectStorage::ObjectStorage (RandomIds& randomIds, const juce::File& storageFolder, juce::int64 inMemoryLimit)
    : random (randomIds), folder (storageFolder), keepInMemoryUpTo (inMemoryLimit)
{
}

void ObjectStorage::setPrefix (const juce::String& storagePrefix)
{
    // Only later presigns use the new prefix, so it must be set before the first address is handed
    // out.
    prefix = storagePrefix;
}

const FakeCloudData::Presign& ObjectStorage::presign (const juce::String& uid, const juce::String& path,
                                                      const juce::String& contentType, juce::int64 fileSize,
                                                      bool reissue)
{
    // The number must be taken and the older addresses invalidated before the new entry is added,
    // otherwise the new address would be struck out as well.
    const auto generation = nextGeneration (path);
    invalidate (path, "stale generation: the address was replaced by a newer presign (generation "
                          + juce::String (generation) + ")");

    Entry entry;
    entry.uploadId = random.alphanumeric (24);
    // The generation is part of the signature, so headers saved from an earlier presign do not
    // match a newer address: a value starting with "g1:" fails where one starting with "g2:" is
    // required.
    entry.signature = "g" + juce::String (generation) + ":" + random.hex (32);
    auto& p = entry.presign;
    p.path = path;
    p.contentType = contentType;
    p.fileSize = fileSize;
    p.reissue = reissue;
    p.generation = generation;
    p.uploadURL = prefix + path + "?upload=" + entry.uploadId;
    // Several headers whose values the client must copy exactly as given (spaces, quotes and all).
    p.requiredHeaders = { { "Content-Type", contentType },
                          { signatureHeader, entry.signature },
                          { ownerHeader, uid },
                          { optionsHeader, "class=STANDARD; note=\"take " + juce::String (generation) + "\"; v=1" } };
    p.uid = uid;
    entries.push_back (entry);
    return entries.back().presign;
}

ObjectStorage::Verdict ObjectStorage::check (const juce::String& uploadId, const juce::String& path,
                                             const FakeCloudData::HeaderList& headers) const
{
    // The address itself is judged first, then forbidden headers, then the required ones, and the
    // length last, so a request with several mistakes is answered for the earliest of these.
    const auto* entry = findEntry (uploadId);
    if (entry == nullptr)
        return { 403, "unknown upload address (no such signature)" };
    const auto& presign = entry->presign;
    if (presign.path != path)
        return { 403, "the upload address was signed for another object" };
    if (! presign.valid)
        return { 403, "the upload address is no longer valid: " + entry->invalidReason };

    for (const auto& header : headers)
    {
        // Tested before the general "x-" rule, so that an API key header gets the message about
        // credentials.
        if (isCredential (header.first))
            return { 400, "unexpected header " + quoted (header.first) + ": credentials must not be sent to storage" };
        // Only extra headers starting with "x-" are refused. Ordinary ones that HTTP clients add
        // by themselves, such as User-Agent or Accept, pass unnoticed.
        if (header.first.startsWithIgnoreCase ("x-") && ! isRequired (presign, header.first))
            return { 400, "unexpected header " + quoted (header.first) + ": a presigned PUT carries only the headers its presign listed" };
    }
    for (const auto& required : presign.requiredHeaders)
    {
        const auto* got = headerNamed (headers, required.first);
        if (got == nullptr)
            return { 403, "missing required header " + quoted (required.first) };
        if (countNamed (headers, required.first) > 1)
            return { 400, "header " + quoted (required.first) + " sent more than once" };
        // Values are compared exactly, including case and spaces. A client that trims or requotes
        // a value is refused.
        if (got->second != required.second)
        {
            if (required.first == signatureHeader)
                return { 403, "header " + quoted (required.first) + " does not match the presigned value (wrong generation or signature)" };
            return { 403, "header " + quoted (required.first) + " is " + quoted (got->second) + ", the presign requires "
                              + quoted (required.second) };
        }
    }

    const auto* length = headerNamed (headers, "Content-Length");
    if (length == nullptr)
        return { 411, "Content-Length required" };
    const auto declared = length->second.trim();
    // The digits test rejects signs and trailing text that the number conversion would tolerate.
    // The empty test is needed on its own because containsOnly accepts an empty string, which
    // would then read as 0 and match a presigned size of 0.
    if (declared.isEmpty() || ! declared.containsOnly ("0123456789") || declared.getLargeIntValue() != presign.fileSize)
        return { 400, "Content-Length " + declared + " does not match the presigned fileSize " + juce::String (presign.fileSize) };
    return { 200, {}, presign.fileSize };
}

std::unique_ptr<UploadSink> ObjectStorage::openSink (juce::int64 expectedSize)
{
    // The temporary name starts with a dot, which fileFor never gives to a stored object, so the
    // two cannot clash. The random part keeps simultaneous uploads apart.
    return std::make_unique<UploadSink> (folder, expectedSize, keepInMemoryUpTo, ".incoming-" + random.hex (16));
}

ObjectStorage::Verdict ObjectStorage::commit (const juce::String& uploadId, UploadSink& sink,
                                              const FakeCloudData::HeaderList& headers)
{
    // Looked up again although check has already passed: while the body was arriving, the address
    // may have been replaced by a newer presign, discarded, or used by another request.
    auto* entry = findEntry (uploadId);
    if (entry == nullptr || ! entry->presign.valid)
    {
        sink.discard();
        return { 403, "the upload address is no longer valid: "
                          + (entry != nullptr ? entry->invalidReason : juce::String ("unknown address")) };
    }
    auto& presign = entry->presign;
    // A short or failed body leaves the address valid, so the client can repeat the PUT to it.
    if (sink.failed() || sink.size() != presign.fileSize)
    {
        sink.discard();
        return { 400, "the body ended after " + juce::String (sink.size()) + " of " + juce::String (presign.fileSize) + " bytes" };
    }

    FakeCloudData::StoredObject object;
    object.key = presign.path;
    object.contentType = presign.contentType;
    // Size and checksum are read before the content is moved out of the sink below.
    object.size = sink.size();
    object.crc32 = sink.crc32Hex();
    object.generation = presign.generation;
    object.headers = headers;
    object.uid = presign.uid;
    object.storedAtMs = juce::Time::currentTimeMillis();
    if (sink.inFile())
    {
        object.file = fileFor (object.key);
        // If the move fails, the object is still recorded with its size and checksum, but copyTo
        // will refuse it.
        object.bytesKept = sink.moveTo (object.file);
    }
    else if (sink.inMemory())
    {
        object.bytes = sink.takeBytes();
        object.bytesKept = true;
    }
    sink.discard();

    // Spent only now, after every refusal above, so just a completed upload uses up the address.
    presign.valid = false;
    entry->invalidReason = "it was already used";
    for (auto& existing : stored)
        if (existing.key == object.key)
        {
            // Replaced in place, so the object keeps its position in the list and bytesOf counts
            // the key once, for the uid of the latest presign.
            existing = object;
            return { 200, {}, object.size };
        }
    stored.push_back (object);
    return { 200, {}, object.size };
}

void ObjectStorage::discard (const juce::String& path, bool deleteObject)
{
    // The address is closed even when the object is kept, so an upload still running for this path
    // is refused at commit.
    invalidate (path, "the upload was discarded");
    if (! deleteObject)
        return;
    for (auto it = stored.begin(); it != stored.end(); ++it)
        if (it->key == path)
        {
            if (it->file != juce::File())
                it->file.deleteFile();
            // Erasing ends the validity of the iterator, so the loop must be left at once. One
            // match is enough, as commit keeps keys unique.
            stored.erase (it);
            return;
        }
}

std::vector<FakeCloudData::Presign> ObjectStorage::presigns() const
{
    std::vector<FakeCloudData::Presign> all;
    for (const auto& entry : entries)
        all.push_back (entry.presign);
    return all;
}

std::vector<FakeCloudData::StoredObject> ObjectStorage::objects() const
{
    return { stored.begin(), stored.end() };
}

const FakeCloudData::StoredObject* ObjectStorage::find (const juce::String& key) const
{
    for (const auto& object : stored)
        if (object.key == key)
            return &object;
    return nullptr;
}

juce::int64 ObjectStorage::bytesOf (const juce::String& uid) const
{
    juce::int64 total = 0;
    for (const auto& object : stored)
        if (object.uid == uid)
            total += object.size;
    return total;
}

bool ObjectStorage::copyTo (const juce::String& key, const juce::File& destination) const
{
    const auto* object = find (key);
    // An object recorded without its bytes cannot be copied, and this is reported just like an
    // unknown key.
    if (object == nullptr || ! object->bytesKept)
        return false;
    if (object->file != juce::File())
        return object->file.copyFileTo (destination);
    return destination.replaceWithData (object->bytes.getData(), object->bytes.getSize());
}

const ObjectStorage::Entry* ObjectStorage::findEntry (const juce::String& uploadId) const
{
    for (const auto& entry : entries)
        if (entry.uploadId == uploadId)
            return &entry;
    return nullptr;
}

ObjectStorage::Entry* ObjectStorage::findEntry (const juce::String& uploadId)
{
    for (auto& entry : entries)
        if (entry.uploadId == uploadId)
            return &entry;
    return nullptr;
}

void ObjectStorage::invalidate (const juce::String& path, const juce::String& reason)
{
    for (auto& entry : entries)
        if (entry.presign.path == path && entry.presign.valid)
        {
            entry.presign.valid = false;
            entry.invalidReason = reason;
        }
}

juce::File ObjectStorage::fileFor (const juce::String& key) const
{
    // Keys are checked at presign; the name is still made safe so no key can leave the folder.
    const auto safe = key.replaceCharacter ('/', '_').retainCharacters (
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-");
    // Slashes become underscores and characters outside the list are dropped, so "a1/p1/mix.wav"
    // gives "a1_p1_mix.wav". A leading dot gets an underscore in front: "../x" turns into ".._x"
    // and then "_.._x", a plain name inside the folder.
    return folder.getChildFile (safe.startsWithChar ('.') ? "_" + safe : safe);
}

bool ObjectStorage::wasPresigned (const juce::String& path) const
{
    // An unseen path has 1 as its next generation, so anything higher means it was presigned
    // before, whether or not that address is still valid.
    return nextGeneration (path) > 1;
}

int ObjectStorage::nextGeneration (const juce::String& path) const
{
    // Invalid entries count too, so a number is not reused for a path: after generations 1 and 2
    // the next is 3, even if both are spent.
    int generation = 0;
    for (const auto& entry : entries)
        if (entry.presign.path == path)
            generation = juce::jmax (generation, entry.presign.generation);
    return generation + 1;
}
