/*
 * Signs a user in with a linking code: it fetches the code, shows it as a QR code, polls until it
 * is claimed, asks whether the account is right, then trades the confirmation for tokens and hands
 * the session to onSignedIn. setStep() switches what is shown for each stage. Network work runs on
 * the pool through inBackground() and its results come back on the message thread, where the
 * handlers compare link id, step or request number to drop late replies. Polls, expiry and delayed
 * renewals advance with the timer's ticks.
 */
#include "ui/LoginView.h"
#include "cloud/NetworkJob.h"
#include "engine/JsonReader.h"
#include "platform/Launcher.h"
#include "ui/DrawImageClipped.h"
#include "ui/NewProjectView.h"
#include "ui/Theme.h"
#include "ui/UpperCase.h"

namespace
{
constexpr const char* instructionsText =
    "1. Open the Camera on your iPhone\n2. Scan the code: the Velmora app opens\n3. Come back here and confirm";

// The data of the status, confirm and cancel calls.
juce::var linkPayload (const juce::String& linkId, const juce::String& pollSecret)
{
    // The var takes a counted reference to the object and frees it with the last one, so nothing
    // here deletes it.
    auto* data = new juce::DynamicObject();
    data->setProperty ("linkId", linkId);
    data->setProperty ("pollSecret", pollSecret);
    return juce::var (data);
}

juce::var emptyObject()
{
    return juce::var (new juce::DynamicObject());
}

// "4:05" for 245 seconds: minutes unpadded, seconds in two digits.
juce::String countdown (juce::int64 remainingSeconds)
{
    return juce::String (remainingSeconds / 60) + ":" + juce::String (remainingSeconds % 60).paddedLeft ('0', 2);
}
} // namespace

LoginView::LoginView (NetworkPool& p) : pool (p)
{
    // Both calls go through members that can be replaced or left empty; the code that uses them
    // checks for an empty one.
    fetchPicture = [] (const juce::String& url) { return VelmoraApi::downloadImage (url); };
    openUrl = [] (const std::string& url) { return Launcher::openUrl (url); };

    using namespace Theme::Colours;
    title.setText ("Connect to Velmora", juce::dontSendNotification);
    Theme::style (title, Theme::Text::title, textPrimary, juce::Justification::centredLeft);
    instructions.setText (instructionsText, juce::dontSendNotification);
    Theme::style (instructions, Theme::Text::body, textSecondary, juce::Justification::topLeft);
    status.setText ("Getting a code...", juce::dontSendNotification);
    Theme::style (status, Theme::Text::caption, textSecondary, juce::Justification::centredLeft);
    Theme::style (error, Theme::Text::secondary, textSecondary, juce::Justification::centred);
    Theme::style (name, Theme::Text::title, textPrimary, juce::Justification::centred);
    Theme::style (question, Theme::Text::secondary, textSecondary, juce::Justification::centred);

    styleButton (browserButton, surfaceSecondary, textPrimary);
    styleButton (cancelButton, surfaceSecondary, textPrimary);
    styleButton (confirmButton, accent, onAccent);
    styleButton (retryButton, accent, onAccent);

    noBrowserNote.setText (noBrowserText, juce::dontSendNotification);
    Theme::style (noBrowserNote, Theme::Text::caption, textSecondary, juce::Justification::centredLeft);
    styleField (linkField, {});
    // The address can't be edited, but taking the focus selects all of it, ready to copy.
    linkField.setReadOnly (true);
    linkField.setCaretVisible (false);
    linkField.setSelectAllWhenFocused (true);
    linkField.setMultiLine (false);
    linkField.setScrollbarsShown (false);

    browserButton.onClick = [this] { openInBrowser(); };
    confirmButton.onClick = [this] { confirm(); };
    cancelButton.onClick = [this] { cancel(); };
    retryButton.onClick = [this] { requestNewLink(); };

    // All children start hidden; setStep() picks the ones to show.
    for (auto* child : std::initializer_list<juce::Component*> { &qr, &title, &instructions, &status, &error, &name,
                                                                 &question, &browserButton, &confirmButton,
                                                                 &cancelButton, &retryButton, &noBrowserNote, &linkField })
        addChildComponent (child);
}

