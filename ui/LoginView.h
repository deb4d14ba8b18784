#pragma once

#include "cloud/AccountSession.h"
#include "cloud/NetworkPool.h"
#include "cloud/VelmoraApi.h"
#include "ui/QrCodeView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

// The sign-in screen. The user types no password: the view asks the service for a short-lived link
// code, shows it as a QR code for the phone app (or opens the service's sign-in page in the
// browser), polls every 2 seconds until an account has claimed the code, shows that account for
// confirmation, and on "Confirm" trades the link for a custom token and that for identity tokens.
// The new session goes to onSignedIn; the editor stores it and leaves the screen.
//
// Every cloud call runs as a job on the processor's network pool; its result is applied on the
// message thread only while the view exists and only when it still belongs to what the view shows
// (a reply for an older code, a poll after the user moved on, a picture after "Cancel" is dropped).
class LoginView : public juce::Component, public juce::Timer
{
public:
    enum class Step
    {
        gettingCode = 0,
        showingCode = 1,
        accountFound = 2,
        signingIn = 3,
        failed = 4
    };

    explicit LoginView (NetworkPool& pool);
    ~LoginView() override;

    // Asks for a fresh code; a reply to an earlier request that is still on its way is dropped.
    // The editor calls this together with startTimer (1000) when it shows the screen.
    void requestNewLink();

    void setStep (Step step);
    Step getStep() const { return step; }

    // The 1-second tick: countdown, renewal and, every second tick, a status poll (step 1), or the
    // end of a held-back renewal (step 0).
    void timerCallback() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Fired with the new session after a successful confirmation.
    std::function<void (const AccountSession&)> onSignedIn;

    // The wall clock (ms since 1970) that the code's expiry is read against.
    std::function<juce::int64()> wallClockMs = [] { return juce::Time::currentTimeMillis(); };
    // Downloads the claiming account's picture; runs on the pool (a null image on failure).
    std::function<juce::Image (const juce::String&)> fetchPicture;
    // Opens the sign-in page; only well-formed https addresses (http on loopback) are handed over.
    std::function<bool (const std::string&)> openUrl;

    // What the view holds now.
    const juce::String& getLinkId() const { return linkId; }
    const juce::String& getCodeText() const { return codeText; }
    const juce::String& getWebAddress() const { return webAddress; }
    const juce::String& getUserName() const { return userName; }
    const juce::Image& getAvatar() const { return avatar; }
    juce::Rectangle<float> getAvatarArea() const { return avatarArea; }
    bool isBusy() const { return busy; }

    QrCodeView qr;
    juce::Label title, instructions, status, error, name, question;
    juce::TextButton browserButton { "Sign in with browser" }, confirmButton { "Confirm" },
        cancelButton { "Cancel" }, retryButton { "Try again" };
    // Where no browser could be opened (no opener installed, or it could not start): says so under
    // the code, with the sign-in page's address to open by hand (selectable, read-only).
    juce::Label noBrowserNote;
    juce::TextEditor linkField;

    static constexpr const char* noBrowserText = "No web browser could be opened here. Open this link in one:";
    static constexpr const char* unexpectedAnswerText = "Unexpected answer from Velmora. Try again.";
    static constexpr const char* codeTooLongText = "Velmora sent a sign-in link too long to show as a code. Try again.";

    // The wait before asking for the next code after the n-th code in a row that ran out before the
    // service ever called it valid: none for the first, then 5 s, doubling up to a minute.
    static juce::int64 renewalDelayMs (int unconfirmedInARow);
    static constexpr int firstRenewalDelayMs = 5000, maxRenewalDelayMs = 60000;

private:
    // The confirmation job's result.
    struct SignInOutcome
    {
        juce::String error;
        juce::String uid, idToken, refreshToken;
        juce::int64 expiresAtMs = 0;
    };

    template <typename Result>
    void inBackground (std::function<Result()> work, std::function<void (LoginView&, const Result&)> done);

    void startReceived (int request, const VelmoraApi::Result& result);
    void startPoll();
    void pollReceived (const juce::String& forLink, int request, const VelmoraApi::Result& result);
    void renew();
    void confirm();
    void signInReceived (const juce::String& forLink, const SignInOutcome& outcome);
    void cancel();
    void openInBrowser();
    void fail (const juce::String& text);
    void showLinkNote();
    int markBusy();
    void endBusy (int request);

    NetworkPool& pool;
    Step step = Step::gettingCode;
    bool busy = false;
    int busyRequest = 0;       // the request whose reply clears busy
    int requests = 0;          // numbers every start and poll request
    int latestStart = 0;       // the start request whose reply may still apply
    int ticks = 0;
    juce::String linkId, pollSecret, codeText, webAddress;
    juce::int64 expiresAt = 0;
    bool expiredOnArrival = false;     // this clock can't time the code; the service's polls do
    bool confirmedByService = false;   // a poll answered "pending" or "claimed" for the code shown
    int unconfirmedRenewals = 0;       // codes in a row renewed since the service last confirmed one
    juce::int64 renewAt = 0;           // wall clock of a renewal held back; 0 when none waits
    bool browserFailed = false;        // opening the sign-in page failed on this machine
    juce::String userName, pictureAddress;
    juce::Image avatar;
    juce::Rectangle<float> avatarArea;

    JUCE_DECLARE_NON_COPYABLE (LoginView)
};
