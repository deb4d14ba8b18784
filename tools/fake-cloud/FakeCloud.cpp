/*
 * Joins the shared state and the HTTP server into one object that a test or tool controls from its
 * own thread. Constructing it starts the server. Calls that set up or inspect the world go through
 * Impl::locked, so each is a single step as seen by the request threads, and queries return copies
 * that can be used after the lock is released. The address functions and isRunning ask the server
 * directly, without that lock. The Fault builders only describe a failure; inject hands it to the
 * fault plan in the state.
 */
#include "tools/fake-cloud/FakeCloud.h"

#include "tools/fake-cloud/CloudServer.h"
#include "VelmoraBuildConfig.h"

#include <csignal>

class FakeCloud::Impl
{
public:
    // An empty key option selects the key from the build configuration. Ignoring SIGPIPE applies
    // to the whole process and stays in force after this object is gone.
    explicit Impl (const Options& options)
        : state (options.storageFolder, options.keepInMemoryUpTo,
                 options.webApiKey.isNotEmpty() ? options.webApiKey : juce::String (VELMORA_WEB_API_KEY)),
          server (state)
    {
        // A client that hangs up while the server writes must not end the whole process.
        std::signal (SIGPIPE, SIG_IGN);
        if (server.start (options.port))
        {
            const std::lock_guard<std::mutex> guard (state.lock);
            state.storage.setPrefix (base() + "/storage/");
            state.functions.setBaseUrl (base());
        }
    }

    juce::String base() const { return "http://127.0.0.1:" + juce::String (server.port()); }

    // Runs the function while holding the state lock. The plain auto return type drops references,
    // so a function that names a member of the state yields a copy, made before the lock is
    // released. The mutex is not recursive: a function passed in must work on the state it is
    // given and never call back into a FakeCloud method that locks.
    template <typename Function>
    auto locked (Function&& function)
    {
        const std::lock_guard<std::mutex> guard (state.lock);
        return function (state);
    }

    // Declared before the server, which keeps a reference to it. Members are destroyed in reverse
    // order, so the state outlives the server.
    CloudState state;
    CloudServer server;
};

//======================================================================================================
FakeCloud::Fault FakeCloud::Fault::reply (int status, const juce::String& message)
{
    // Sets no kind, so the fault keeps the default one. The three builders below start from this
    // and change only how the body is formed.
    Fault fault;
    fault.status = status;
    fault.text = message;
    return fault;
}

FakeCloud::Fault FakeCloud::Fault::emptyReply (int status)
{
    auto fault = reply (status);
    fault.body = Body::empty;
    return fault;
}

FakeCloud::Fault FakeCloud::Fault::textReply (int status, const juce::String& body)
{
    auto fault = reply (status, body);
    fault.body = Body::text;
    return fault;
}

FakeCloud::Fault FakeCloud::Fault::rawReply (int status, const juce::String& jsonBody)
{
    // The string is neither parsed nor checked here, so a test can pass malformed JSON on purpose.
    auto fault = reply (status, jsonBody);
    fault.body = Body::raw;
    return fault;
}

FakeCloud::Fault FakeCloud::Fault::drop()
{
    Fault fault;
    fault.kind = Kind::drop;
    return fault;
}

FakeCloud::Fault FakeCloud::Fault::delay (int milliseconds)
{
    // Makes waiting the fault's own kind. To add a wait to another fault, use after, which leaves
    // the kind alone.
    Fault fault;
    fault.kind = Kind::delay;
    fault.delayMs = milliseconds;
    return fault;
}

FakeCloud::Fault FakeCloud::Fault::commitThenDrop()
{
    Fault fault;
    fault.kind = Kind::commitThenDrop;
    return fault;
}

FakeCloud::Fault FakeCloud::Fault::throttle (juce::int64 bytesPerSecond)
{
    Fault fault;
    fault.kind = Kind::throttle;
    fault.bytesPerSecond = bytesPerSecond;
    return fault;
}

FakeCloud::Fault FakeCloud::Fault::trickle (int milliseconds)
{
    Fault fault;
    fault.kind = Kind::trickle;
    fault.trickleMs = milliseconds;
    return fault;
}