LoginView::~LoginView()
{
    // No tick may reach a view whose members are being torn down.
    stopTimer();
}

// Runs `work` on a pool thread and `done` on the message thread. `work` must capture copies and
// never the view, which may be closed while it runs; `done` gets the view as an argument and is
// skipped if the view is gone.
template <typename Result>
void LoginView::inBackground (std::function<Result()> work, std::function<void (LoginView&, const Result&)> done)
{
    juce::Component::SafePointer<LoginView> safe (this);

    NetworkJob::add (pool, [safe, work = std::move (work), done = std::move (done)]() mutable
    {
        // Shared, so that copying the callback on its way to the message thread doesn't copy the
        // result.
        auto result = std::make_shared<Result> (work());

        juce::MessageManager::callAsync ([safe, result, done = std::move (done)]
        {
            if (auto* view = safe.getComponent())
                done (*view, *result);
        });
    });
}

// Numbers each link start and poll, so that a reply can be told from the one now awaited. If poll
// 3 is still out when start 4 goes off, the reply to 3 leaves `busy` set and only the reply to 4
// clears it.
int LoginView::markBusy()
{
    busy = true;
    busyRequest = ++requests;
    return busyRequest;
}

void LoginView::endBusy (int request)
{
    // Only the reply of the request in flight clears the flag: a late reply of an older one must not
    // let a second poll start beside the current one.
    if (request == busyRequest)
        busy = false;
}

void LoginView::requestNewLink()
{
    // Zero means that no delayed renewal is pending, so a tick can't ask for a second code while
    // this request runs.
    renewAt = 0;
    // With the id gone, late replies to polls, picture fetches and sign-ins for the old code no
    // longer match and are dropped.
    linkId.clear();
    userName.clear();
    avatar = {};
    const auto request = markBusy();
    latestStart = request;
    setStep (Step::gettingCode);

    inBackground<VelmoraApi::Result> ([] { return VelmoraApi::callFunction ("pluginLinkStart", emptyObject(), {}); },
                                      [request] (LoginView& view, const VelmoraApi::Result& result)
                                      { view.startReceived (request, result); });
}

void LoginView::startReceived (int request, const VelmoraApi::Result& result)
{
    // Comes before the checks below because the flag must be freed even when the reply itself is
    // thrown away.
    endBusy (request);

    // A newer code was asked for meanwhile: this one is of no use any more.
    if (request != latestStart || step != Step::gettingCode)
        return;

    if (result.error.isNotEmpty())
    {
        fail (result.error);
        return;
    }

    const auto& reply = result.json;
    linkId = reply["linkId"].toString();
    pollSecret = reply["pollSecret"].toString();
    codeText = reply["url"].toString();
    webAddress = reply["webUrl"].toString();
    // Must be in milliseconds, as it is compared with wallClockMs().
    expiresAt = JsonReader::toInt64 (reply["expiresAt"]);

    // The web address may be missing: the code can still be scanned, and only the browser button
    // stays disabled.
    if (linkId.isEmpty() || pollSecret.isEmpty() || codeText.isEmpty())
    {
        linkId.clear();
        fail (unexpectedAnswerText);
        return;
    }

    // A text that can't be turned into a QR code ends in the failed step, where the user can
    // retry.
    if (! qr.setText (codeText))
    {
        linkId.clear();
        fail (codeTooLongText);
        return;
    }

    // Already past its expiry by this machine's clock: the clock runs ahead of the service's (or the
    // service sent a dead code). Either way this clock can't time the code: the service's answer to
    // the polls decides when it is renewed.
    expiredOnArrival = wallClockMs() >= expiresAt;
    confirmedByService = false;
    setStep (Step::showingCode);
}

// One renewal per code: the code leaves the screen with it. Codes that keep running out before the
// service ever called them valid (it keeps answering "expired", or a code outlives nothing on this
// clock) are renewed ever more slowly, so a window left open never turns into a request loop.
void LoginView::renew()
{
    // The count runs on across codes until pollReceived() sets it back to 0, when the service
    // calls a code pending or claimed.
    if (! confirmedByService)
        ++unconfirmedRenewals;

    const auto wait = renewalDelayMs (unconfirmedRenewals);

    if (wait == 0)
    {
        requestNewLink();
        return;
    }

    // "Getting a code..." until the tick that ends the wait asks for it.
    linkId.clear();
    userName.clear();
    avatar = {};
    // The step goes back to gettingCode with no request behind it, so no start reply may pass for
    // a current one.
    latestStart = 0;
    renewAt = wallClockMs() + wait;
    setStep (Step::gettingCode);
}

