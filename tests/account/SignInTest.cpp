/*
 * Takes the sign-in view through its steps against a fake service: get a code, show it, poll until
 * an account claims it, then confirm or cancel. Most tests call the view's timer callback
 * themselves and replace its clock, so polls and expiry happen when the test wants them; the first
 * test runs the real timer and stores the session in the Secret Service. Faults are injected
 * before the request they are meant for. Where two replies race, the test first waits until the
 * earlier request has reached the service, and afterwards drains the late reply before it looks at
 * the view.
 */
#include "AccountFixture.h"
#include "QrReader.h"

#include "cloud/SessionStore.h"
#include "platform/Launcher.h"
#include "support/FakeOpener.h"
#include "ui/LoginView.h"

#include <set>

namespace
{
using Step = LoginView::Step;

class SignInTest : public AccountTest
{
protected:
    // Replaces the opening of pages by a list, so that no test starts a browser through the shared
    // view. It reports success, as a browser that opened would.
    void SetUp() override
    {
        AccountTest::SetUp();
        view.setSize (712, 500);
        view.openUrl = [this] (const std::string& url)
        {
            opened.push_back (url);
            return true;
        };
    }

    bool waitForStep (Step step, int timeoutMs = 20000)
    {
        return TestSupport::pumpUntil ([&] { return view.getStep() == step; }, timeoutMs);
    }

    // A new code, shown.
    void showCode()
    {
        // The request moves the view to gettingCode at once, so the wait below can't be satisfied
        // by a code that was already on screen.
        view.requestNewLink();
        ASSERT_TRUE (waitForStep (Step::showingCode));
    }

    // Ticks until a status poll goes out (every second tick), then waits for its reply.
    void pollOnce()
    {
        // The loop stops as soon as a poll is out. A third tick is never needed, whichever of the
        // two ticks the view was at.
        for (int i = 0; i < 2 && ! view.isBusy(); ++i)
            view.timerCallback();

        ASSERT_TRUE (view.isBusy());
        // The view is busy until it has dealt with the reply, so callers can check the new step
        // right away.
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! view.isBusy(); }, 20000));
    }

    // The answer to a request for a code, with addresses of the test's choice. They go through the
    // JSON writer so that quotes in them stay valid JSON. An expiry of 0 means ten minutes from
    // now.
    static juce::String startReply (const juce::String& url, const juce::String& webUrl, juce::int64 expiresAt = 0)
    {
        return "{\"result\":{\"linkId\":\"L1\",\"pollSecret\":\"S1\",\"url\":" + juce::JSON::toString (url)
               + ",\"webUrl\":" + juce::JSON::toString (webUrl) + ",\"expiresAt\":"
               + juce::String (expiresAt != 0 ? expiresAt : juce::Time::currentTimeMillis() + 600000) + "}}";
    }

    LoginView view { pool };
    std::vector<std::string> opened;
};
} // namespace