FakeCloud::Fault FakeCloud::Fault::after (int milliseconds) const
{
    // Works on a copy, so the original fault can be reused. For example, drop().after (500) is
    // still a drop, now with delayMs at 500. A second call replaces the wait instead of adding to
    // it: after (200).after (300) gives 300.
    auto fault = *this;
    fault.delayMs = milliseconds;
    return fault;
}

//======================================================================================================
FakeCloud::FakeCloud() : FakeCloud (Options {}) {}

// The server has been started, or has failed to start, by the time this returns. A port that can't
// be bound raises no error here, so callers check isRunning.
FakeCloud::FakeCloud (Options options) : impl (std::make_unique<Impl> (options)) {}

FakeCloud::~FakeCloud()
{
    // Stops the server while state and server are both still whole. The state lock is not held,
    // because requests that are still finishing may need it.
    impl->server.stop();
}

bool FakeCloud::isRunning() const { return impl->server.isRunning(); }
int FakeCloud::port() const { return impl->server.port(); }
juce::String FakeCloud::baseUrl() const { return impl->base(); }
// Ends in a slash so that a function name can be appended directly.
juce::String FakeCloud::functionsBaseUrl() const { return impl->base() + "/functions/"; }
// Host and port only, without a scheme, unlike the addresses around it.
juce::String FakeCloud::identityHost() const { return "127.0.0.1:" + juce::String (port()); }
juce::String FakeCloud::signInUrl() const { return impl->base() + "/v1/accounts:signInWithCustomToken"; }
juce::String FakeCloud::tokenUrl() const { return impl->base() + "/v1/token"; }
// Must stay the same as the prefix the constructor gives to the storage.
juce::String FakeCloud::storagePrefix() const { return impl->base() + "/storage/"; }

juce::String FakeCloud::webApiKey() const
{
    // Read under the lock because setWebApiKey can change the key while requests are running.
    return impl->locked ([] (CloudState& s) { return s.webApiKey; });
}

//======================================================================================================
void FakeCloud::addUser (const User& user)
{
    impl->locked ([&] (CloudState& s) { s.store.putUser (user); });
}

void FakeCloud::addArtist (const Artist& artist)
{
    impl->locked ([&] (CloudState& s) { s.store.putArtist (artist); });
}

void FakeCloud::addProject (const Project& project)
{
    impl->locked ([&] (CloudState& s) { s.store.putProject (project); });
}

void FakeCloud::setRole (const juce::String& projectId, const juce::String& uid, const juce::String& role)
{
    impl->locked ([&] (CloudState& s) {
        // An unknown project is ignored without any sign to the caller.
        if (auto* project = s.store.findProject (projectId))
        {
            // An empty role removes the entry, so the map holds no blank roles from here. roleOf
            // then reports no role, and projectsOf leaves the project out.
            if (role.isEmpty())
                project->roles.erase (uid);
            else
                project->roles[uid] = role;
        }
    });
}

void FakeCloud::addTrack (const juce::String& projectId, const Track& track)
{
    impl->locked ([&] (CloudState& s) { s.store.putTrack (projectId, track); });
}

void FakeCloud::addTrack (const juce::String& projectId, const juce::String& trackId, const juce::String& title,
                          int versionCount)
{
    // Counting and storing share one hold of the lock, so two tracks added at the same time can't
    // get the same index.
    impl->locked ([&] (CloudState& s) {
        // The current count serves as the next zero-based index: in a project with two tracks, a
        // new one gets 2.
        Track track { trackId, title, s.store.trackCount (projectId), {} };
        // Versions are numbered from 1. A count of 3 gives v1 to v3, and zero or less gives a
        // track without versions.
        for (int number = 1; number <= versionCount; ++number)
        {
            Version version;
            version.number = number;
            // Track T, version 2 gets "seed/T/v2.wav". Only the record is made here; no object is
            // put into storage under this key.
            version.audioObjectKey = "seed/" + trackId + "/v" + juce::String (number) + ".wav";
            version.createdMs = juce::Time::currentTimeMillis();
            version.seeded = true;
            track.versions.push_back (version);
        }
        s.store.putTrack (projectId, track);
    });
}

