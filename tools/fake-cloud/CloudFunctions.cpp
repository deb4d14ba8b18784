/*
 * Answers named function calls with JSON-like replies, for sign-in links, account data, projects,
 * tracks, comments and audio uploads. CloudFunctions::call picks the handler by name; a handler
 * reads its fields from a loosely typed var, checks them, and returns a Reply that is either 200
 * with a result or an error status with a message. Handlers share the store for projects, tracks
 * and users, and the object storage for uploaded files. An upload runs in order: presignUpload
 * hands out a URL, finalizeUpload turns the stored audio object into a track version, and
 * attachStems adds a stems archive to that version. Sign-in runs from linkStart through linkStatus
 * polling to linkConfirm, which issues the token.
 */
#include "tools/fake-cloud/CloudFunctions.h"

#include "tools/fake-cloud/JsonText.h"

namespace
{
using Reply = CloudFunctions::Reply;

// A missing field gives an empty string, so callers can't tell "absent" from "empty" through this
// helper; createProject uses hasProperty where that difference matters.
juce::String text (const juce::var& data, const char* key)
{
    return data.getProperty (key, {}).toString();
}

// A missing field reads as 0. presignUpload counts on this: its "more than 0" check also refuses a
// request without fileSize.
juce::int64 integer (const juce::var& data, const char* key)
{
    return (juce::int64) data.getProperty (key, {});
}

// A missing field reads as false, so "reissue" and "auto" are opt-in.
bool flag (const juce::var& data, const char* key)
{
    return (bool) data.getProperty (key, {});
}

// Used for replies that carry no data, so that the result is an object without properties and not
// a void var.
juce::var emptyObject()
{
    return juce::var (new juce::DynamicObject());
}

juce::String quoted (const juce::String& value)
{
    return "\"" + value + "\"";
}

// Accepts only the 36-character form with dashes at indexes 8, 13, 18 and 23 and upper-case hex
// digits elsewhere. Lower-case digits are refused, since object keys are compared as plain text.
bool isUpperUuid4 (const juce::String& text)
{
    if (text.length() != 36)
        return false;
    for (int i = 0; i < 36; ++i)
    {
        const auto c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // One comparison covers both mistakes: a dash position holding something else, and a dash
        // where a digit belongs.
        if (dash != (c == '-'))
            return false;
        if (! dash && ! ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    // Index 14 is the first digit of the third group and must be 4, the version; index 19 opens
    // the fourth group and holds the variant, which is 8, 9, A or B. The length check above makes
    // both indexes valid.
    const auto variant = text[19];
    return text[14] == '4' && (variant == '8' || variant == '9' || variant == 'A' || variant == 'B');
}

// Applies only to ids the client picks for a new track. Adding a version looks the id up instead,
// so existing tracks may have ids of another shape.
bool isNewTrackId (const juce::String& id)
{
    return id.length() == 20
           && id.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
}
} // namespace

// Status 200 is what handlers test for after calling findLink, projectAccess or trackIn, so those
// helpers return ok with an empty result to mean "go on".
Reply Reply::ok (const juce::var& result)
{
    return { 200, result, {} };
}

// The result stays void; the reason for the refusal travels in the message alone.
Reply Reply::refuse (int status, const juce::String& message)
{
    return { status, {}, message };
}

CloudFunctions::CloudFunctions (CloudStore& s, ObjectStorage& o, IdentityService& i, SignInLinks& l, RandomIds& r)
    : store (s), storage (o), identity (i), links (l), random (r)
{
}

// linkStart puts "/link/" and the code straight after this text, so a base URL ending in a slash
// would give a double slash.
void CloudFunctions::setBaseUrl (const juce::String& url)
{
    baseUrl = url;
}

// Names must match exactly, including case; an unknown name gets a 404. The link functions and
// updateInfo are not given a uid, because they serve a client that has not signed in yet.
Reply CloudFunctions::call (const juce::String& name, const juce::String& uid, const juce::var& data)
{
    if (name == "pluginLinkStart")       return linkStart();
    if (name == "pluginLinkStatus")      return linkStatus (data);
    if (name == "pluginLinkConfirm")     return linkConfirm (data);
    if (name == "pluginLinkCancel")      return linkCancel (data);
    if (name == "pluginUpdateInfo")      return updateInfo();
    if (name == "pluginAccount")         return account (uid);
    if (name == "pluginListProjects")    return listProjects (uid);
    if (name == "pluginListTracks")      return listTracks (uid, data);
    if (name == "pluginCreateProject")   return createProject (uid, data);
    if (name == "pluginListComments")    return listComments (uid, data);
    if (name == "pluginPresignUpload")   return presignUpload (uid, data);
    if (name == "pluginFinalizeUpload")  return finalizeUpload (uid, data);
    if (name == "pluginAttachStems")     return attachStems (uid, data);
    if (name == "pluginDiscardUpload")   return discardUpload (uid, data);
    if (name == "pluginReportBlocked")   return reportBlocked (uid, data);
    return Reply::refuse (404, "Function " + quoted (name) + " does not exist.");
}

// Checks that a path and its content type name a valid object key. On false, problem holds the
// message for the client; on true it is left untouched.
bool CloudFunctions::isObjectKey (const juce::String& path, const juce::String& contentType, juce::String& problem)
{
    struct Kind
    {
        const char* prefix;
        const char* extension;
        const char* contentType;
    };
    static const Kind kinds[] { { "audio_files/", ".wav", "audio/wav" }, { "stems/", ".zip", "application/zip" } };

    for (const auto& kind : kinds)
    {
        // Prefix and extension must belong to the same row. "audio_files/<UUID>.zip" matches
        // neither row and ends at the general message below. Once a row matches, its checks decide
        // and the loop does not go on.
        if (! path.startsWith (kind.prefix) || ! path.endsWith (kind.extension))
            continue;
        // Cuts the path down to the part between prefix and extension: for an audio key of 52
        // characters, removing "audio_files/" leaves 40, and dropping 4 leaves the 36 of the UUID.
        // The 4 is the length of both ".wav" and ".zip", so a new kind with a longer or shorter
        // extension needs this line changed.
        const auto uuid = path.fromFirstOccurrenceOf (kind.prefix, false, false).dropLastCharacters (4);
        if (! isUpperUuid4 (uuid))
        {
            problem = "path " + quoted (path) + " must hold an upper-case version-4 UUID: " + kind.prefix
                      + "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX" + kind.extension;
            return false;
        }
        if (contentType != kind.contentType)
        {
            problem = "contentType " + quoted (contentType) + " does not fit path " + quoted (path) + " (expected "
                      + quoted (kind.contentType) + ")";
            return false;
        }
        return true;
    }
    problem = "path " + quoted (path) + " is not an object key of this service (\"audio_files/<UUID>.wav\" or \"stems/<UUID>.zip\")";
    return false;
}

// Builds the JSON of a comment and, by recursion, its replies. The depth limit bounds the
// recursion: a comment reached at depth 32 is still written, but with an empty replies array.
juce::var CloudFunctions::commentJson (const FakeCloudData::Comment& comment, int depth)
{
    juce::Array<juce::var> replies;
    if (depth < 32)
        for (const auto& reply : comment.replies)
            replies.add (commentJson (reply, depth + 1));
    return JsonText::object ({ { "text", comment.text },
                               { "userName", comment.userName },
                               { "profilePicture", comment.profilePicture },
                               { "deletedUser", comment.deletedUser },
                               { "dateCreated", comment.dateCreated },
                               { "replies", replies } });
}

//======================================================================================================
Reply CloudFunctions::linkStart()
{
    const auto& link = links.start();
    const auto address = baseUrl + "/link/" + link.code;
    return Reply::ok (JsonText::object ({ { "linkId", link.linkId },
                                          { "pollSecret", link.pollSecret },
                                          { "url", address },
                                          { "webUrl", address },
                                          { "expiresAt", link.expiresAt } }));
}

// Shared entry check of the three calls on an existing link. Callers may use link only when the
// returned status is 200.
Reply CloudFunctions::findLink (const juce::var& data, FakeCloudData::SignInLink*& link)
{
    switch (links.find (text (data, "linkId"), text (data, "pollSecret"), link))
    {
        case SignInLinks::Access::ok:          return Reply::ok ({});
        case SignInLinks::Access::unknown:     return Reply::refuse (404, "Unknown sign-in link.");
        case SignInLinks::Access::wrongSecret: return Reply::refuse (403, "Wrong poll secret for this sign-in link.");
    }
    // Reached only if find returns a value outside the three cases; it also gives the function a
    // return on that path.
    return Reply::refuse (500, "internal");
}

Reply CloudFunctions::linkStatus (const juce::var& data)
{
    FakeCloudData::SignInLink* link = nullptr;
    auto access = findLink (data, link);
    if (access.status != 200)
        return access;

    // The status comes from statusOf and not straight from the field, as in linkConfirm, so both
    // calls judge a link alike.
    const auto status = SignInLinks::statusOf (*link);
    if (status != "claimed")
        return Reply::ok (JsonText::object ({ { "status", status } }));
    // The user is looked up only once the link is claimed, because claimedBy is needed for it.
    // Other states reply with the status alone.
    const auto& user = store.ensureUser (link->claimedBy);
    return Reply::ok (JsonText::object ({ { "status", status },
                                          { "userName", user.userName },
                                          { "profilePicture", user.profilePictureUrl } }));
}

// Trades a claimed link for a custom token. "pending" has its own message because the client can
// still wait and try again, while other states are named in the refusal.
Reply CloudFunctions::linkConfirm (const juce::var& data)
{
    FakeCloudData::SignInLink* link = nullptr;
    auto access = findLink (data, link);
    if (access.status != 200)
        return access;

    const auto status = SignInLinks::statusOf (*link);
    if (status == "pending")
        return Reply::refuse (400, "The sign-in link has not been claimed yet.");
    if (status != "claimed")
        return Reply::refuse (400, "The sign-in link is " + status + ".");
    // Recording the confirmation makes linkCancel leave this link alone from now on.
    link->status = "confirmed";
    return Reply::ok (JsonText::object ({ { "customToken", identity.issueCustomToken (link->claimedBy) } }));
}

// Replies with success whether or not the status changed, so a client may repeat a cancel or send
// one after confirming without having to handle an error.
Reply CloudFunctions::linkCancel (const juce::var& data)
{
    FakeCloudData::SignInLink* link = nullptr;
    auto access = findLink (data, link);
    if (access.status != 200)
        return access;
    // A confirmed link has already yielded its token, so a late cancel must not overwrite that
    // state.
    if (link->status != "confirmed")
        link->status = "cancelled";
    return Reply::ok (emptyObject());
}

Reply CloudFunctions::updateInfo()
{
    const auto& info = store.updateInfo;
    return Reply::ok (JsonText::object ({ { "latestVersion", info.latestVersion },
                                          { "downloadURL", info.downloadURL },
                                          { "notes", info.notes },
                                          { "minSupportedVersion", info.minSupportedVersion } }));
}

// Usage is the sum of a figure kept with the user and the bytes found in object storage. With 1000
// on the user and 500 in storage, bytesUsed is 1500, so test data can start an account
// part-filled.
Reply CloudFunctions::account (const juce::String& uid)
{
    const auto& user = store.ensureUser (uid);
    return Reply::ok (JsonText::object ({ { "tier", user.tier },
                                          { "bytesUsed", user.bytesUsed + storage.bytesOf (uid) },
                                          { "storageLimit", user.storageLimit },
                                          { "unlimited", user.unlimited } }));
}

Reply CloudFunctions::listProjects (const juce::String& uid)
{
    juce::Array<juce::var> projects;
    for (const auto& project : store.projectsOf (uid))
    {
        // A project whose artist is not in the store is still listed, with an empty artistName.
        const auto* artist = store.findArtist (project.artistId);
        projects.add (JsonText::object ({ { "artistId", project.artistId },
                                          { "artistName", artist != nullptr ? artist->artistName : juce::String() },
                                          { "projectId", project.projectId },
                                          { "projectName", project.projectName },
                                          { "cover", project.cover },
                                          { "role", store.roleOf (project, uid) } }));
    }
    // Artists are fetched by ownership and not gathered from the projects above, so an owned
    // artist that has no project yet can be offered too.
    juce::Array<juce::var> artists;
    for (const auto& artist : store.artistsOwnedBy (uid))
        artists.add (JsonText::object ({ { "artistId", artist.artistId },
                                         { "artistName", artist.artistName },
                                         { "picture", artist.picture } }));
    return Reply::ok (JsonText::object ({ { "projects", projects }, { "artists", artists } }));
}

// Gate for calls that work inside a project: it must exist, belong to the named artist, and give
// the caller a role. The checks run in that order, so a wrong artist gives 404 even to a member.
// project may be non-null on a refusal, so callers must test the status and not the pointer.
Reply CloudFunctions::projectAccess (const juce::String& uid, const juce::String& artistId,
                                     const juce::String& projectId, FakeCloudData::Project*& project)
{
    project = store.findProject (projectId);
    if (project == nullptr)
        return Reply::refuse (404, "Project " + quoted (projectId) + " not found.");
    if (project->artistId != artistId)
        return Reply::refuse (404, "Project " + quoted (projectId) + " does not belong to artist " + quoted (artistId) + ".");
    if (store.roleOf (*project, uid).isEmpty())
        return Reply::refuse (403, "You have no access to project " + quoted (projectId) + ".");
    return Reply::ok ({});
}

// Finds a track and makes sure it lies in the project that projectAccess has already cleared.
// Without the second condition, access to one project would open tracks of another. As there,
// track may be set even when the reply is a refusal.
Reply CloudFunctions::trackIn (const FakeCloudData::Project& project, const juce::String& trackId,
                               FakeCloudData::Track*& track)
{
    track = store.findTrack (trackId);
    if (track == nullptr || store.projectOfTrack (trackId) != project.projectId)
        return Reply::refuse (404, "Track " + quoted (trackId) + " not found in project " + quoted (project.projectId) + ".");
    return Reply::ok ({});
}

Reply CloudFunctions::listTracks (const juce::String& uid, const juce::var& data)
{
    FakeCloudData::Project* project = nullptr;
    // The listing calls spell their fields "artistId", "projectId" and "trackId", while
    // createProject and the upload calls read "artistID", "projectID" and "trackID". Property
    // names are case-sensitive, so the wrong spelling reads as an empty string and ends in a
    // refusal.
    auto access = projectAccess (uid, text (data, "artistId"), text (data, "projectId"), project);
    if (access.status != 200)
        return access;

    const auto* artist = store.findArtist (project->artistId);
    juce::Array<juce::var> tracks;
    for (const auto& track : store.tracksOf (project->projectId))
        tracks.add (JsonText::object ({ { "title", track.title },
                                        { "versionCount", (int) track.versions.size() },
                                        { "trackId", track.trackId } }));
    const auto summary = JsonText::object ({ { "projectName", project->projectName },
                                             { "artistName", artist != nullptr ? artist->artistName : juce::String() },
                                             { "projectId", project->projectId },
                                             { "artistId", project->artistId },
                                             { "cover", project->cover } });
    return Reply::ok (JsonText::object ({ { "project", summary },
                                          { "role", store.roleOf (*project, uid) },
                                          { "tracks", tracks } }));
}

// Creates a project under an existing artist or under a new one made on the way. The project name
// is checked first, so a request without one is refused before a new artist is stored.
Reply CloudFunctions::createProject (const juce::String& uid, const juce::var& data)
{
    const auto name = text (data, "projectName").trim();
    if (name.isEmpty())
        return Reply::refuse (400, "The project needs a name.");

    FakeCloudData::Artist artist;
    // The presence of the field decides, not its content: an artistID that is present but empty is
    // looked up like any other and never leads to a new artist.
    if (data.hasProperty ("artistID"))
    {
        const auto* existing = store.findArtist (text (data, "artistID"));
        if (existing == nullptr)
            return Reply::refuse (404, "Artist " + quoted (text (data, "artistID")) + " not found.");
        if (! existing->owners.contains (uid))
            return Reply::refuse (403, "You can't create projects for artist " + quoted (existing->artistName) + ".");
        // Copied so that both branches leave their result in the same local, which the project and
        // the reply then use.
        artist = *existing;
    }
    else
    {
        const auto artistName = text (data, "newArtistName").trim();
        if (artistName.isEmpty())
            return Reply::refuse (400, "The new artist needs a name.");
        // The values fill the Artist fields by position, so they must keep the order of the
        // struct's declaration. The caller becomes the sole owner.
        artist = { "artist-" + random.alphanumeric (12), artistName, {}, juce::StringArray (uid) };
        store.putArtist (artist);
    }

    FakeCloudData::Project project;
    project.artistId = artist.artistId;
    project.projectId = "project-" + random.alphanumeric (12);
    project.projectName = name;
    // The creator needs a role here, since projectAccess refuses a user for whom roleOf returns
    // nothing.
    project.roles[uid] = "Owner";
    store.putProject (project);
    return Reply::ok (JsonText::object ({ { "artistId", artist.artistId },
                                          { "artistName", artist.artistName },
                                          { "projectId", project.projectId },
                                          { "projectName", project.projectName } }));
}

Reply CloudFunctions::listComments (const juce::String& uid, const juce::var& data)
{
    FakeCloudData::Project* project = nullptr;
    auto access = projectAccess (uid, text (data, "artistId"), text (data, "projectId"), project);
    if (access.status != 200)
        return access;
    FakeCloudData::Track* track = nullptr;
    auto found = trackIn (*project, text (data, "trackId"), track);
    if (found.status != 200)
        return found;

    juce::Array<juce::var> comments;
    for (const auto& comment : store.commentsOf (track->trackId))
        comments.add (commentJson (comment));
    // The number of the newest version, which is the last in the list because finalizeUpload
    // appends. A track without versions reports 0, a number no version made here has, as they
    // start at 1.
    const int latest = track->versions.empty() ? 0 : track->versions.back().number;
    return Reply::ok (JsonText::object ({ { "versionNumber", latest }, { "comments", comments } }));
}

// Checks an upload before it starts and returns the URL and headers to send it with. No track or
// version is made here; that waits for finalizeUpload.
Reply CloudFunctions::presignUpload (const juce::String& uid, const juce::var& data)
{
    const auto path = text (data, "path");
    const auto contentType = text (data, "contentType");
    juce::String problem;
    if (! isObjectKey (path, contentType, problem))
        return Reply::refuse (400, problem);
    const auto fileSize = integer (data, "fileSize");
    if (fileSize <= 0)
        return Reply::refuse (400, "fileSize must be more than 0.");

    FakeCloudData::Project* project = nullptr;
    auto access = projectAccess (uid, text (data, "artistID"), text (data, "projectID"), project);
    if (access.status != 200)
        return access;
    const auto trackId = text (data, "trackID");
    if (trackId.isEmpty())
        return Reply::refuse (400, "trackID must not be empty.");
    // An id that belongs to no project is accepted, because the track of a first upload is only
    // created by finalizeUpload. Only an id already used in a different project is refused.
    const auto trackProject = store.projectOfTrack (trackId);
    if (trackProject.isNotEmpty() && trackProject != project->projectId)
        return Reply::refuse (404, "Track " + quoted (trackId) + " not found in project " + quoted (project->projectId) + ".");
    // A key that a version already uses must not be given a new upload URL, or the audio behind
    // that version could be replaced.
    if (store.isReferenced (path))
        return Reply::refuse (409, "Object " + quoted (path) + " already belongs to a version.");

    // "reissue" must say whether this key was presigned before: the client keeps its keys through
    // retries and must not take a repeated presign for a new one, or a new key for a repeated one.
    const auto reissue = flag (data, "reissue");
    if (reissue && ! storage.wasPresigned (path))
        return Reply::refuse (400, "reissue is true, but " + quoted (path) + " was never presigned.");
    if (! reissue && storage.wasPresigned (path))
        return Reply::refuse (409, quoted (path) + " was presigned before: a repeated presign must set reissue.");

    const auto& presign = storage.presign (uid, path, contentType, fileSize, reissue);
    // The raw pointer is handed to juce::var in the reply, which takes over the reference-counted
    // object. A return added between these lines would leak it.
    auto* headers = new juce::DynamicObject();
    for (const auto& header : presign.requiredHeaders)
        headers->setProperty (header.first, header.second);
    return Reply::ok (JsonText::object ({ { "uploadURL", presign.uploadURL }, { "requiredHeaders", juce::var (headers) } }));
}

// Turns an uploaded audio object into a version, either the first of a new track or the next of an
// existing one. The audio key identifies the request, which makes repeats harmless.
Reply CloudFunctions::finalizeUpload (const juce::String& uid, const juce::var& data)
{
    const auto kind = text (data, "kind");
    if (kind != "createTrack" && kind != "addVersion")
        return Reply::refuse (400, "kind must be \"createTrack\" or \"addVersion\", not " + quoted (kind) + ".");

    FakeCloudData::Project* project = nullptr;
    auto access = projectAccess (uid, text (data, "artistID"), text (data, "projectID"), project);
    if (access.status != 200)
        return access;

    const auto trackId = text (data, "trackID");
    const auto audioKey = text (data, "audioObjectKey");

    // A repeated finalize (its first reply was lost) answers with the version it already made.
    FakeCloudData::Track* owner = nullptr;
    // This has to come before the checks on new tracks: when a createTrack is repeated, its track
    // already exists and would otherwise be refused with 409. owner is read only when a version
    // was found.
    if (const auto* existing = store.findVersion (audioKey, &owner))
    {
        // The same key counts as a repeat only for the same track in the same project; anything
        // else is a conflict.
        if (owner->trackId != trackId || store.projectOfTrack (owner->trackId) != project->projectId)
            return Reply::refuse (409, "Object " + quoted (audioKey) + " already belongs to another track.");
        return Reply::ok (JsonText::object ({ { "versionNumber", existing->number }, { "pending", existing->pending } }));
    }

    // The version is made only from an object that storage holds with the WAV content type, so a
    // finalize without a finished upload changes nothing.
    const auto* object = storage.find (audioKey);
    if (object == nullptr || object->contentType != "audio/wav")
        return Reply::refuse (400, "The audio object " + quoted (audioKey) + " was not uploaded.");

    const auto role = store.roleOf (*project, uid);
    FakeCloudData::Track* track = nullptr;
    if (kind == "createTrack")
    {
        // A Creative may add versions to an existing track, where they are marked pending below,
        // but may not start a track.
        if (role == "Creative")
            return Reply::refuse (403, "A Creative can't create tracks in this project.");
        if (! isNewTrackId (trackId))
            return Reply::refuse (400, "trackID of a new track must be 20 letters and digits.");
        if (store.findTrack (trackId) != nullptr)
            return Reply::refuse (409, "Track " + quoted (trackId) + " already exists; add a version to it.");
        const auto title = text (data, "trackTitle").trim();
        if (title.isEmpty())
            return Reply::refuse (400, "A new track needs a trackTitle.");
        const auto orderIndex = integer (data, "orderIndex");
        if (orderIndex < 0)
            return Reply::refuse (400, "orderIndex must not be negative.");
        // All checks on the new track come before this line, so a refused request leaves no empty
        // track behind. The track is then looked up again because the version must be appended to
        // the stored one, not to the temporary passed in.
        store.putTrack (project->projectId, { trackId, title, (int) orderIndex, {} });
        track = store.findTrack (trackId);
    }
    else
    {
        auto found = trackIn (*project, trackId, track);
        if (found.status != 200)
            return found;
    }

    FakeCloudData::Version version;
    // Numbers follow from the count: a new track with no versions gets 1, a track with two gets 3.
    // This stays unique only while versions are appended and not removed; after removing one of
    // three, the next would be 3 again.
    version.number = (int) track->versions.size() + 1;
    version.audioObjectKey = audioKey;
    version.notes = text (data, "notes");
    version.automatic = flag (data, "auto");
    version.pending = role == "Creative";
    version.uploaderUid = uid;
    version.createdMs = juce::Time::currentTimeMillis();
    track->versions.push_back (version);
    return Reply::ok (JsonText::object ({ { "versionNumber", version.number }, { "pending", version.pending } }));
}

// Adds a stems archive to a version that finalizeUpload has already made, so it must be called
// after it. The version is found by its audio key and not by number. Repeating the call with the
// same stems stores the same key again and succeeds.
Reply CloudFunctions::attachStems (const juce::String& uid, const juce::var& data)
{
    FakeCloudData::Project* project = nullptr;
    auto access = projectAccess (uid, text (data, "artistID"), text (data, "projectID"), project);
    if (access.status != 200)
        return access;
    FakeCloudData::Track* track = nullptr;
    auto found = trackIn (*project, text (data, "trackID"), track);
    if (found.status != 200)
        return found;

    const auto audioKey = text (data, "audioObjectKey");
    FakeCloudData::Version* version = nullptr;
    // Iterates by reference, since the pointer must lead to the version inside the track for the
    // later write to last.
    for (auto& candidate : track->versions)
        if (candidate.audioObjectKey == audioKey)
            version = &candidate;
    if (version == nullptr)
        return Reply::refuse (404, "No version of this track has the audio object " + quoted (audioKey) + ".");

    const auto stemsKey = text (data, "stemObjectKey");
    const auto* object = storage.find (stemsKey);
    if (object == nullptr || object->contentType != "application/zip")
        return Reply::refuse (400, "The stems object " + quoted (stemsKey) + " was not uploaded.");
    // The size the client states must equal the stored size exactly, which catches a cut-off or
    // different archive. A missing fileSize reads as 0 and is refused unless the stored object is
    // empty.
    const auto fileSize = integer (data, "fileSize");
    if (fileSize != object->size)
        return Reply::refuse (400, "fileSize " + juce::String (fileSize) + " does not match the stored stems ("
                                       + juce::String (object->size) + " bytes).");
    version->stemsObjectKey = stemsKey;
    return Reply::ok (emptyObject());
}

// Lets a client give up an upload. The reply is the same whether or not the object may be deleted,
// so the client learns nothing about the outcome from it.
Reply CloudFunctions::discardUpload (const juce::String& uid, const juce::var& data)
{
    const auto path = text (data, "path");
    // Recorded before the checks, so the list shows each discard asked for, including those for
    // paths that were not uploaded.
    store.discards.add (path);
    const auto* object = storage.find (path);
    // Deletion needs an existing object, uploaded by this caller, that no version uses. If
    // finalizeUpload has already made a version from the key, a late discard therefore keeps the
    // audio.
    const bool deletable = object != nullptr && object->uid == uid && ! store.isReferenced (path);
    storage.discard (path, deletable);
    return Reply::ok (emptyObject());
}

// Only records the report; nothing is checked, and missing fields are stored as empty strings or
// 0. The values are given by position and must keep the order of the report struct's fields.
Reply CloudFunctions::reportBlocked (const juce::String& uid, const juce::var& data)
{
    store.reports.push_back ({ uid, text (data, "reason"), text (data, "artistID"), text (data, "projectID"),
                               text (data, "trackID"), text (data, "trackTitle"), integer (data, "neededBytes") });
    return Reply::ok (emptyObject());
}