TEST_F (SignInTest, SignsInThroughTheStandInAndKeepsTheSessionInTheSecretService)
{
    // The sandbox's real Secret Service, under a service name of this test's own.
    const auto project = "velmora-signin-" + juce::Uuid().toString();
    // The view talks to the fake service's addresses. The random project name keeps this run's
    // stored session apart from that of any other run.
    VelmoraApi::setConfigForTesting ({ project, cloud.functionsBaseUrl(), cloud.webApiKey() },
                                     { cloud.identityHost(), cloud.identityHost() });
    SessionStore::setBackendForTesting (nullptr);
    sessions.clear();

    // As the editor does: store the session, then take over.
    std::optional<AccountSession> signedIn;
    view.onSignedIn = [&] (const AccountSession& s)
    {
        sessions.save (s);
        signedIn = s;
    };

    view.requestNewLink();
    // These checks run before any message is dispatched: the old code and the browser button must
    // be out of use while the new code is on its way.
    EXPECT_EQ (view.getStep(), Step::gettingCode);
    EXPECT_EQ (view.status.getText(), "Getting a code...");
    EXPECT_FALSE (view.qr.hasCode());
    EXPECT_FALSE (view.browserButton.isEnabled());
    // Here the view's own timer does the ticking, once a second, unlike in the tests that call its
    // callback by hand.
    view.startTimer (1000);

    ASSERT_TRUE (waitForStep (Step::showingCode));
    const auto links = cloud.links();
    ASSERT_EQ (links.size(), 1u);
    EXPECT_EQ (view.getLinkId(), links[0].linkId);
    EXPECT_EQ (view.getCodeText(), cloud.baseUrl() + "/link/" + links[0].code);
    EXPECT_TRUE (view.qr.hasCode());
    EXPECT_TRUE (view.browserButton.isEnabled());

    // The timer polls; the claim (the phone app's part) shows the account.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return cloud.requestsTo ("pluginLinkStatus").size() >= 1; }, 10000));
    EXPECT_EQ (view.getStep(), Step::showingCode) << "pending";
    // The last digit is left open because a few seconds have gone by, somewhere between 9:50 and
    // 9:59.
    EXPECT_TRUE (view.status.getText().startsWith ("Code expires in 9:5")) << view.status.getText();
    ASSERT_TRUE (cloud.claimLink (links[0].code, "u1"));
    ASSERT_TRUE (waitForStep (Step::accountFound, 10000));
    EXPECT_EQ (view.name.getText(), "Ada");
    EXPECT_EQ (view.question.getText(), "Is this your Velmora account?");
    EXPECT_TRUE (view.confirmButton.isEnabled());
    EXPECT_TRUE (view.cancelButton.isEnabled());

    view.confirmButton.triggerClick();
    // A triggered click is delivered as a message, so the step changes only while pumping.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return view.getStep() != Step::accountFound; }, 5000));
    EXPECT_EQ (view.getStep(), Step::signingIn);
    EXPECT_EQ (view.question.getText(), "Signing in...");
    EXPECT_FALSE (view.confirmButton.isEnabled());
    EXPECT_TRUE (view.confirmButton.isVisible());

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return signedIn.has_value(); }, 20000));
    EXPECT_FALSE (view.isTimerRunning()) << "the timer stops with the sign-in";
    EXPECT_EQ (signedIn->uid, "u1");
    EXPECT_EQ (signedIn->userName, "Ada");
    EXPECT_EQ (signedIn->refreshToken, cloud.latestRefreshToken ("u1"));
    EXPECT_TRUE (cloud.isIdTokenValid (signedIn->idToken));
    // An ID token lasts an hour. The minute of tolerance covers the time the test itself took.
    EXPECT_NEAR ((double) signedIn->expiresAtMs, (double) juce::Time::currentTimeMillis() + 3600000.0, 60000.0);

    // The wire: the link functions go without a token, the custom token to the identity service.
    for (auto* name : { "pluginLinkStart", "pluginLinkStatus", "pluginLinkConfirm" })
        for (auto& request : cloud.requestsTo (name))
        {
            // Nobody is signed in at this point, so there is no token to send; the link's id and
            // its poll secret are what the request carries.
            EXPECT_FALSE (request.hasHeader ("Authorization")) << name;
            EXPECT_EQ (request.status, 200) << name;
        }
    EXPECT_EQ (cloud.requestsTo ("pluginLinkStart").size(), 1u);
    EXPECT_EQ (cloud.requestsTo ("pluginLinkConfirm").size(), 1u);
    EXPECT_EQ (dataKeysOf (cloud.requestsTo ("pluginLinkConfirm")[0]), juce::StringArray ("linkId", "pollSecret"));
    ASSERT_EQ (cloud.requestsTo (FakeCloud::signInTarget).size(), 1u);
    EXPECT_EQ (cloud.requestsTo (FakeCloud::signInTarget)[0].header ("X-Goog-Api-Key"), cloud.webApiKey());

    // The save has to be finished before the session is read back.
    settle();
    EXPECT_FALSE (sessions.hasNotice()) << "stored";
    // The outer optional tells whether the callback has come, the inner one whether a session was
    // found. With a single one, "not answered yet" and "nothing stored" would look the same.
    std::optional<std::optional<AccountSession>> stored;
    sessions.load ([&] (const SessionStore::Loaded& l) { stored = l.session; });
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return stored.has_value(); }, 20000));
    ASSERT_TRUE (stored->has_value()) << "in the Secret Service";
    EXPECT_EQ ((*stored)->uid, "u1");
    EXPECT_EQ ((*stored)->userName, "Ada");
    EXPECT_EQ ((*stored)->refreshToken, signedIn->refreshToken);
    // This is the real Secret Service, so the entry has to be taken out again.
    sessions.clear();
    settle();
}

TEST_F (SignInTest, CancelTellsTheServiceAndShowsANewCode)
{
    showCode();
    const auto first = view.getLinkId();
    ASSERT_TRUE (cloud.claimLink (first, "u1"));
    pollOnce();
    ASSERT_EQ (view.getStep(), Step::accountFound);

    // The handler is called directly, not through a click message, so the next line sees the step
    // as the handler left it.
    view.cancelButton.onClick();
    EXPECT_EQ (view.getStep(), Step::gettingCode) << "at once, without waiting for the service";
    ASSERT_TRUE (waitForStep (Step::showingCode));
    EXPECT_NE (view.getLinkId(), first);

    ASSERT_TRUE (waitForRequests ("pluginLinkCancel", 1));
    const auto cancel = cloud.requestsTo ("pluginLinkCancel")[0];
    EXPECT_EQ (dataKeysOf (cancel), juce::StringArray ("linkId", "pollSecret"));
    // The view already has a new code by now, yet the request must name the one that was
    // cancelled.
    EXPECT_TRUE (cancel.body.contains (first));
    drain();
    EXPECT_EQ (cloud.links()[0].status, "cancelled");
}

