#include "ui/AudioPluginAudioProcessorEditor.h"
#include "cloud/Library.h"
#include "cloud/SessionStore.h"
#include "engine/AudioPluginAudioProcessor.h"
#include "engine/JsonReader.h"
#include "ui/Theme.h"

namespace
{
using State = Model::BounceState;
using SafeEditor = juce::Component::SafePointer<AudioPluginAudioProcessorEditor>;

bool belowReview (State s)
{
    return s == State::idle || s == State::armed || s == State::recording;
}

// Complete: an artist and a project, and a track by id or by the title of a track not created yet.
bool isComplete (const Model::LinkedTrack& link)
{
    return link.artistId.isNotEmpty() && link.projectId.isNotEmpty()
        && (link.trackId.isNotEmpty() || link.trackTitle.isNotEmpty());
}
} // namespace

AudioPluginAudioProcessorEditor::AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& p)
    : AudioProcessorEditor (p),
      audioProcessor (p),
      bouncePanel (p.capture, p.preview, p.uploader, p.stemsHost, p.autoSend, p.controller, p.workers),
      sidePanel (p.client, p.stemsHost),
      loginView (p.networkPool),
      projectPicker (p.client),
      newProjectForm (p.client),
      trackPicker (p.client)
{
    const int width = juce::jlimit (minWidth, maxWidth, p.editorWidth.load());
    const int height = juce::jlimit (minHeight, maxHeight, p.editorHeight.load());

    setLookAndFeel (&sharedLook.get());
    header.setAccount (account);

    header.onSignOut = [this] { signOut(); };
    addAndMakeVisible (header);

    trackCard.onTrackSelected = [this] (int index) { linkTrack (project, index, {}); };
    trackCard.onNewTrackName = [this] (const juce::String& title)
    {
        project.tracks.push_back ({ title, 0, {} });
        linkTrack (project, (int) project.tracks.size() - 1, {});
    };
    trackCard.onRemoveLink = [this] { removeLink(); };
    addChildComponent (trackCard);

    bouncePanel.onStateChanged = [this] (State s) { bounceStateChanged (s); };
    bounceStateChanged (bouncePanel.getState());
    bouncePanel.onVersionUploaded = [this] (int version, const juce::String& trackId) { versionUploaded (version, trackId); };
    addChildComponent (bouncePanel);

    sidePanel.comments.onSeek = [this] (double seconds, const juce::String& label) { seek (seconds, label); };
    addChildComponent (sidePanel);

    footer.setAccount (account);
    addChildComponent (footer);

    loginView.onSignedIn = [this] (const AccountSession& s)
    {
        audioProcessor.sessionStore.save (s);
        signIn (s);
    };
    addChildComponent (loginView);

    projectPicker.onProjectChosen = [this] (const Model::ProjectSummary& summary, const juce::Image& cover)
    {
        trackPicker.load (summary, cover);
        showScreen (Screen::tracks);
    };
    projectPicker.onNewProject = [this] (const std::vector<Model::ArtistSummary>& artists)
    {
        showScreen (Screen::newProject);
        newProjectSession = sessionGeneration;
        newProjectForm.start (artists);
    };
    addChildComponent (projectPicker);

    newProjectForm.onBack = [this] { showScreen (Screen::projects); };
    newProjectForm.onCreated = [this] (const Model::ProjectSummary& summary)
    {
        // A project whose creation outlived its session (signed out meanwhile) opens nothing.
        if (newProjectSession != sessionGeneration)
            return;

        trackPicker.load (summary, {});
        showScreen (Screen::tracks);
    };
    addChildComponent (newProjectForm);

    trackPicker.onBack = [this] { showScreen (Screen::projects); };
    trackPicker.onTrackChosen = [this] (const Model::Project& chosen, int index, const juce::Image& cover)
    {
        linkTrack (chosen, index, cover);
    };
    trackPicker.onNewTrack = [this] (const Model::Project& chosen, const juce::String& title, const juce::Image& cover)
    {
        auto copy = chosen;
        copy.tracks.push_back ({ title, 0, {} });
        linkTrack (copy, (int) copy.tracks.size() - 1, cover);
    };
    addChildComponent (trackPicker);

    Theme::style (signedOutNotice, Theme::Text::caption, Theme::Colours::destructive, juce::Justification::centred);
    signedOutNotice.setText (signedOutWhileSendingText, juce::dontSendNotification);
    addChildComponent (signedOutNotice);

    Theme::style (storeNotice, Theme::Text::footnote, Theme::Colours::warning, juce::Justification::centredLeft);
    storeNotice.setText (SessionStore::notRememberedText, juce::dontSendNotification);
    addChildComponent (storeNotice);

    Theme::style (checkingSignIn, Theme::Text::secondary, Theme::Colours::textSecondary, juce::Justification::centred);
    checkingSignIn.setText (juce::String::fromUTF8 (checkingSignInText), juce::dontSendNotification);
    addChildComponent (checkingSignIn);
    audioProcessor.sessionStore.onNotice = [this] { showStoreNotice(); };
    showStoreNotice();

    // The service ending the session is not the user signing out: a take waiting for review or an
    // upload stays as it is (see sessionLost).
    audioProcessor.onSignedOut = [this] { sessionLost(); };

    if (audioProcessor.session.isSignedIn())
        signIn (audioProcessor.session);
    else
        restoreStoredSession();

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    setSize (width, height);

    addChildComponent (updateRequired);

    applyUpdateInfo (audioProcessor.updateCheck.info);
    audioProcessor.updateCheck.check ([safe = SafeEditor (this)] (const UpdateCheck::Info& info)
    {
        if (safe != nullptr)
            safe->applyUpdateInfo (info);
    });
}