// The wait doubles with each further unconfirmed renewal: none for counts 0 and 1,
// firstRenewalDelayMs for 2, twice that for 3, four times for 4, up to maxRenewalDelayMs. Limiting
// the shift to 16 keeps it in range however high the count climbs.
juce::int64 LoginView::renewalDelayMs (int unconfirmed)
{
    if (unconfirmed <= 1)
        return 0;

    return juce::jmin ((juce::int64) maxRenewalDelayMs, (juce::int64) firstRenewalDelayMs << juce::jmin (unconfirmed - 2, 16));
}

void LoginView::timerCallback()
{
    const auto now = wallClockMs();

    // A renewAt of 0 means the request is already on its way, and its reply ends this step rather
    // than a tick.
    if (step == Step::gettingCode && renewAt != 0 && now >= renewAt)
    {
        requestNewLink();
        return;
    }

    if (step != Step::showingCode)
        return;

    // A window left open always shows a code that works: one that runs out is replaced.
    if (! expiredOnArrival && now >= expiresAt)
    {
        renew();
        return;
    }

    // A code this clock can't time shows no countdown rather than a wrong one.
    status.setText (expiredOnArrival ? juce::String() : "Code expires in " + countdown ((expiresAt - now) / 1000),
                    juce::dontSendNotification);

    const auto t = ticks++;

    // Polls go out on every second tick spent showing a code. A poll that is still unanswered
    // makes the next one skip its turn, so slow replies don't pile up.
    if (t % 2 == 1 && ! busy)
        startPoll();
}

void LoginView::startPoll()
{
    const auto request = markBusy();
    // Kept with the request, so that the reply can be matched with the code on screen when it
    // arrives.
    const auto forLink = linkId;
    const auto data = linkPayload (linkId, pollSecret);

    inBackground<VelmoraApi::Result> ([data] { return VelmoraApi::callFunction ("pluginLinkStatus", data, {}); },
                                      [forLink, request] (LoginView& view, const VelmoraApi::Result& result)
                                      { view.pollReceived (forLink, request, result); });
}

void LoginView::pollReceived (const juce::String& forLink, int request, const VelmoraApi::Result& result)
{
    // Runs for failed polls too: if the flag stayed set, no further poll would start for this
    // code.
    endBusy (request);

    // A failed poll says nothing: the next one follows 2 seconds later.
    if (forLink != linkId || step != Step::showingCode || result.error.isNotEmpty())
        return;

    const auto state = result.json["status"].toString();

    // Every other answer counts as the end of the code, a missing status included, since it reads
    // as empty text.
    if (state != "pending" && state != "claimed")
    {
        renew();   // expired, used up or cancelled on the service's side
        return;
    }

    confirmedByService = true;
    unconfirmedRenewals = 0;

    if (state == "pending")
        return;

    userName = result.json["userName"].toString();
    pictureAddress = result.json["profilePicture"].toString();
    // The account shows before its picture is there, so the user needn't wait for the download.
    // Outside showingCode the ticks neither poll nor check the expiry, so the code isn't renewed
    // under the question.
    setStep (Step::accountFound);

    // Copied here because the pool thread must not read the view's members.
    auto fetch = fetchPicture;
    const auto address = pictureAddress;
    inBackground<juce::Image> ([fetch, address] { return fetch != nullptr ? fetch (address) : juce::Image(); },
                               [forLink] (LoginView& view, const juce::Image& image)
                               {
                                   // Only the link is compared, not the step: the picture is still
                                   // wanted if the user has already pressed confirm.
                                   if (view.linkId != forLink)
                                       return;

                                   view.avatar = image;
                                   view.repaint();
                               });
}