TEST_F (SignInTest, CountdownReadsMinutesAndTwoDigitSeconds)
{
    showCode();
    // Taken from the service, so that the clock can be set to an exact distance before it.
    const auto expiry = cloud.links()[0].expiresAt;
    juce::int64 now = 0;
    view.wallClockMs = [&] { return now; };

    struct Row { juce::int64 remainingMs; const char* text; };
    // Part seconds are cut off, not rounded: 9999 ms still reads 0:09 and 1 ms reads 0:00. 245000
    // ms is 4 * 60 + 5 seconds, so it also shows the leading zero. A remainder of 0 is missing
    // because the code would be renewed then.
    const Row rows[] = { { 600000, "10:00" }, { 245000, "4:05" }, { 65000, "1:05" },
                         { 9999, "0:09" }, { 9000, "0:09" }, { 1, "0:00" } };

    for (auto& row : rows)
    {
        now = expiry - row.remainingMs;
        view.timerCallback();
        EXPECT_EQ (view.status.getText(), juce::String ("Code expires in ") + row.text);
    }
}

// A window left open always shows a code that works: a code that runs out, on this clock or in the
// service's word, is replaced by a new one at once.
TEST_F (SignInTest, ACodeThatRunsOutIsRenewedByItself)
{
    struct Row { const char* name; juce::int64 lifetimeMs; juce::int64 clockOffsetMs; };
    // In the first row the clock stands exactly at the expiry, so the view can renew without
    // asking. In the second it stands a minute before it while the code dies after 300 ms, so only
    // the service's answer can start the renewal.
    const Row rows[] = {
        { "the clock reaches the expiry", 600000, 0 },
        { "the service says expired first (this clock runs behind)", 300, -60000 },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Each row counts its own requests; without this the second row would start from the first
        // one's.
        cloud.clearRequests();
        cloud.setLinkLifetimeMs (row.lifetimeMs);
        view.wallClockMs = [] { return juce::Time::currentTimeMillis(); };
        showCode();
        const auto first = view.getLinkId();
        const auto expiry = cloud.links().back().expiresAt;
        // Set back before the renewal, or the replacement would be as short-lived as the code it
        // replaces.
        cloud.setLinkLifetimeMs (600000);

        view.wallClockMs = [expiry, offset = row.clockOffsetMs] { return expiry + offset; };
        ASSERT_TRUE (TestSupport::pumpUntil ([&]
        {
            // No tick while a poll is out, so its reply is handled before the view is asked to do
            // more.
            if (! view.isBusy())
                view.timerCallback();
            // The link id is empty while a new code is being fetched, so a changed id alone would
            // not yet mean that a code is there.
            return view.getLinkId().isNotEmpty() && view.getLinkId() != first && view.getStep() == Step::showingCode;
        }, 20000));

        EXPECT_EQ (cloud.requestsTo ("pluginLinkStart").size(), 2u) << "one renewal";
        EXPECT_TRUE (view.qr.hasCode());
        EXPECT_FALSE (view.error.isVisible());

        // The new code is polled and can be claimed.
        view.wallClockMs = [] { return juce::Time::currentTimeMillis(); };
        ASSERT_TRUE (cloud.claimLink (view.getLinkId(), "u1"));
        pollOnce();
        EXPECT_EQ (view.getStep(), Step::accountFound);
        // Leaves the account step, so that the next row starts from a view that has let go of this
        // code.
        view.cancelButton.onClick();
        drain();
    }
}

// A code this clock says was dead on arrival (the clock runs ahead of the service's) is left to the
// service's word: no request loop, and the code still signs in.
TEST_F (SignInTest, ACodeAlreadyExpiredOnThisClockIsLeftToTheService)
{
    // The codes last ten minutes, so on this clock each one ran out fifty minutes before it was
    // made.
    const auto hourAhead = [] { return juce::Time::currentTimeMillis() + 3600000; };
    view.wallClockMs = hourAhead;
    showCode();
    const auto code = view.getLinkId();

    for (int i = 0; i < 10; ++i)
    {
        view.timerCallback();
        // Each poll is answered before the next tick, so none is left out because the view was
        // still busy: ten ticks make five polls.
        drain();
    }

    EXPECT_EQ (view.getStep(), Step::showingCode);
    EXPECT_EQ (view.getLinkId(), code);
    EXPECT_EQ (cloud.requestsTo ("pluginLinkStart").size(), 1u);
    EXPECT_EQ (cloud.requestsTo ("pluginLinkStatus").size(), 5u) << "polled every second tick";
    EXPECT_TRUE (view.status.getText().isEmpty()) << "no countdown this clock can't keep";

    ASSERT_TRUE (cloud.claimLink (code, "u1"));
    pollOnce();
    EXPECT_EQ (view.getStep(), Step::accountFound);
}

