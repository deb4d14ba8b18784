/*
 * Checks update checking against the fake cloud: version comparison and the reading of a reply run
 * as plain functions, while whole checks run as jobs on the pool. An answer that needs a call
 * arrives through the message loop, so the tests pump until it is there or the pool is empty.
 * Tests that depend on the age of the last answer swap the millisecond counter for a fixture field
 * and advance it by hand, so an hour costs no waiting. The count of requests that reached the
 * cloud tells a cached answer from a fetched one.
 */
#include "CloudFixture.h"

#include "cloud/UpdateCheck.h"

namespace
{
using Fault = FakeCloud::Fault;

class UpdateCheckTest : public CloudTest
{
protected:
    // Checks and waits until the check is over: its job has ended and its reply was handled.
    std::optional<UpdateCheck::Info> checkAndWait()
    {
        // Shared with the callback, so one that runs after this method has returned still writes
        // to live memory. A failed check calls nobody back, which is why an empty pool also ends
        // the wait; the short pump afterwards lets a reply that is already queued be handled.
        auto got = std::make_shared<std::optional<UpdateCheck::Info>>();
        updates.check ([got] (const UpdateCheck::Info& info) { *got = info; });
        EXPECT_TRUE (TestSupport::pumpUntil ([&] { return got->has_value() || pool.getNumJobs() == 0; }, 30000));
        TestSupport::pump (20);
        return *got;
    }

    size_t callsMade() const { return cloud.requestsTo ("pluginUpdateInfo").size(); }

    UpdateCheck updates { pool };
    // Takes effect only in tests that assign it to updates.millisecondCounter; adding to it ages
    // the last answer.
    juce::uint32 counter = 1000;
};
} // namespace

TEST (CompareVersionsTest, ComponentsCompareAsNumbers)
{
    struct Case
    {
        const char* a;
        const char* b;
        int expected;
    };

    // Missing and empty components count as zero, so "1..2" equals "1.0.2" and "" equals "0".
    // "1.10" beats "1.9" because 10 is greater than 9, where a text comparison would say the
    // opposite. A "-beta" suffix changes nothing, and "v2" ranks below "1".
    const Case cases[] = {
        { "1.0.0", "1.0", 0 },
        { "1.0.0", "1.0.1", -1 },
        { "1.10", "1.9", 1 },
        { "  2.0 ", "2", 0 },
        { "1.0.0", "1.0.0-beta", 0 },
        { "1..2", "1.0.2", 0 },
        { "", "0", 0 },
        { "", "0.0.1", -1 },
        { "2", "10", -1 },
        { "1.2.3.4", "1.2.3", 1 },
        { "v2", "1", -1 },
    };

    for (auto& c : cases)
    {
        EXPECT_EQ (UpdateCheck::compareVersions (c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign; rows that expect 0 must give 0 both ways.
        EXPECT_EQ (UpdateCheck::compareVersions (c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST (UpdateInfoTest, StatusAndDownloadAddressFromTheReply)
{
    struct Case
    {
        const char* latest;
        const char* minimum;
        const char* url;
        int status;
        const char* keptUrl;
    };

    const Case cases[] = {
        { "1.0.0", "", "https://velmora.example/get", UpdateCheck::upToDate, "https://velmora.example/get" },
        { "", "1.0.1", "", UpdateCheck::updateRequired, "" },
        { "1.2", "1.0", "https://velmora.example/get", UpdateCheck::updateAvailable, "https://velmora.example/get" },
        { "1.2", "", "HTTPS://velmora.example/get", UpdateCheck::updateAvailable, "" },
        { "1.2", "", "http://velmora.example/get", UpdateCheck::updateAvailable, "" },
        { "0.9", "0.9", "", UpdateCheck::upToDate, "" },
        { "", "", "", UpdateCheck::upToDate, "" },
    };

    for (auto& c : cases)
    {
        // The object is reference-counted, and the juce::var made from it below takes it over, so
        // nothing here deletes it.
        auto* reply = new juce::DynamicObject();
        reply->setProperty ("latestVersion", c.latest);
        reply->setProperty ("downloadURL", c.url);
        reply->setProperty ("notes", "Notes");
        reply->setProperty ("minSupportedVersion", c.minimum);
        auto info = UpdateCheck::infoFromReply (juce::var (reply));
        EXPECT_EQ (info.status, c.status) << c.latest << " / " << c.minimum;
        EXPECT_EQ (info.downloadURL, c.keptUrl) << c.url;
        EXPECT_EQ (info.latestVersion, c.latest);
        EXPECT_EQ (info.notes, "Notes");
    }
}

TEST_F (UpdateCheckTest, AnswersFromTheLastAnswerForAnHour)
{
    updates.millisecondCounter = [this] { return counter; };
    cloud.setUpdateInfo ({ "1.1.0", "https://velmora.example/get", "New things", "" });

    auto first = checkAndWait();
    ASSERT_TRUE (first.has_value());
    EXPECT_EQ (first->status, UpdateCheck::updateAvailable);
    EXPECT_EQ (first->latestVersion, "1.1.0");
    EXPECT_EQ (first->notes, "New things");
    EXPECT_EQ (updates.info.status, UpdateCheck::updateAvailable);

    // Within the hour: answered at once, from the cache, without a call.
    cloud.setUpdateInfo ({ "1.0.0", "", "", "" });
    // One millisecond short of an hour: the answer came at 1000 and the counter now reads 3600999.
    // The further 1 below makes its age exactly 3600000, which already counts as expired.
    counter += 3599999;
    std::optional<UpdateCheck::Info> cached;
    updates.check ([&cached] (const UpdateCheck::Info& info) { cached = info; });
    ASSERT_TRUE (cached.has_value()) << "answered before check returns";
    EXPECT_EQ (cached->latestVersion, "1.1.0");
    EXPECT_EQ (callsMade(), 1u);

    // An hour or more after the last answer: asked again.
    counter += 1;
    auto fresh = checkAndWait();
    ASSERT_TRUE (fresh.has_value());
    EXPECT_EQ (fresh->status, UpdateCheck::upToDate);
    EXPECT_EQ (callsMade(), 2u);
}

TEST_F (UpdateCheckTest, CallersWhileACheckRunsGetTheCacheOrNothing)
{
    updates.millisecondCounter = [this] { return counter; };
    cloud.inject ("pluginUpdateInfo", Fault::delay (400));

    // The delay keeps the first check running while the second caller asks. With no earlier answer
    // to give, that caller's callback is dropped for good, so a -1 must not turn up even after the
    // extra pump.
    std::vector<int> answers;
    updates.check ([&answers] (const UpdateCheck::Info& info) { answers.push_back (info.status); });
    updates.check ([&answers] (const UpdateCheck::Info&) { answers.push_back (-1); });
    EXPECT_TRUE (answers.empty()) << "nothing is known yet";
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! answers.empty(); }, 30000));
    TestSupport::pump (100);
    EXPECT_EQ (answers, std::vector<int> { UpdateCheck::upToDate });
    EXPECT_EQ (callsMade(), 1u);

    // Later, while the next hourly check runs, a second caller gets the last answer at once.
    counter += UpdateCheck::cacheMs;
    cloud.inject ("pluginUpdateInfo", Fault::delay (400));
    answers.clear();
    // The added 10 marks the caller that started the check, so the order of the answers shows who
    // was served first: the second caller from the cache, then the first from the reply.
    updates.check ([&answers] (const UpdateCheck::Info& info) { answers.push_back (info.status + 10); });
    updates.check ([&answers] (const UpdateCheck::Info& info) { answers.push_back (info.status); });
    EXPECT_EQ (answers, std::vector<int> { UpdateCheck::upToDate });
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return answers.size() == 2; }, 30000));
    EXPECT_EQ (answers[1], UpdateCheck::upToDate + 10);
    EXPECT_EQ (callsMade(), 2u);
}