AudioPluginAudioProcessorEditor::~AudioPluginAudioProcessorEditor()
{
    audioProcessor.onSignedOut = nullptr;
    audioProcessor.sessionStore.onNotice = nullptr;
    setLookAndFeel (nullptr);
}

//==================================================================================================
void AudioPluginAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::background);
}

void AudioPluginAudioProcessorEditor::resized()
{
    const int w = getWidth(), h = getHeight();

    // Some hosts size a window they hide to nothing: neither layout nor the stored size follow it.
    if (w <= 0 || h <= 0)
        return;

    updateRequired.setBounds (0, 0, w, h);

    // The stored size stays within the limits, whatever size a host forces on the window.
    audioProcessor.editorWidth = juce::jlimit (minWidth, maxWidth, w);
    audioProcessor.editorHeight = juce::jlimit (minHeight, maxHeight, h);

    const int band = juce::jlimit (0, 52, h - 48);
    loginView.setBounds (24, 24 + band, juce::jmax (0, w - 48), juce::jmax (0, (h - 48) - band));
    signedOutNotice.setBounds (24, 24 + band, juce::jmax (0, w - 48), juce::jmin (20, juce::jmax (0, (h - 48) - band)));
    checkingSignIn.setBounds (loginView.getBounds());

    const int footerHeight = juce::jmin (h, 52);
    footer.setBounds (0, h - footerHeight, w, footerHeight);

    // The column between the top margin and the footer; each band is cut at 0, never negative.
    const int cw = juce::jmax (0, w - 48);
    int remaining = juce::jmax (0, h - 52 - 24);
    int y = 24;
    auto take = [&remaining] (int wanted) { const int part = juce::jmin (remaining, wanted); remaining -= part; return part; };

    const int headerHeight = take (36);
    header.setBounds (24, y, cw, headerHeight);
    y += headerHeight;
    const int gap = take (16);
    storeNotice.setBounds (24, y, cw, gap);
    y += gap;

    const int pickerHeight = juce::jmax (0, remaining - 12);
    projectPicker.setBounds (24, y, cw, pickerHeight);
    trackPicker.setBounds (24, y, cw, pickerHeight);
    newProjectForm.setBounds (24, y, cw, pickerHeight);

    const int cardHeight = take (112);
    trackCard.setBounds (24, y, cw, cardHeight);
    y += cardHeight + take (16);
    take (12);

    if (screen == Screen::currentTrack && belowReview (bouncePanel.getState()))
    {
        // A window narrower than its limits (a host that ignores them) gets what fits.
        bouncePanel.setBounds (24, y, juce::jmin (320, cw), remaining);
        sidePanel.setBounds (368, y, juce::jmax (0, cw - 344), remaining);
    }
    else
    {
        bouncePanel.setBounds (24, y, cw, remaining);
    }
}