// A service that keeps answering "expired" for every new code: one renewal per code, and the waits
// between them grow (none, 5 s, 10 s, 20 s, 40 s, then a minute at most) on the view's clock; once
// the service calls a code valid again, it stays on screen.
TEST_F (SignInTest, ExpiredAgainAndAgainTheRenewalsBackOff)
{
    juce::int64 now = juce::Time::currentTimeMillis();
    view.wallClockMs = [&now] { return now; };
    // A negative lifetime makes each code expired from the start, so its first poll already says
    // so.
    cloud.setLinkLifetimeMs (-1000);
    showCode();

    std::vector<juce::int64> startedAt { now };
    auto starts = [&] { return cloud.requestsTo ("pluginLinkStart").size(); };
    // Every reply in, and every request those replies made answered too.
    auto tick = [&]
    {
        // Fake time moves with the ticks alone, one second each, so five minutes of waiting take
        // only as long as the requests.
        now += 1000;
        view.timerCallback();
        do
            drain();
        while (pool.getNumJobs() > 0);
    };

    // Five fake minutes, one tick a second.
    for (int second = 0; second < 300; ++second)
    {
        tick();

        // A new request is dated with the fake time of the tick that caused it.
        if (starts() > startedAt.size())
            startedAt.push_back (now);

        // At most one entry is added a tick, so two requests in the same tick would put the
        // numbers apart and fail here.
        ASSERT_EQ (starts(), startedAt.size()) << "at most one request a tick";
    }

    std::set<juce::String> codes;
    for (auto& link : cloud.links())
        codes.insert (link.linkId);
    EXPECT_EQ (codes.size(), starts());
    // Fewer is allowed, since the last code may not have had its first poll when the five minutes
    // ended.
    EXPECT_LE (cloud.requestsTo ("pluginLinkStatus").size(), starts()) << "one poll a code: its first says expired";

    // The first seven waits add up to 195 s, and each gap has 1 to 3 s on top, so the eighth
    // request comes after 216 s at the latest and the ninth after 279 s. A tenth would need at
    // least 324 s. The lower bound also keeps startedAt[i + 1] below within the list.
    ASSERT_GE (startedAt.size(), 8u);
    ASSERT_LE (startedAt.size(), 10u) << "about one a minute once backed off, not one every 2 s";
    const juce::int64 waits[] = { 0, 5000, 10000, 20000, 40000, 60000, 60000 };
    for (size_t i = 0; i < std::size (waits); ++i)
    {
        // Between two codes: the wait, and the 1-2 s until the new code's first poll says expired.
        const auto gap = startedAt[i + 1] - startedAt[i];
        EXPECT_GE (gap, waits[i] + 1000) << i;
        EXPECT_LE (gap, waits[i] + 3000) << i;
    }

    // The service gives good codes again: the next one is kept.
    cloud.setLinkLifetimeMs (600000);
    ASSERT_TRUE (TestSupport::pumpUntil ([&]
    {
        tick();
        // A new code on screen is not enough, as it may not have been polled yet. When the polls
        // have caught up with the codes, the service has answered for this one too.
        return view.getStep() == Step::showingCode && cloud.requestsTo ("pluginLinkStatus").size() >= starts();
    }, 60000));
    const auto kept = view.getLinkId();

    // Five more polls' worth of ticks, in which the code must neither be replaced nor leave the
    // screen.
    for (int i = 0; i < 10; ++i)
        tick();

    EXPECT_EQ (view.getLinkId(), kept);
    EXPECT_EQ (view.getStep(), Step::showingCode);
}

TEST_F (SignInTest, AFailedPollSaysNothingAndTheNextOneCounts)
{
    showCode();
    // The first failure is an error reply, the second below a connection without any reply. Both
    // have to leave the code and its countdown alone.
    cloud.inject ("pluginLinkStatus", FakeCloud::Fault::reply (503, "Velmora is busy"));
    pollOnce();
    EXPECT_EQ (view.getStep(), Step::showingCode);
    EXPECT_FALSE (view.error.isVisible());
    EXPECT_TRUE (view.status.getText().startsWith ("Code expires in "));

    cloud.inject ("pluginLinkStatus", FakeCloud::Fault::drop());
    pollOnce();
    EXPECT_EQ (view.getStep(), Step::showingCode);

    ASSERT_TRUE (cloud.claimLink (view.getLinkId(), "u1"));
    pollOnce();
    EXPECT_EQ (view.getStep(), Step::accountFound);
}

TEST_F (SignInTest, ACodeUsedUpOnTheServiceIsReplacedByANewOne)
{
    showCode();
    const auto first = view.getLinkId();
    // The view has not confirmed anything, so "confirmed" can only mean that this code is spent
    // and no longer of use to it.
    cloud.inject ("pluginLinkStatus", FakeCloud::Fault::rawReply (200, R"({"result":{"status":"confirmed"}})"));
    pollOnce();
    ASSERT_TRUE (waitForStep (Step::showingCode));
    EXPECT_NE (view.getLinkId(), first);
    EXPECT_EQ (cloud.requestsTo ("pluginLinkStart").size(), 2u);
}