void LoginView::confirm()
{
    if (step != Step::accountFound)
        return;

    // Changing the step first disables both buttons, and the check above turns away a second
    // confirm.
    setStep (Step::signingIn);
    const auto forLink = linkId;
    const auto data = linkPayload (linkId, pollSecret);
    auto clock = wallClockMs;

    // Both calls share one job because the second needs the custom token from the first. The first
    // error ends the job and travels back in the outcome.
    inBackground<SignInOutcome> ([data, clock]
    {
        SignInOutcome outcome;
        auto confirmed = VelmoraApi::callFunction ("pluginLinkConfirm", data, {});

        if (confirmed.error.isNotEmpty())
        {
            outcome.error = confirmed.error;
            return outcome;
        }

        auto tokens = VelmoraApi::signInWithCustomToken (confirmed.json["customToken"].toString());

        if (tokens.error.isNotEmpty())
        {
            outcome.error = tokens.error;
            return outcome;
        }

        outcome.uid = tokens.json["localId"].toString();
        outcome.idToken = tokens.json["idToken"].toString();
        outcome.refreshToken = tokens.json["refreshToken"].toString();
        // The clock is read once the tokens have arrived, not at the click, so the time the calls
        // took doesn't count against their lifetime.
        outcome.expiresAtMs = VelmoraApi::expiryFrom (clock(), tokens.json["expiresIn"]);

        // A reply without its tokens would pass for a sign-in that signs nobody in.
        if (outcome.uid.isEmpty() || outcome.idToken.isEmpty() || outcome.refreshToken.isEmpty())
            outcome.error = VelmoraApi::badTokenText;

        return outcome;
    },
    [forLink] (LoginView& view, const SignInOutcome& outcome) { view.signInReceived (forLink, outcome); });
}

// Accepts the outcome only for the link that was confirmed and while the view still waits for it.
// An error leads to the failed step, whose retry button asks for a new code.
void LoginView::signInReceived (const juce::String& forLink, const SignInOutcome& outcome)
{
    if (forLink != linkId || step != Step::signingIn)
        return;

    if (outcome.error.isNotEmpty())
    {
        fail (outcome.error);
        return;
    }

    // The link has served its purpose, so the ticks end before the session is handed over.
    stopTimer();
    AccountSession session;
    session.uid = outcome.uid;
    session.userName = userName;
    session.avatar = avatar;
    session.profilePictureUrl = pictureAddress;
    session.idToken = outcome.idToken;
    session.refreshToken = outcome.refreshToken;
    session.expiresAtMs = outcome.expiresAtMs;

    // Kept last: nothing after this call uses the view's members.
    if (onSignedIn)
        onSignedIn (session);
}

void LoginView::cancel()
{
    if (step != Step::accountFound)
        return;

    // The payload must be built before requestNewLink() clears the link id. Nobody waits for the
    // cancel call's result; the new code is requested at once.
    const auto data = linkPayload (linkId, pollSecret);
    NetworkJob::add (pool, [data] { VelmoraApi::callFunction ("pluginLinkCancel", data, {}); });
    requestNewLink();
}

void LoginView::openInBrowser()
{
    if (step != Step::showingCode || ! Launcher::isOpenableUrl (webAddress.toStdString()) || openUrl == nullptr)
        return;

    // Nothing would show otherwise: the click would seem to do nothing.
    browserFailed = ! openUrl (webAddress.toStdString());
    showLinkNote();
}

// The note and the address of the code shown, while a code is shown and the browser failed.
void LoginView::showLinkNote()
{
    // browserFailed outlasts the code it was set for, so after a renewal the note comes back with
    // the new code's address.
    const bool shown = browserFailed && step == Step::showingCode && Launcher::isOpenableUrl (webAddress.toStdString());

    // Written only when the address differs, which keeps the user's selection in the field.
    if (shown && linkField.getText() != webAddress)
        linkField.setText (webAddress, false);

    noBrowserNote.setVisible (shown);
    linkField.setVisible (shown);
}

void LoginView::fail (const juce::String& text)
{
    error.setText (text, juce::dontSendNotification);
    setStep (Step::failed);
}