void AudioPluginAudioProcessorEditor::showScreen (Screen s)
{
    screen = s;
    const bool login = s == Screen::login;

    header.setAccountVisible (! login);
    footer.setVisible (! login);
    loginView.setVisible (login);
    projectPicker.setVisible (s == Screen::projects);
    newProjectForm.setVisible (s == Screen::newProject);
    trackPicker.setVisible (s == Screen::tracks);
    trackCard.setVisible (s == Screen::currentTrack);
    bouncePanel.setVisible (s == Screen::currentTrack);
    updateSidePanel();
    signedOutNotice.setVisible (login && audioProcessor.signedOutWhileSending);

    header.repaint();
    resized();
}

// The keyring could not keep the sign-in: said once, in the line under the header, for as long as
// this window is open.
void AudioPluginAudioProcessorEditor::showStoreNotice()
{
    if (! audioProcessor.sessionStore.hasNotice())
        return;

    storeNotice.setText (audioProcessor.sessionStore.noticeText(), juce::dontSendNotification);
    storeNotice.setVisible (true);
    audioProcessor.sessionStore.noticeShown();
}

void AudioPluginAudioProcessorEditor::updateSidePanel()
{
    sidePanel.setVisible (screen == Screen::currentTrack && belowReview (bouncePanel.getState()));
}

void AudioPluginAudioProcessorEditor::bounceStateChanged (State state)
{
    const auto previous = bounceState;
    bounceState = state;

    // The storage used changed with the upload.
    if ((state == State::done || state == State::failed) && previous == State::uploading)
        loadAccount (false);

    updateSidePanel();
    trackCard.setEnabled (state != State::uploading);
    resized();
}

void AudioPluginAudioProcessorEditor::versionUploaded (int versionNumber, const juce::String& trackId)
{
    if (screen != Screen::currentTrack || trackIndex < 0 || trackIndex >= (int) project.tracks.size())
        return;

    auto& track = project.tracks[(size_t) trackIndex];

    if (track.trackId.isEmpty())
        track.trackId = trackId;

    if (versionNumber > 0)
        track.versionCount = versionNumber;

    showCurrentTrack();
    refreshLinkedProject();
    sidePanel.comments.refresh();
}

//==================================================================================================
void AudioPluginAudioProcessorEditor::signIn (const AccountSession& newSession)
{
    ++sessionGeneration;
    checkingSignIn.setVisible (false);
    audioProcessor.session = newSession;
    audioProcessor.signedOutWhileSending = false;
    signedOutNotice.setVisible (false);

    // Signed in, a stored sign-in that could not be read no longer matters.
    if (storeNotice.getText() == SessionStore::notReadText)
        storeNotice.setVisible (false);

    account.userName = newSession.userName;
    header.setAccount (account);
    header.avatar = newSession.avatar;
    header.repaint();

    if (! newSession.avatar.isValid() && newSession.profilePictureUrl.isNotEmpty())
    {
        audioProcessor.client.downloadImage (newSession.profilePictureUrl,
            [safe = SafeEditor (this), generation = sessionGeneration] (const juce::Image& image)
            {
                if (safe == nullptr || safe->sessionGeneration != generation)
                    return;

                safe->audioProcessor.session.avatar = image;
                safe->header.avatar = image;
                safe->header.repaint();
            });
    }

    loadAccount (true);
    showHome();
}

