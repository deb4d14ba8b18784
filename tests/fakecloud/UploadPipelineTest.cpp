/*
 * Walks takes and stems through the fake cloud's upload protocol, along the accepted path and into
 * the refusals. A key is presigned, the bytes are PUT to the returned address with the returned
 * headers, then pluginFinalizeUpload turns the stored object into a track version, to which
 * pluginAttachStems can add a zip. Results are read both from the replies and from the cloud's own
 * state, such as objects, versions and bytesUsed. Order matters, because an address serves one
 * successful PUT and a finalized key can't be presigned again.
 */
#include "FakeCloudFixture.h"

namespace
{
// Draws each byte from 0 to 255, zero included, so the string's size and not a terminator marks
// its end.
std::string randomBytes (size_t size)
{
    std::string bytes (size, '\0');
    auto& random = juce::Random::getSystemRandom();
    for (auto& byte : bytes)
        byte = (char) random.nextInt (256);
    return bytes;
}

// Joins the values in unescaped, so the keys must hold no quotes or backslashes. Artist, project
// and track are fixed to a1, p1 and t1, so a successful call needs an audio key that belongs to a
// version of t1.
juce::String attachJson (const juce::String& audioKey, const juce::String& stemsKey, juce::int64 size)
{
    return "{\"artistID\":\"a1\",\"projectID\":\"p1\",\"trackID\":\"t1\",\"audioObjectKey\":\"" + audioKey
           + "\",\"stemObjectKey\":\"" + stemsKey + "\",\"fileSize\":" + juce::String (size) + "}";
}
} // namespace

TEST_F (FakeCloudTest, PresignPutFinalizeAndAttachMakeOneVersionWithStems)
{
    const auto audioKey = newKey ("audio_files", "wav");
    const auto audio = randomBytes (100000);
    // The track id names no existing track yet; the finalize below creates the track under this
    // same id.
    const auto upload = presign (audioKey, "audio/wav", (juce::int64) audio.size(), "p1", "NewTrackId0000000001");
    ASSERT_EQ (upload.reply.status, 200) << upload.reply.body;
    EXPECT_TRUE (upload.url.startsWith (cloud->storagePrefix() + audioKey));
    ASSERT_EQ (upload.headers.size(), 4u);
    EXPECT_EQ (upload.headers[0], std::make_pair (std::string ("Content-Type"), std::string ("audio/wav")));
    EXPECT_EQ (upload.headers[1].first, "x-velmora-upload-signature");
    EXPECT_NE (upload.headers[1].second.find (':'), std::string::npos);   // a value that itself holds ":"
    EXPECT_EQ (upload.headers[2], std::make_pair (std::string ("x-velmora-meta-owner"), std::string ("u1")));
    EXPECT_EQ (upload.headers[3], std::make_pair (std::string ("x-velmora-upload-options"),
                                                  std::string ("class=STANDARD; note=\"take 1\"; v=1")))
        << "spaces, quotes and semicolons the client must copy exactly";

    const auto stored = put (upload, audio);
    ASSERT_EQ (stored.status, 200) << stored.body;
    const auto object = cloud->object (audioKey);
    ASSERT_TRUE (object.has_value());
    EXPECT_EQ (object->size, (juce::int64) audio.size());
    EXPECT_EQ (object->contentType, "audio/wav");
    EXPECT_TRUE (object->bytes.matches (audio.data(), audio.size()));
    // The user starts with 1000 bytes in use, so 100000 more give 101000. The PUT alone counts
    // them, before any finalize, and pluginAccount must report the same figure.
    EXPECT_EQ (cloud->user ("u1")->bytesUsed, 1000 + (juce::int64) audio.size());
    EXPECT_EQ ((juce::int64) call ("pluginAccount", "{}").result()["bytesUsed"], 1000 + (juce::int64) audio.size());

    const auto created = call ("pluginFinalizeUpload", finalizeJson ("createTrack", "NewTrackId0000000001", audioKey, "p1", "New Song"));
    ASSERT_EQ (created.status, 200) << created.body;
    EXPECT_EQ ((int) created.result()["versionNumber"], 1);
    EXPECT_FALSE ((bool) created.result()["pending"]);
    const auto track = cloud->track ("NewTrackId0000000001");
    ASSERT_TRUE (track.has_value());
    EXPECT_EQ (track->title, "New Song");
    EXPECT_EQ (track->orderIndex, 1);
    ASSERT_EQ (track->versions.size(), 1u);
    EXPECT_EQ (track->versions[0].notes, "take two");

    // The same finalize again (its reply was lost) answers with the same version.
    const auto again = call ("pluginFinalizeUpload", finalizeJson ("createTrack", "NewTrackId0000000001", audioKey, "p1", "New Song"));
    EXPECT_EQ (again.status, 200);
    EXPECT_EQ ((int) again.result()["versionNumber"], 1);
    EXPECT_EQ (cloud->versions ("NewTrackId0000000001").size(), 1u);

    // A next version of an existing track, with stems.
    const auto nextKey = newKey ("audio_files", "wav");
    ASSERT_EQ (put (presign (nextKey, "audio/wav", 10), "0123456789").status, 200);
    const auto added = call ("pluginFinalizeUpload", finalizeJson ("addVersion", "t1", nextKey));
    EXPECT_EQ ((int) added.result()["versionNumber"], 2);

    const auto stemsKey = newKey ("stems", "zip");
    const auto zip = randomBytes (5000);
    ASSERT_EQ (put (presign (stemsKey, "application/zip", (juce::int64) zip.size()), zip).status, 200);
    // The version is found by its audio key, and the size given must equal the stored zip's 5000
    // bytes.
    EXPECT_EQ (call ("pluginAttachStems", attachJson (nextKey, stemsKey, (juce::int64) zip.size())).status, 200);
    EXPECT_EQ (cloud->versions ("t1").back().stemsObjectKey, stemsKey);
}