TEST_F (UpdateCheckTest, AFailedCheckKeepsTheLastAnswerAndTriesAgainNextTime)
{
    updates.millisecondCounter = [this] { return counter; };

    // The counter stands still here, yet each round sends a request: a failure is not kept as an
    // answer and starts no hour of its own.
    for (auto fault : { Fault::reply (503, "busy"), Fault::drop(), Fault::textReply (404) })
    {
        cloud.inject ("pluginUpdateInfo", fault);
        EXPECT_FALSE (checkAndWait().has_value()) << "no callback after a failure";
        EXPECT_EQ (updates.info.status, UpdateCheck::noAnswer);
    }

    auto answer = checkAndWait();
    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (answer->status, UpdateCheck::upToDate);

    // Without this step the check would be answered from the cache and never meet the injected
    // failure.
    counter += UpdateCheck::cacheMs;
    cloud.inject ("pluginUpdateInfo", Fault::reply (500, "down"));
    EXPECT_FALSE (checkAndWait().has_value());
    EXPECT_EQ (updates.info.status, UpdateCheck::upToDate) << "the last answer stays";

    auto again = checkAndWait();
    ASSERT_TRUE (again.has_value());
    // Three failures, the first good answer, the failure after the hour and this retry make six.
    // The retry goes out although the counter has not moved, so a failed check does not renew the
    // age of the answer it leaves in place.
    EXPECT_EQ (callsMade(), 6u);
}

TEST_F (UpdateCheckTest, AReplyForACheckThatIsGoneIsDropped)
{
    auto called = std::make_shared<bool> (false);
    cloud.inject ("pluginUpdateInfo", Fault::delay (300));
    {
        // Destroyed at the end of this block, while its reply is still held back; the job lives on
        // in the pool and its request reaches the cloud all the same.
        UpdateCheck shortLived (pool);
        shortLived.check ([called] (const UpdateCheck::Info&) { *called = true; });
    }
    EXPECT_TRUE (TestSupport::pumpUntil ([this] { return cloud.requestsTo ("pluginUpdateInfo").size() == 1; }, 30000));
    // The job has to end first and the loop run on after it, or a reply delivered by mistake could
    // come too late for the check below to notice.
    ASSERT_TRUE (TestSupport::pumpUntil ([this] { return pool.getNumJobs() == 0; }, 30000));
    TestSupport::pump (100);
    EXPECT_FALSE (*called);
}