void AudioPluginAudioProcessorEditor::signOut()
{
    // Only the user's own sign-out ends what the panel holds (a take in review, a manual upload).
    bouncePanel.setState (State::idle);
    forgetSession();
}

void AudioPluginAudioProcessorEditor::forgetSession()
{
    audioProcessor.session.clear();
    audioProcessor.sessionStore.clear();
    endSession();
}

// The stored session comes from the keyring's own thread, which may take a while (a locked
// keyring): the sign-in screen says it is checking, without asking for a code, until it answers.
// Not signed in then, the sign-in begins, but a take or an upload left from before (a session the
// service ended while no window was open) stays for the next sign-in. Only a keyring that answered
// "nothing stored" loses the stored item: one that could not be read keeps it, and the store's
// notice tells the user.
void AudioPluginAudioProcessorEditor::restoreStoredSession()
{
    showScreen (Screen::login);

    checkingSignIn.setVisible (true);

    audioProcessor.sessionStore.load ([safe = SafeEditor (this), generation = sessionGeneration] (const SessionStore::Loaded& stored)
    {
        if (safe == nullptr || safe->sessionGeneration != generation)
            return;

        auto& session = safe->audioProcessor.session;

        // A restored state may have signed the processor in meanwhile: that session counts.
        if (stored.session.has_value() && ! session.isSignedIn())
            session = *stored.session;

        if (session.isSignedIn())
            safe->signIn (session);
        else if (stored.unavailable)
            safe->endSession();     // what is stored stays: the next window asks again
        else
            safe->forgetSession();
    });
}

// The service ended the session (revoked, refresh refused): the processor has already forgotten
// it and its stored copy. The window goes to the sign-in, but a take waiting for review or an
// upload is left alone: they are the user's work, and they are still there after the next sign-in.
void AudioPluginAudioProcessorEditor::sessionLost()
{
    endSession();
}

void AudioPluginAudioProcessorEditor::endSession()
{
    ++sessionGeneration;
    checkingSignIn.setVisible (false);
    ++linkGeneration;
    header.avatar = {};
    header.repaint();
    showScreen (Screen::login);
    loginView.requestNewLink();
    loginView.startTimer (1000);
}

void AudioPluginAudioProcessorEditor::loadAccount (bool resetTier)
{
    if (resetTier)
    {
        account.tier = {};
        footer.setAccount (account);
    }

    audioProcessor.client.call ("pluginAccount", juce::var (new juce::DynamicObject()),
        [safe = SafeEditor (this), generation = sessionGeneration] (const VelmoraApi::Result& result)
        {
            if (safe == nullptr || safe->sessionGeneration != generation || result.error.isNotEmpty())
                return;

            auto& editor = *safe;
            const auto& reply = result.json;
            editor.account.tier = JsonReader::toText (reply.getProperty ("tier", {}));
            editor.account.bytesUsed = JsonReader::toInt64 (reply["bytesUsed"]);
            editor.account.storageLimit = JsonReader::toInt64 (reply["storageLimit"]);
            editor.account.unlimited = JsonReader::toBool (reply.getProperty ("unlimited", false));
            editor.footer.setAccount (editor.account);

            auto& quota = editor.audioProcessor.controller.quota;
            quota.unlimited = editor.account.unlimited;
            quota.bytesUsed = editor.account.bytesUsed;
            quota.storageLimit = editor.account.storageLimit;
            quota.known = true;
            quota.quotaAt = juce::Time::getMillisecondCounter();
        });
}