TEST_F (FakeCloudTest, UploadCallsThatBreakTheRulesAreRefused)
{
    // One finalized take and one uploaded zip are the background for the table. The take must be
    // finalized first: the 409 on presign depends on it, and so do the stems cases that need an
    // existing version.
    const auto stored = newKey ("audio_files", "wav");
    ASSERT_EQ (put (presign (stored, "audio/wav", 4), "RIFF").status, 200);
    const auto zipKey = newKey ("stems", "zip");
    ASSERT_EQ (put (presign (zipKey, "application/zip", 2), "PK").status, 200);
    ASSERT_EQ (call ("pluginFinalizeUpload", finalizeJson ("addVersion", "t1", stored)).status, 200);
    // toDashedString writes the hex digits in lower case, which the first case expects to be
    // refused.
    const auto lowerCase = "audio_files/" + juce::Uuid().toDashedString() + ".wav";
    // Every presign of this key in the table is refused, so it stays without an object for the
    // cases that need one missing.
    const auto missing = newKey ("audio_files", "wav");

    // One refused call: what names it in failure output, name and data are the call itself, and
    // expected is a fragment the reply's message must contain, so a refusal for the wrong reason
    // fails too.
    struct Case
    {
        const char* what;
        juce::String name;
        juce::String data;
        int status;
        const char* expected;
    };
    const auto presignJson = [] (const juce::String& path, const juce::String& type, int size, const juce::String& track) {
        return "{\"path\":\"" + path + "\",\"contentType\":\"" + type + "\",\"fileSize\":" + juce::String (size)
               + ",\"artistID\":\"a1\",\"projectID\":\"p1\",\"trackID\":\"" + track + "\",\"reissue\":false}";
    };
    // Where a row breaks two rules, the message shows which check comes first: kind "replace" is
    // sent with a key that was never uploaded, and must be refused for its kind. In the last row
    // the zip and its size of 2 are right, so the audio key is what causes the 404.
    const Case cases[] {
        { "lower-case UUID", "pluginPresignUpload", presignJson (lowerCase, "audio/wav", 4, "t1"), 400, "upper-case" },
        { "type of the other kind", "pluginPresignUpload", presignJson (missing, "application/zip", 4, "t1"), 400, "does not fit" },
        { "foreign prefix", "pluginPresignUpload", presignJson ("uploads/x.wav", "audio/wav", 4, "t1"), 400, "not an object key" },
        { "empty file", "pluginPresignUpload", presignJson (missing, "audio/wav", 0, "t1"), 400, "fileSize" },
        { "track of another project", "pluginPresignUpload", presignJson (missing, "audio/wav", 4, "t2"), 404, "not found" },
        { "finalized object", "pluginPresignUpload", presignJson (stored, "audio/wav", 4, "t1"), 409, "already belongs" },
        { "audio never uploaded", "pluginFinalizeUpload", finalizeJson ("addVersion", "t1", missing), 400, "was not uploaded" },
        { "unknown kind", "pluginFinalizeUpload", finalizeJson ("replace", "t1", missing), 400, "kind" },
        { "stems never uploaded", "pluginAttachStems", attachJson (stored, newKey ("stems", "zip"), 2), 400, "was not uploaded" },
        { "stems size differs", "pluginAttachStems", attachJson (stored, zipKey, 3), 400, "does not match" },
        { "no version with that audio", "pluginAttachStems", attachJson (missing, zipKey, 2), 404, "No version" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto reply = call (c.name, c.data);
        EXPECT_EQ (reply.status, c.status) << reply.body;
        EXPECT_TRUE (reply.message().contains (c.expected)) << reply.message();
    }

    // Track rules, with an uploaded take.
    const auto take = newKey ("audio_files", "wav");
    ASSERT_EQ (put (presign (take, "audio/wav", 4), "RIFF").status, 200);
    // The id "short", an id already taken and a track that doesn't exist are refused in turn. None
    // of these calls finalizes the take, so each meets the same state.
    EXPECT_EQ (call ("pluginFinalizeUpload", finalizeJson ("createTrack", "short", take)).status, 400);
    EXPECT_EQ (call ("pluginFinalizeUpload", finalizeJson ("createTrack", "t1", take)).status, 400);
    EXPECT_EQ (call ("pluginFinalizeUpload", finalizeJson ("addVersion", "t9", take)).status, 404);
    // The finalize accepted at the top of this test, now naming project p2. An identical repeat is
    // answered with the existing version, as the first test shows, but another project conflicts
    // with it.
    EXPECT_EQ (call ("pluginFinalizeUpload", finalizeJson ("addVersion", "t1", stored, "p2")).status, 409);
}

TEST_F (FakeCloudTest, ACreativeSendsVersionsForApprovalAndCreatesNoTracks)
{
    const auto take = newKey ("audio_files", "wav");
    ASSERT_EQ (put (presign (take, "audio/wav", 4, "p2", "t2"), "RIFF").status, 200);
    // The id has 20 characters, like the one accepted in the first test, so its length can't
    // explain the 403. The refused finalize leaves the take free for the addVersion that follows.
    EXPECT_EQ (call ("pluginFinalizeUpload", finalizeJson ("createTrack", "CreativeTrack0000001", take, "p2")).status, 403);
    const auto reply = call ("pluginFinalizeUpload", finalizeJson ("addVersion", "t2", take, "p2"));
    EXPECT_EQ (reply.status, 200);
    EXPECT_TRUE ((bool) reply.result()["pending"]);
    EXPECT_TRUE (cloud->versions ("t2").back().pending);
}

TEST_F (FakeCloudTest, APutMustCarryExactlyThePresignedHeadersAndSize)
{
    struct Case
    {
        const char* what;
        std::function<void (httplib::Headers&)> mutate;
        int bodySize;
        int status;
        const char* expected;
    };
    // Each row changes one thing in a request that would otherwise be accepted. A required header
    // missing or changed gives 403; an extra header, a credential or a wrong length gives 400.
    // "audio/wave" begins with "audio/wav", so a prefix comparison would let it through. The two
    // size rows have no mutate function and differ only in the body: 7 and 9 bytes against the 8
    // presigned.
    const Case cases[] {
        { "signature missing", [] (auto& h) { h.erase ("x-velmora-upload-signature"); }, 8, 403, "missing required header" },
        { "signature altered", [] (auto& h) { h.find ("x-velmora-upload-signature")->second += "0"; }, 8, 403, "does not match" },
        { "another content type", [] (auto& h) { h.find ("Content-Type")->second = "audio/wave"; }, 8, 403, "Content-Type" },
        { "an extra custom header", [] (auto& h) { h.emplace ("x-goog-meta-extra", "1"); }, 8, 400, "unexpected header" },
        { "the bearer token", [&] (auto& h) { h.emplace ("Authorization", ("Bearer " + tokens.idToken).toStdString()); }, 8, 400, "credentials" },
        { "the API key", [] (auto& h) { h.emplace ("X-Goog-Api-Key", "AIza"); }, 8, 400, "credentials" },
        { "one byte short", nullptr, 7, 400, "Content-Length 7" },
        { "one byte more", nullptr, 9, 400, "Content-Length 9" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh key and address for each row, because the accepted PUT at its end uses the
        // address up.
        const auto key = newKey ("audio_files", "wav");
        const auto upload = presign (key, "audio/wav", 8);
        const auto reply = put (upload, std::string ((size_t) c.bodySize, 'a'), c.mutate);
        EXPECT_EQ (reply.status, c.status);
        EXPECT_NE (reply.body.find (c.expected), std::string::npos) << reply.body;
        EXPECT_FALSE (cloud->object (key).has_value());
        EXPECT_EQ (put (upload, "abcdefgh").status, 200);   // a refused PUT leaves the address usable
    }
}

TEST_F (FakeCloudTest, AnAddressServesOnceAndAReissueMakesTheOlderOneStale)
{
    const auto key = newKey ("audio_files", "wav");
    const auto first = presign (key, "audio/wav", 4);
    const auto second = presign (key, "audio/wav", 4, "p1", "t1", true);
    EXPECT_NE (first.url, second.url);
    // The reissue alone makes the first address stale; neither has been used at this point.
    const auto stale = put (first, "RIFF");
    EXPECT_EQ (stale.status, 403);
    EXPECT_NE (stale.body.find ("stale generation"), std::string::npos) << stale.body;

    EXPECT_EQ (put (second, "RIFF").status, 200);
    const auto used = put (second, "RIFF");
    EXPECT_EQ (used.status, 403);
    EXPECT_NE (used.body.find ("already used"), std::string::npos);

    const auto presigns = cloud->presigns();
    ASSERT_EQ (presigns.size(), 2u);
    // Generations count the presigns of one key: 1 for the first, 2 for the reissue. The stored
    // object carries 2, which ties it to the second address.
    EXPECT_EQ (presigns[0].generation, 1);
    EXPECT_EQ (presigns[1].generation, 2);
    EXPECT_TRUE (presigns[1].reissue);
    EXPECT_EQ (cloud->object (key)->generation, 2);

    // The flag must tell the truth: a repeated presign that doesn't say so, or a first one that
    // says it repeats, is refused and hands out no address.
    const auto unflagged = presign (key, "audio/wav", 4);
    EXPECT_EQ (unflagged.reply.status, 409);
    EXPECT_NE (unflagged.reply.body.find ("must set reissue"), std::string::npos) << unflagged.reply.body;
    const auto invented = presign (newKey ("audio_files", "wav"), "audio/wav", 4, "p1", "t1", true);
    EXPECT_EQ (invented.reply.status, 400);
    EXPECT_NE (invented.reply.body.find ("was never presigned"), std::string::npos) << invented.reply.body;
    // Still two, so neither refused call was recorded. This has to be checked before the next
    // presign adds a third.
    EXPECT_EQ (cloud->presigns().size(), 2u);

    // Every required header is checked by its exact value.
    const auto next = newKey ("audio_files", "wav");
    const auto upload = presign (next, "audio/wav", 4);
    // Cuts the last character off the value, so a closing v=1 becomes v=. ASSERT_NE returns from
    // this lambda before an absent header could be dereferenced.
    const auto altered = put (upload, "RIFF", [] (httplib::Headers& h)
    {
        auto options = h.find ("x-velmora-upload-options");
        ASSERT_NE (options, h.end());
        options->second = options->second.substr (0, options->second.size() - 1);
    });
    EXPECT_EQ (altered.status, 403);
    EXPECT_NE (altered.body.find ("x-velmora-upload-options"), std::string::npos) << altered.body;
    const auto withoutOwner = put (upload, "RIFF", [] (httplib::Headers& h) { h.erase ("x-velmora-meta-owner"); });
    EXPECT_EQ (withoutOwner.status, 403);
    EXPECT_EQ (put (upload, "RIFF").status, 200);

    // Both forgeries keep the real headers and change the address: first an invented upload value,
    // then the text after the last "=" of the real address, placed behind another key.
    auto forged = second;
    forged.url = cloud->storagePrefix() + key + "?upload=forged";
    EXPECT_EQ (put (forged, "RIFF").status, 403);
    forged.url = cloud->storagePrefix() + newKey ("audio_files", "wav") + "?upload=" + second.url.fromLastOccurrenceOf ("=", false, false);
    EXPECT_EQ (put (forged, "RIFF").status, 403);
}

TEST_F (FakeCloudTest, DiscardReleasesAnUnfinishedUpload)
{
    const auto key = newKey ("audio_files", "wav");
    ASSERT_EQ (put (presign (key, "audio/wav", 4), "RIFF").status, 200);
    // The 1000 bytes at the start plus the 4 uploaded; the discard must give those 4 back.
    EXPECT_EQ (cloud->user ("u1")->bytesUsed, 1004);
    EXPECT_EQ (call ("pluginDiscardUpload", "{\"path\":\"" + key + "\"}").status, 200);
    EXPECT_FALSE (cloud->object (key).has_value());
    EXPECT_EQ (cloud->user ("u1")->bytesUsed, 1000);
    EXPECT_EQ (cloud->discards(), juce::StringArray (key));

    const auto pending = newKey ("audio_files", "wav");
    const auto upload = presign (pending, "audio/wav", 4);
    // Nothing has been uploaded here yet, so what the discard takes away is the address, and the
    // later PUT gets 403.
    call ("pluginDiscardUpload", "{\"path\":\"" + pending + "\"}");
    EXPECT_EQ (put (upload, "RIFF").status, 403);

    // A finalized take stays whatever is discarded.
    const auto kept = newKey ("audio_files", "wav");
    ASSERT_EQ (put (presign (kept, "audio/wav", 4), "RIFF").status, 200);
    ASSERT_EQ (call ("pluginFinalizeUpload", finalizeJson ("addVersion", "t1", kept)).status, 200);
    // The object was uploaded just like the first one, which its discard removed; the finalize in
    // between is what makes this one stay.
    call ("pluginDiscardUpload", "{\"path\":\"" + kept + "\"}");
    EXPECT_TRUE (cloud->object (kept).has_value());
}