void FakeCloud::addComment (const juce::String& trackId, const Comment& comment)
{
    impl->locked ([&] (CloudState& s) { s.store.addComment (trackId, comment); });
}

void FakeCloud::setUpdateInfo (const UpdateInfo& info)
{
    impl->locked ([&] (CloudState& s) { s.store.updateInfo = info; });
}

void FakeCloud::setWebApiKey (const juce::String& key)
{
    impl->locked ([&] (CloudState& s) { s.webApiKey = key; });
}

//======================================================================================================
juce::String FakeCloud::issueCustomToken (const juce::String& uid)
{
    return impl->locked ([&] (CloudState& s) {
        // Creates the user first, so that a token is not issued for a uid without a record. The
        // sign-in and claim functions below do the same.
        s.store.ensureUser (uid);
        return s.identity.issueCustomToken (uid);
    });
}

FakeCloud::Tokens FakeCloud::signInDirectly (const juce::String& uid)
{
    return impl->locked ([&] (CloudState& s) {
        s.store.ensureUser (uid);
        return s.identity.startSession (uid);
    });
}

bool FakeCloud::claimLink (const juce::String& linkIdOrCode, const juce::String& uid)
{
    return impl->locked ([&] (CloudState& s) {
        // Runs before the claim, so the user exists afterwards even when the claim returns false.
        s.store.ensureUser (uid);
        return s.links.claim (linkIdOrCode, uid);
    });
}

bool FakeCloud::claimNewestLink (const juce::String& uid)
{
    return impl->locked ([&] (CloudState& s) {
        // Choosing the newest link and claiming it happen under one lock, so no link can be
        // created in between.
        s.store.ensureUser (uid);
        return s.links.claimNewest (uid);
    });
}

void FakeCloud::setAutoClaim (const juce::String& uid)
{
    impl->locked ([&] (CloudState& s) {
        // An empty uid must not create a nameless user, but it is still passed on to the links.
        if (uid.isNotEmpty())
            s.store.ensureUser (uid);
        s.links.setAutoClaim (uid);
    });
}

void FakeCloud::setLinkLifetimeMs (juce::int64 milliseconds)
{
    impl->locked ([&] (CloudState& s) { s.links.setLifetimeMs (milliseconds); });
}

std::vector<FakeCloud::SignInLink> FakeCloud::links() const
{
    return impl->locked ([] (CloudState& s) { return s.links.all(); });
}

void FakeCloud::setIdTokenLifetimeSeconds (int seconds)
{
    impl->locked ([&] (CloudState& s) { s.identity.setLifetimeSeconds (seconds); });
}

void FakeCloud::expireIdTokens()
{
    impl->locked ([] (CloudState& s) { s.identity.expireAll(); });
}

bool FakeCloud::isIdTokenValid (const juce::String& idToken) const
{
    return impl->locked ([&] (CloudState& s) {
        // checkIdToken needs somewhere to put the uid; only its verdict matters here. Every state
        // other than valid counts as false.
        juce::String uid;
        return s.identity.checkIdToken (idToken, uid) == IdentityService::IdTokenState::valid;
    });
}

void FakeCloud::setRefreshRotation (bool rotate, bool invalidateOld)
{
    impl->locked ([&] (CloudState& s) { s.identity.setRotation (rotate, invalidateOld); });
}

void FakeCloud::revokeRefreshTokens (const juce::String& uid, const juce::String& reason)
{
    impl->locked ([&] (CloudState& s) { s.identity.revoke (uid, reason); });
}

void FakeCloud::restoreRefreshTokens (const juce::String& uid)
{
    impl->locked ([&] (CloudState& s) { s.identity.restore (uid); });
}

juce::String FakeCloud::latestRefreshToken (const juce::String& uid) const
{
    return impl->locked ([&] (CloudState& s) { return s.identity.latestRefreshToken (uid); });
}

//======================================================================================================
void FakeCloud::inject (const juce::String& target, const Fault& fault, int times)
{
    impl->locked ([&] (CloudState& s) { s.faults.add (target, fault, times); });
}

void FakeCloud::clearFaults()
{
    impl->locked ([] (CloudState& s) { s.faults.clear(); });
}