void AudioPluginAudioProcessorEditor::showHome()
{
    ++linkGeneration;
    const auto link = audioProcessor.getLinkedTrack();

    if (! isComplete (link))
    {
        showScreen (Screen::projects);
        projectPicker.load();
        return;
    }

    project = {};
    project.name = link.projectName;
    project.artistName = link.artistName;
    project.tracks = { { link.trackTitle, link.trackId.isNotEmpty() ? -1 : 0, link.trackId } };
    project.projectId = link.projectId;
    project.artistId = link.artistId;
    project.coverUrl = link.coverUrl;
    trackIndex = 0;

    showCurrentTrack();
    showScreen (Screen::currentTrack);

    audioProcessor.client.downloadImage (link.coverUrl,
        [safe = SafeEditor (this), generation = linkGeneration] (const juce::Image& image)
        {
            if (safe == nullptr || safe->linkGeneration != generation)
                return;

            safe->trackCard.cover = image;
            safe->trackCard.repaint();
        });

    refreshLinkedProject();
}

void AudioPluginAudioProcessorEditor::showCurrentTrack()
{
    const auto& track = project.tracks[(size_t) trackIndex];
    const bool forApproval = project.role == "Creative";
    const int nextVersion = track.versionCount < 0 ? 0 : track.versionCount + 1;
    int orderIndex = project.createdTracksLeftOut;   // a cut list still counts every track there is

    for (auto& t : project.tracks)
        if (t.trackId.isNotEmpty())
            ++orderIndex;

    juce::StringArray titles;
    for (auto& t : project.tracks)
        titles.add (t.title);

    // A menu still open on the card lists the tracks it opened with: another list closes it.
    if (titles != trackCard.trackTitles)
        trackCard.closeMenu();

    trackCard.projectTitle = project.name;
    trackCard.selected = trackIndex;
    trackCard.canCreate = ! forApproval;
    trackCard.trackTitles = titles;
    trackCard.trackTitle = track.title;
    trackCard.projectLine.setText (project.name + " - " + project.artistName, juce::dontSendNotification);
    trackCard.titleLabel.setText (track.title, juce::dontSendNotification);
    trackCard.versionLine.setText (track.versionCount < 0 ? juce::String ("Checking versions...")
                                                          : "Next bounce: v" + juce::String (track.versionCount + 1),
                                   juce::dontSendNotification);
    trackCard.repaint();

    sidePanel.comments.setTrack (project.artistId, project.projectId, track.trackId);

    bouncePanel.forApproval = forApproval;
    bouncePanel.target = { project.artistId, project.projectId, track.trackId, project.artistName,
                           project.name,     track.title,       project.coverUrl, track.title };
    bouncePanel.nextVersion = nextVersion;
    bouncePanel.orderIndex = orderIndex;

    BounceController::Target target;
    target.setLink ({ project.artistId, project.projectId, track.trackId, project.artistName, project.name, track.title,
                      project.coverUrl });
    target.nextVersion = nextVersion;
    target.orderIndex = orderIndex;
    target.forApproval = forApproval;
    audioProcessor.controller.setTarget (target);

    if (bouncePanel.getState() == State::idle)
        bouncePanel.setState (State::idle);
}