TEST_F (SignInTest, RepliesForWhatTheUserLeftAreDropped)
{
    // A poll that comes back after its code was replaced.
    showCode();
    const auto first = view.getLinkId();
    ASSERT_TRUE (cloud.claimLink (first, "u1"));
    cloud.inject ("pluginLinkStatus", FakeCloud::Fault::delay (400));
    // Two ticks send the poll. pollOnce would not do here, as it also waits for the reply that has
    // to stay out.
    view.timerCallback();
    view.timerCallback();
    ASSERT_TRUE (view.isBusy());
    // The poll must have reached the service, and taken the delay with it, before the code is
    // replaced.
    ASSERT_TRUE (waitForRequests ("pluginLinkStatus", 1));
    view.requestNewLink();
    ASSERT_TRUE (waitForStep (Step::showingCode));
    const auto second = view.getLinkId();
    // Lets the delayed reply in. It says "claimed" for the old code and would bring up the account
    // step if the view took it for the new one.
    drain();
    EXPECT_EQ (cloud.requestsTo ("pluginLinkStatus")[0].status, 200) << "the old code was claimed";
    EXPECT_EQ (view.getStep(), Step::showingCode);
    EXPECT_EQ (view.getLinkId(), second);
    EXPECT_TRUE (view.getUserName().isEmpty());

    // A code that comes back after a newer one was asked for.
    cloud.clearRequests();
    cloud.inject ("pluginLinkStart", FakeCloud::Fault::delay (400));
    view.requestNewLink();
    // Makes sure the delay goes to the first request; otherwise the second could take it and the
    // order of the answers would be turned round.
    ASSERT_TRUE (waitForRequests ("pluginLinkStart", 1));
    view.requestNewLink();
    ASSERT_TRUE (waitForStep (Step::showingCode));
    const auto newest = view.getLinkId();
    drain();
    EXPECT_EQ (cloud.requestsTo ("pluginLinkStart").size(), 2u);
    const auto links = cloud.links();   // first, second, the one served at once, the delayed one
    ASSERT_EQ (links.size(), 4u);
    EXPECT_EQ (newest, links[2].linkId);
    EXPECT_EQ (view.getLinkId(), newest) << "the delayed code came last and was dropped";

    // A picture that arrives after "Cancel".
    juce::WaitableEvent release;
    view.fetchPicture = [&release] (const juce::String&)
    {
        // Holds the picture back until the test signals, so it is certain to come after the
        // cancel. The time limit keeps a missing signal from blocking the fetch for good.
        release.wait (20000);
        return picture (juce::Colours::red);
    };
    ASSERT_TRUE (cloud.claimLink (newest, "u1"));
    pollOnce();
    ASSERT_EQ (view.getStep(), Step::accountFound);
    view.cancelButton.triggerClick();
    ASSERT_TRUE (waitForStep (Step::showingCode));
    release.signal();
    // Waits for the picture to come in, and also keeps the event, which the fetch uses by
    // reference, alive until the fetch is done.
    drain();
    EXPECT_FALSE (view.getAvatar().isValid());
}

TEST_F (SignInTest, UnusableAnswersFailTheStepWithAClearText)
{
    const juce::String longLink = "https://velmora.example/link/" + juce::String::repeatedString ("x", 3000);
    struct Row { const char* name; FakeCloud::Fault fault; juce::String text; };
    // Three answers arrive with status 200 but can't be used: one without a link id, one without a
    // result and one with a link no QR code can hold. These get the view's own texts, while a
    // refusal shows the service's message.
    const Row rows[] = {
        { "no link id", FakeCloud::Fault::rawReply (200, R"({"result":{"pollSecret":"S","url":"https://v.example/l/1"}})"),
          LoginView::unexpectedAnswerText },
        { "no result at all", FakeCloud::Fault::rawReply (200, "{}"), LoginView::unexpectedAnswerText },
        { "a link too long for any QR code", FakeCloud::Fault::rawReply (200, startReply (longLink, longLink)),
          LoginView::codeTooLongText },
        { "a refusal", FakeCloud::Fault::reply (503, "Velmora is busy"), "Velmora is busy" },
        { "no answer", FakeCloud::Fault::drop(), VelmoraApi::unreachableText },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        cloud.inject ("pluginLinkStart", row.fault);
        view.requestNewLink();
        ASSERT_TRUE (waitForStep (Step::failed));
        EXPECT_EQ (view.error.getText(), row.text);
        EXPECT_TRUE (view.retryButton.isVisible());
        EXPECT_FALSE (view.qr.hasCode());
        // The rows before this one showed codes, so an id left over from them would be noticed
        // here.
        EXPECT_TRUE (view.getLinkId().isEmpty());

        // The fault was spent on the failed request, so trying again gets a normal code and the
        // next row starts from there.
        view.retryButton.triggerClick();
        ASSERT_TRUE (waitForStep (Step::showingCode));
    }
}

TEST_F (SignInTest, AFailedConfirmationSignsNobodyIn)
{
    struct Row { const char* name; juce::String target; FakeCloud::Fault fault; juce::String text; };
    // Confirming takes two requests. The first row fails at the link function; the other two pass
    // it and fail at the identity service, the last with status 200 but no tokens in the body.
    const Row rows[] = {
        { "link refused", "pluginLinkConfirm", FakeCloud::Fault::reply (400, "The sign-in link is expired."),
          "The sign-in link is expired." },
        { "custom token refused", FakeCloud::signInTarget, FakeCloud::Fault::reply (400, "INVALID_CUSTOM_TOKEN"),
          "INVALID_CUSTOM_TOKEN" },
        { "no tokens in the answer", FakeCloud::signInTarget, FakeCloud::Fault::rawReply (200, R"({"localId":"u1"})"),
          VelmoraApi::badTokenText },
    };

    int signIns = 0;
    view.onSignedIn = [&] (const AccountSession&) { ++signIns; };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        showCode();
        ASSERT_TRUE (cloud.claimLink (view.getLinkId(), "u1"));
        pollOnce();
        ASSERT_EQ (view.getStep(), Step::accountFound);
        // Injected only now, when the account is on screen, so the click is what meets the fault.
        cloud.inject (row.target, row.fault);
        view.confirmButton.triggerClick();
        ASSERT_TRUE (waitForStep (Step::failed));
        EXPECT_EQ (view.error.getText(), row.text);
    }

    EXPECT_EQ (signIns, 0);
}