int FakeCloud::pendingFaults (const juce::String& target) const
{
    return impl->locked ([&] (CloudState& s) { return s.faults.pending (target); });
}

//======================================================================================================
std::vector<FakeCloud::RequestRecord> FakeCloud::requests() const
{
    return impl->locked ([] (CloudState& s) { return s.log.all(); });
}

std::vector<FakeCloud::RequestRecord> FakeCloud::requestsTo (const juce::String& target) const
{
    return impl->locked ([&] (CloudState& s) { return s.log.to (target); });
}

void FakeCloud::clearRequests()
{
    impl->locked ([] (CloudState& s) { s.log.clear(); });
}

std::optional<FakeCloud::User> FakeCloud::user (const juce::String& uid) const
{
    // The return type is spelled out because the two returns have different types, which auto
    // could not reconcile.
    return impl->locked ([&] (CloudState& s) -> std::optional<User> {
        const auto* found = s.store.findUser (uid);
        if (found == nullptr)
            return std::nullopt;
        auto copy = *found;
        // Added to the copy only. Adding it to the record would count the stored bytes again on
        // each call. With 1,200,000,000 recorded and 5,000,000 in storage, every call gives
        // 1,205,000,000.
        copy.bytesUsed += s.storage.bytesOf (uid);
        return copy;
    });
}

std::optional<FakeCloud::Project> FakeCloud::project (const juce::String& projectId) const
{
    return impl->locked ([&] (CloudState& s) -> std::optional<Project> {
        const auto* found = s.store.findProject (projectId);
        // The record is copied under the lock, since a request could change it as soon as the lock
        // is released. The track and object queries follow the same pattern.
        return found != nullptr ? std::optional<Project> (*found) : std::nullopt;
    });
}

std::vector<FakeCloud::Project> FakeCloud::projects() const
{
    return impl->locked ([] (CloudState& s) { return s.store.allProjects(); });
}

std::vector<FakeCloud::Artist> FakeCloud::artists() const
{
    return impl->locked ([] (CloudState& s) { return s.store.allArtists(); });
}

std::vector<FakeCloud::Track> FakeCloud::tracks (const juce::String& projectId) const
{
    return impl->locked ([&] (CloudState& s) { return s.store.tracksOf (projectId); });
}

std::optional<FakeCloud::Track> FakeCloud::track (const juce::String& trackId) const
{
    return impl->locked ([&] (CloudState& s) -> std::optional<Track> {
        const auto* found = s.store.findTrack (trackId);
        return found != nullptr ? std::optional<Track> (*found) : std::nullopt;
    });
}

std::vector<FakeCloud::Version> FakeCloud::versions (const juce::String& trackId) const
{
    // track takes and releases the lock itself, so this reads its own copy without locking. An
    // unknown track and a track without versions both give an empty list.
    const auto found = track (trackId);
    return found ? found->versions : std::vector<Version> {};
}

std::vector<FakeCloud::BlockedReport> FakeCloud::reports() const
{
    // The list is copied out, so later reports don't appear in a result the caller already holds.
    return impl->locked ([] (CloudState& s) { return s.store.reports; });
}

juce::StringArray FakeCloud::discards() const
{
    return impl->locked ([] (CloudState& s) { return s.store.discards; });
}

std::vector<FakeCloud::Presign> FakeCloud::presigns() const
{
    return impl->locked ([] (CloudState& s) { return s.storage.presigns(); });
}

std::vector<FakeCloud::StoredObject> FakeCloud::objects() const
{
    return impl->locked ([] (CloudState& s) { return s.storage.objects(); });
}

std::optional<FakeCloud::StoredObject> FakeCloud::object (const juce::String& key) const
{
    return impl->locked ([&] (CloudState& s) -> std::optional<StoredObject> {
        const auto* found = s.storage.find (key);
        return found != nullptr ? std::optional<StoredObject> (*found) : std::nullopt;
    });
}

bool FakeCloud::copyObjectTo (const juce::String& key, const juce::File& destination) const
{
    // The copy runs under the state lock, so requests that need the state wait until the file is
    // written.
    return impl->locked ([&] (CloudState& s) { return s.storage.copyTo (key, destination); });
}