void AudioPluginAudioProcessorEditor::refreshLinkedProject()
{
    auto* data = new juce::DynamicObject();
    data->setProperty ("artistId", project.artistId);
    data->setProperty ("projectId", project.projectId);

    auto received = std::make_shared<Model::Project>();

    audioProcessor.client.call ("pluginListTracks", juce::var (data),
        [received, keep = audioProcessor.getLinkedTrack().trackId] (VelmoraApi::Result& result)
        {
            // On the network thread: however long the reply, only the records travel on, and the
            // linked track among them even when the list was cut before it.
            if (result.error.isEmpty())
                *received = Library::parseProjectWithTracks (result.json, keep);

            result.json = juce::var();
        },
        [safe = SafeEditor (this), generation = linkGeneration, received] (const VelmoraApi::Result& result)
        {
            // After a sign-out, another link or a lost session the reply no longer speaks for the
            // link on screen: a 403 that came with a revoked session must not unlink anything.
            if (safe == nullptr || safe->linkGeneration != generation)
                return;

            auto& editor = *safe;
            const auto link = editor.audioProcessor.getLinkedTrack();
            const bool uploading = editor.bouncePanel.getState() == State::uploading;

            if (result.status == 403 || result.status == 404)
            {
                if (! uploading)
                    editor.removeLink();
                return;
            }

            if (result.error.isNotEmpty())
                return;

            auto fresh = std::move (*received);

            if (link.artistId.isNotEmpty() && link.projectId.isNotEmpty() && link.trackId.isEmpty()
                && link.trackTitle.isNotEmpty())
                fresh.tracks.push_back ({ link.trackTitle, 0, {} });

            int match = -1;

            for (int i = 0; i < (int) fresh.tracks.size(); ++i)
            {
                const auto& t = fresh.tracks[(size_t) i];

                if (t.trackId == link.trackId && (link.trackId.isNotEmpty() || t.title == link.trackTitle))
                    match = i;
            }

            if (match < 0)
            {
                if (! uploading)
                    editor.removeLink();
                return;
            }

            editor.project = fresh;
            editor.trackIndex = match;
            editor.audioProcessor.setLinkedTrack ({ fresh.artistId, fresh.projectId, link.trackId, fresh.artistName,
                                                    fresh.name, fresh.tracks[(size_t) match].title, fresh.coverUrl });
            editor.showCurrentTrack();
        });
}

void AudioPluginAudioProcessorEditor::linkTrack (const Model::Project& newProject, int index, const juce::Image& cover)
{
    // The index comes from a menu or a click on a list that may have changed since: one that names
    // no track of the project links nothing.
    if (index < 0 || index >= (int) newProject.tracks.size())
        return;

    bouncePanel.setState (State::idle);
    ++linkGeneration;

    if (&newProject != &project)
        project = newProject;

    trackIndex = index;
    const auto& track = project.tracks[(size_t) index];
    audioProcessor.setLinkedTrack ({ project.artistId, project.projectId, track.trackId, project.artistName, project.name,
                                     track.title, project.coverUrl });

    if (cover.isValid())
    {
        trackCard.cover = cover;
        trackCard.repaint();
    }

    showCurrentTrack();
    showScreen (Screen::currentTrack);
}

void AudioPluginAudioProcessorEditor::removeLink()
{
    bouncePanel.setState (State::idle);
    ++linkGeneration;
    audioProcessor.setLinkedTrack ({});
    trackCard.cover = {};
    trackCard.repaint();
    showScreen (Screen::projects);
    projectPicker.load();
}

void AudioPluginAudioProcessorEditor::applyUpdateInfo (const UpdateCheck::Info& info)
{
    const bool known = info.status == UpdateCheck::updateAvailable || info.status == UpdateCheck::updateRequired;
    const auto version = known ? info.latestVersion : juce::String();
    const auto url = known ? info.downloadURL : juce::String();

    header.downloadUrl = url;

    const auto text = "Update available" + (version.isNotEmpty() ? " (" + version + ")" : juce::String());

    if (header.updateButton.getButtonText() != text)
    {
        header.updateButton.setButtonText (text);
        header.updateButton.repaint();
    }

    header.updateButton.setTooltip ("Download Velmora Bounce " + version);
    header.updateButton.setVisible (url.isNotEmpty());
    header.resized();

    if (info.status == UpdateCheck::updateRequired)
    {
        updateRequired.downloadUrl = info.downloadURL;
        auto versions = juce::String ("Installed: ") + UpdateCheck::installedVersion;

        if (info.latestVersion.isNotEmpty())
            versions << juce::String::fromUTF8 ("  \xc2\xb7  New: ") << info.latestVersion;

        updateRequired.versionsLabel.setText (versions, juce::dontSendNotification);
        updateRequired.setVisible (true);
        updateRequired.toFront (false);
    }
    else
    {
        updateRequired.setVisible (false);
    }
}

//==================================================================================================
void AudioPluginAudioProcessorEditor::seek (double seconds, const juce::String& label)
{
    sidePanel.showHint (dawTransport->seek (seconds, label));
}