// Stores the step, then derives from it which controls are visible and enabled and what they say.
// Texts such as userName and webAddress are read here, so they must be set before the call.
void LoginView::setStep (Step newStep)
{
    step = newStep;
    const bool code = step == Step::gettingCode || step == Step::showingCode;
    const bool account = step == Step::accountFound || step == Step::signingIn;
    const bool failed = step == Step::failed;

    for (auto* c : std::initializer_list<juce::Component*> { &qr, &title, &instructions, &status, &browserButton })
        c->setVisible (code);
    for (auto* c : std::initializer_list<juce::Component*> { &name, &question, &cancelButton, &confirmButton })
        c->setVisible (account);
    error.setVisible (failed);
    retryButton.setVisible (failed);
    showLinkNote();

    // The page opens only from a well-formed address: anything else leaves the button disabled.
    browserButton.setEnabled (step == Step::showingCode && Launcher::isOpenableUrl (webAddress.toStdString()));
    // While signing in, both buttons stay visible but can't be pressed.
    confirmButton.setEnabled (step == Step::accountFound);
    cancelButton.setEnabled (step == Step::accountFound);

    if (step == Step::gettingCode)
    {
        // Takes the old code off the screen, so that nobody scans one that is being replaced.
        qr.setText ({});
        status.setText ("Getting a code...", juce::dontSendNotification);
    }

    if (account)
    {
        name.setText (userName.isNotEmpty() ? userName : juce::String ("Velmora account"), juce::dontSendNotification);
        question.setText (step == Step::signingIn ? "Signing in..." : "Is this your Velmora account?",
                          juce::dontSendNotification);
    }

    resized();
    repaint();
}

void LoginView::paint (juce::Graphics& g)
{
    // Only the avatar is painted here; the rest of the view consists of child components.
    if (step != Step::accountFound && step != Step::signingIn)
        return;

    if (avatar.isValid())
    {
        drawImageClipped (g, avatar, avatarArea, avatarArea.getWidth() / 2.0f);
        return;
    }

    using namespace Theme::Colours;
    g.setGradientFill (juce::ColourGradient (accent, avatarArea.getTopLeft(), bannerGray, avatarArea.getBottomRight(), false));
    g.fillEllipse (avatarArea);

    // Without a name the disc stays plain.
    if (userName.isNotEmpty())
    {
        g.setColour (onAccent);
        g.setFont (Theme::font (Theme::Text::display));
        g.drawText (upperCase (userName.substring (0, 1)), avatarArea, juce::Justification::centred, false);
    }
}

// Places the controls of all steps each time, each group centred on its own. The groups overlap,
// and setStep() shows only the one in use.
void LoginView::resized()
{
    const auto w = getWidth(), h = getHeight();

    // The block is 588 wide: 216 for the code, a gap of 32 and 340 for the text. In a view 900
    // wide the code starts at 156 and the text at 404.
    const auto x0 = (w - 588) / 2, y0 = (h - 216) / 2, x1 = x0 + 248;
    qr.setBounds (x0, y0, 216, 216);
    title.setBounds (x1, y0 + 12, 340, 28);
    instructions.setBounds (x1, y0 + 52, 340, 66);
    browserButton.setBounds (x1, y0 + 138, 200, 36);
    status.setBounds (x1, y0 + 186, 340, 18);
    noBrowserNote.setBounds (x0, y0 + 228, 588, 18);
    linkField.setBounds (x0, y0 + 252, 588, 30);

    // The account block is 320 × 222: the avatar has 112 free on each side, and the buttons span
    // 25 to 145 and 155 to 295, which leaves 25 at both ends.
    const auto x2 = (w - 320) / 2, y2 = (h - 222) / 2;
    avatarArea = juce::Rectangle<int> (x2 + 112, y2, 96, 96).toFloat();
    name.setBounds (x2, y2 + 112, 320, 26);
    question.setBounds (x2, y2 + 142, 320, 20);
    cancelButton.setBounds (x2 + 25, y2 + 186, 120, 36);
    confirmButton.setBounds (x2 + 155, y2 + 186, 140, 36);

    // The failure block is 420 × 96, with the 140 wide button in its middle third.
    const auto x3 = (w - 420) / 2, y3 = (h - 96) / 2;
    error.setBounds (x3, y3, 420, 44);
    retryButton.setBounds (x3 + 140, y3 + 60, 140, 36);
}