TEST_F (SignInTest, TheBrowserOpensOnlyAWellFormedAddress)
{
    struct Row { juce::String webUrl; bool opens; };
    // https is accepted for any host here, plain http only for the fake service on loopback. Other
    // schemes, quotes, spaces and an empty address leave the button disabled.
    const Row rows[] = {
        { "https://velmora.example/link?c=AB12", true },
        { cloud.baseUrl() + "/link/AB12", true },   // the stand-in, on loopback
        { "http://velmora.example/link/AB12", false },
        { "javascript:alert(1)", false },
        { "https://velmora.example/\"$(touch /tmp/velmora-pwned)\"", false },
        { "https://velmora.example/a b", false },
        { "file:///etc/passwd", false },
        { "", false },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.webUrl);
        opened.clear();
        // The link in the QR code is the same good one in each row, so the code always shows and
        // only the browser's address varies.
        cloud.inject ("pluginLinkStart", FakeCloud::Fault::rawReply (200, startReply ("https://velmora.example/l/1", row.webUrl)));
        showCode();
        EXPECT_EQ (view.browserButton.isEnabled(), row.opens);
        view.browserButton.onClick();   // what a click would do, enabled or not
        EXPECT_EQ (opened.size(), row.opens ? 1u : 0u);
        if (row.opens && ! opened.empty())
        {
            EXPECT_EQ (opened[0], row.webUrl.toStdString());
        }
    }
}

// Where no browser opens (no opener installed, or one that can't start), "Sign in with browser"
// says so under the code, with the page's address to open by hand, selectable and read-only. A
// new code brings its own address; where the browser opens, nothing more shows.
TEST_F (SignInTest, WithoutABrowserTheViewSaysSoAndGivesTheLink)
{
    FakeOpener opener (root);

    // A null script means that no opener is put in place. An empty one keeps the file as
    // FakeOpener made it, and other text replaces its content.
    struct Row { const char* name; const char* script; bool opens; };
    const Row rows[] = {
        { "no opener installed", nullptr, false },
        { "an opener that can't start", "#!/nonexistent/interpreter\n", false },
        { "an opener that runs", "", true },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Each row starts from an empty folder, so an opener from the row before can't answer for
        // this one.
        opener.bin.deleteRecursively();
        opener.bin.createDirectory();

        if (row.script != nullptr)
        {
            auto script = opener.add ("xdg-open");
            if (*row.script != 0)
                script.replaceWithText (row.script, false, false, "\n");
        }

        // A window of its own for each machine, opening pages through the desktop's opener.
        LoginView v { pool };
        v.setSize (712, 500);
        v.openUrl = [] (const std::string& url) { return Launcher::openUrl (url); };
        // Returns the result of the wait instead of asserting, since an assertion that returns
        // can't stand in a lambda with a value.
        auto showCodeOf = [&] (const juce::String& webUrl)
        {
            cloud.inject ("pluginLinkStart", FakeCloud::Fault::rawReply (200, startReply ("https://velmora.example/l/1", webUrl)));
            v.requestNewLink();
            return TestSupport::pumpUntil ([&] { return v.getStep() == Step::showingCode; }, 20000);
        };

        const juce::String webUrl = "https://velmora.example/link?c=AB12";
        ASSERT_TRUE (showCodeOf (webUrl));
        EXPECT_FALSE (v.noBrowserNote.isVisible());
        EXPECT_FALSE (v.linkField.isVisible());

        v.browserButton.onClick();

        if (row.opens)
        {
            // The opener must have been run with the address as a single argument, unchanged,
            // after its own path.
            EXPECT_EQ (opener.nextRun(), (std::vector<std::string> { opener.bin.getChildFile ("xdg-open").getFullPathName().toStdString(),
                                                                     webUrl.toStdString() }));
            EXPECT_FALSE (v.noBrowserNote.isVisible());
            EXPECT_FALSE (v.linkField.isVisible());
            drain();
            continue;
        }

        ASSERT_TRUE (v.noBrowserNote.isVisible());
        ASSERT_TRUE (v.linkField.isVisible());
        EXPECT_EQ (v.noBrowserNote.getText(), LoginView::noBrowserText);
        EXPECT_EQ (v.linkField.getText(), webUrl);
        EXPECT_TRUE (v.linkField.isReadOnly());
        v.linkField.selectAll();
        EXPECT_EQ (v.linkField.getHighlightedText(), webUrl) << "selectable, to copy";

        // A new code: its own address (this machine still has no browser).
        const juce::String nextUrl = "https://velmora.example/link?c=CD34";
        cloud.inject ("pluginLinkStart", FakeCloud::Fault::rawReply (200, startReply ("https://velmora.example/l/2", nextUrl)));
        v.requestNewLink();
        // Checked before any pumping: the old address must not stay beside a code it does not
        // belong to.
        EXPECT_FALSE (v.linkField.isVisible()) << "no address while the next code comes";
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return v.getStep() == Step::showingCode; }, 20000));
        EXPECT_TRUE (v.linkField.isVisible());
        EXPECT_EQ (v.linkField.getText(), nextUrl);

        // Under the code, inside the view at the window's sizes; the picture shows the note.
        for (auto& size : windowSizes())
        {
            v.setBounds (size.loginArea());
            // The code and its text form a block of 588 by 216 in the middle. The note starts 12
            // below it and the field 6 below the note: 216 + 12 = 228 and 228 + 18 + 6 = 252. In a
            // view 380 high y0 is 82, so the field ends at 82 + 252 + 30 = 364 and still fits.
            const auto x0 = (v.getWidth() - 588) / 2, y0 = (v.getHeight() - 216) / 2;
            EXPECT_EQ (v.noBrowserNote.getBounds(), juce::Rectangle<int> (x0, y0 + 228, 588, 18));
            EXPECT_EQ (v.linkField.getBounds(), juce::Rectangle<int> (x0, y0 + 252, 588, 30));
            EXPECT_TRUE (v.getLocalBounds().contains (v.linkField.getBounds())) << size.name;
            snapshotInWindow (v, size, size.loginArea(), juce::String ("account/login-") + size.name + "-no-browser");
        }

        v.setStep (Step::failed);
        EXPECT_FALSE (v.linkField.isVisible());
        drain();
    }
}

TEST_F (SignInTest, TheClaimingAccountShowsItsPictureOrItsInitial)
{
    struct Row { const char* userName; bool withPicture; const char* label; bool lettered; };
    // The letter stands in for a missing picture and needs a name to come from. With a picture
    // there is none, and an account without a name gets a general label and an empty disc.
    const Row rows[] = {
        { "ada lovelace", false, "ada lovelace", true },
        { "Ada", true, "Ada", false },
        { "", false, "Velmora account", false },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        view.fetchPicture = [withPicture = row.withPicture] (const juce::String& url)
        {
            return withPicture && url == "https://pictures.example/ada.png" ? picture (juce::Colours::red)
                                                                          : juce::Image();
        };
        showCode();
        // The claimed answer is given raw, because each row needs a user name of its own. No link
        // has to be claimed on the service for it.
        cloud.inject ("pluginLinkStatus",
                      FakeCloud::Fault::rawReply (200, "{\"result\":{\"status\":\"claimed\",\"userName\":"
                                                           + juce::JSON::toString (juce::String (row.userName))
                                                           + ",\"profilePicture\":\"https://pictures.example/ada.png\"}}"));
        pollOnce();
        ASSERT_EQ (view.getStep(), Step::accountFound);
        // The picture is fetched separately after the poll's reply, so it needs this extra wait.
        drain();
        EXPECT_EQ (view.name.getText(), row.label);
        EXPECT_EQ (view.getAvatar().isValid(), row.withPicture);

        auto image = Snapshot::render (view, "account/login-account-" + juce::String (row.label).replaceCharacter (' ', '-'));
        const auto area = view.getAvatarArea().toNearestInt();
        // 36 by 36 pixels out of the middle of the 96, well inside the circle, so its edge doesn't
        // count towards the shares below.
        const auto disc = image.getClippedImage (area.reduced (30));   // the middle of the circle
        EXPECT_EQ (image.getPixelAt (area.getX() + 2, area.getY() + 2).getAlpha(), 0) << "a circle";

        if (row.withPicture)
            EXPECT_GT (Snapshot::shareOf (disc, juce::Colours::red, 2), 0.99);
        else
            EXPECT_EQ (Snapshot::shareOf (disc, Theme::Colours::onAccent, 40) > 0.02, row.lettered)
                << "the initial, in white, or nothing";

        view.cancelButton.onClick();
        drain();
    }
}

TEST_F (SignInTest, EachStepShowsItsOwnBlockCentredInTheView)
{
    using R = juce::Rectangle<int>;
    struct Row { int w, h; R qr, title, instructions, browser, status, avatar, name, question, cancel, confirm, error, retry; };
    // Each block is centred on its own. At 712 by 500 the code block starts at (712 - 588) / 2 =
    // 62 and (500 - 216) / 2 = 142, with the text column 32 right of the code. The account block
    // is 222 high, so it starts at (500 - 222) / 2 = 139; the failure block is 44 + 16 + 36 = 96
    // high and starts at 202.
    const Row rows[] = {
        // The view in the default window (712 × 500) and in the smallest (672 × 380).
        { 712, 500, { 62, 142, 216, 216 }, { 310, 154, 340, 28 }, { 310, 194, 340, 66 }, { 310, 280, 200, 36 },
          { 310, 328, 340, 18 }, { 308, 139, 96, 96 }, { 196, 251, 320, 26 }, { 196, 281, 320, 20 },
          { 221, 325, 120, 36 }, { 351, 325, 140, 36 }, { 146, 202, 420, 44 }, { 286, 262, 140, 36 } },
        { 672, 380, { 42, 82, 216, 216 }, { 290, 94, 340, 28 }, { 290, 134, 340, 66 }, { 290, 220, 200, 36 },
          { 290, 268, 340, 18 }, { 288, 79, 96, 96 }, { 176, 191, 320, 26 }, { 176, 221, 320, 20 },
          { 201, 265, 120, 36 }, { 331, 265, 140, 36 }, { 126, 142, 420, 44 }, { 266, 202, 140, 36 } },
    };

    for (auto& row : rows)
    {
        // All blocks are laid out whatever the step, so their bounds can be checked without going
        // through the steps.
        view.setSize (row.w, row.h);
        EXPECT_EQ (view.qr.getBounds(), row.qr);
        EXPECT_EQ (view.title.getBounds(), row.title);
        EXPECT_EQ (view.instructions.getBounds(), row.instructions);
        EXPECT_EQ (view.browserButton.getBounds(), row.browser);
        EXPECT_EQ (view.status.getBounds(), row.status);
        EXPECT_EQ (view.getAvatarArea().toNearestInt(), row.avatar);
        EXPECT_EQ (view.name.getBounds(), row.name);
        EXPECT_EQ (view.question.getBounds(), row.question);
        EXPECT_EQ (view.cancelButton.getBounds(), row.cancel);
        EXPECT_EQ (view.confirmButton.getBounds(), row.confirm);
        EXPECT_EQ (view.error.getBounds(), row.error);
        EXPECT_EQ (view.retryButton.getBounds(), row.retry);
    }

    // Which children each step shows.
    struct Shown { Step step; bool code, account, failure; };
    // Getting and showing a code share one block, as do the found account and the signing in, so
    // nothing jumps between those steps.
    const Shown steps[] = { { Step::gettingCode, true, false, false }, { Step::showingCode, true, false, false },
                            { Step::accountFound, false, true, false }, { Step::signingIn, false, true, false },
                            { Step::failed, false, false, true } };

    for (auto& s : steps)
    {
        // The step is set directly, which needs no reply from the service.
        view.setStep (s.step);
        for (auto* c : std::initializer_list<juce::Component*> { &view.qr, &view.title, &view.instructions, &view.status, &view.browserButton })
            EXPECT_EQ (c->isVisible(), s.code) << (int) s.step;
        for (auto* c : std::initializer_list<juce::Component*> { &view.name, &view.question, &view.cancelButton, &view.confirmButton })
            EXPECT_EQ (c->isVisible(), s.account) << (int) s.step;
        EXPECT_EQ (view.error.isVisible(), s.failure);
        EXPECT_EQ (view.retryButton.isVisible(), s.failure);
    }
}

TEST_F (SignInTest, SnapshotsOfEveryStepAtTheWindowsSizes)
{
    view.fetchPicture = [] (const juce::String&) { return juce::Image(); };

    for (auto& size : windowSizes())
    {
        SCOPED_TRACE (size.name);
        const auto prefix = juce::String ("account/login-") + size.name + "-";
        view.setBounds (size.loginArea());
        view.requestNewLink();
        // Taken before anything is pumped, as the reply would move the view on to the code.
        snapshotInWindow (view, size, size.loginArea(), prefix + "0-getting-code");
        ASSERT_TRUE (waitForStep (Step::showingCode));
        // One tick writes the countdown, which the picture is meant to show.
        view.timerCallback();
        auto image = snapshotInWindow (view, size, size.loginArea(), prefix + "1-code");
        // Reads the code from the picture of the whole window, so the surroundings must not
        // disturb a reader either.
        EXPECT_EQ (readQrCode (prefix + "1-code"), view.getCodeText()) << "the code reads back in the window";

        ASSERT_TRUE (cloud.claimLink (view.getLinkId(), "u1"));
        pollOnce();
        ASSERT_EQ (view.getStep(), Step::accountFound);
        drain();
        snapshotInWindow (view, size, size.loginArea(), prefix + "2-account");
        // Set by hand, because a real confirmation would move on as soon as the service answered.
        view.setStep (Step::signingIn);
        snapshotInWindow (view, size, size.loginArea(), prefix + "3-signing-in");

        // The dropped answer gives the failure picture. The next size then asks for a new code
        // from the failed step.
        cloud.inject ("pluginLinkStart", FakeCloud::Fault::drop());
        view.requestNewLink();
        ASSERT_TRUE (waitForStep (Step::failed));
        snapshotInWindow (view, size, size.loginArea(), prefix + "4-failed");
    }
}
