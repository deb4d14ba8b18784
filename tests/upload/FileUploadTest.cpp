#include "cloud/FileUpload.h"
#include "platform/FilePut.h"
#include "PutRecorder.h"
#include "support/Isolation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace
{
class FileUploadTest : public IsolatedTest
{
protected:
    juce::File fileOf (juce::int64 bytes, const juce::String& name = "take.wav")
    {
        auto file = root.getChildFile (name);
        juce::FileOutputStream out (file);
        juce::Random random (7);

        for (juce::int64 i = 0; i < bytes; ++i)
            out.writeByte ((char) random.nextInt (256));

        return file;
    }

    // The put runs on a worker thread, as on the network pool; the message thread waits here.
    FileUpload::Outcome putFromWorker (const juce::String& url, const juce::String& headers, const juce::File& file,
                                       std::function<bool (double)> progress = {})
    {
        FileUpload::Outcome outcome;
        std::thread worker ([&] { outcome = FileUpload::put (url, headers, file, std::move (progress)); });
        worker.join();
        return outcome;
    }

    static juce::int64 kilobytesOf (const char* field)
    {
        std::ifstream status ("/proc/self/status");
        std::string line;

        while (std::getline (status, line))
            if (line.rfind (field, 0) == 0)
                return std::atoll (line.c_str() + std::strlen (field));

        return -1;
    }

    PutRecorder storage;
};
} // namespace

TEST_F (FileUploadTest, SendsExactlyTheListedHeadersAndTheWholeFile)
{
    auto file = fileOf (3 * 1024 * 1024 + 17); // large enough that a client would ask for 100-continue
    auto outcome = putFromWorker (storage.url(),
                                  "Content-Type: audio/wav\r\n"
                                  "x-goog-meta-address: https://velmora.example:443/a\r\n"
                                  "X-Empty:\r\n"
                                  "x-goog-meta-time:12:00\n"
                                  "   \r\n"
                                  "x-goog-meta-TIME: 12:30:05 \r\n",
                                  file);

    EXPECT_TRUE (outcome.succeeded()) << outcome.error;
    EXPECT_EQ (outcome.status, 200);
    EXPECT_EQ (outcome.error, "");

    auto received = storage.received();
    ASSERT_EQ (received.size(), 1u);
    EXPECT_TRUE (received[0].head.rfind ("PUT /object HTTP/1.1\r\n", 0) == 0) << received[0].head;
    EXPECT_EQ (received[0].contentLength, file.getSize());
    EXPECT_EQ (received[0].bodyBytes, file.getSize());

    auto lines = storage.headerLines (0);
    std::sort (lines.begin(), lines.end());
    std::vector<std::string> expected { "Content-Length: " + std::to_string (file.getSize()),
                                        "Content-Type: audio/wav",
                                        "Host: 127.0.0.1:" + std::to_string (storage.port()),
                                        "X-Empty:",
                                        "x-goog-meta-address: https://velmora.example:443/a",
                                        "x-goog-meta-time: 12:30:05" };
    std::sort (expected.begin(), expected.end());
    EXPECT_EQ (lines, expected) << received[0].head;
}

TEST_F (FileUploadTest, ARefusalGivesItsStatusAndARedirectIsNotFollowed)
{
    auto file = fileOf (1000);
    auto target = root.getChildFile ("written by a redirect");

    PutRecorder::Behaviour refusing;
    refusing.status = 403;
    storage.setBehaviour (refusing);
    auto refused = putFromWorker (storage.url(), "Content-Type: audio/wav", file);
    EXPECT_EQ (refused.status, 403);
    EXPECT_EQ (refused.error, "The upload was refused (403). Try again.");
    EXPECT_FALSE (refused.stopped);
    EXPECT_FALSE (refused.succeeded());

    PutRecorder::Behaviour redirect;
    redirect.status = 307;
    redirect.replyHeaders = "Location: file://" + target.getFullPathName().toStdString() + "\r\n";
    storage.setBehaviour (redirect);
    auto redirected = putFromWorker (storage.url(), "", file);
    EXPECT_EQ (redirected.status, 307);
    EXPECT_EQ (redirected.error, "The upload was refused (307). Try again.");
    EXPECT_FALSE (target.exists());
    EXPECT_EQ (storage.received().size(), 2u);
}

TEST_F (FileUploadTest, RefusedBeforeAnyTrafficWhenTheAddressFileOrHeadersCannotBeUsed)
{
    auto file = fileOf (100);
    auto target = root.getChildFile ("target");

    struct Case
    {
        const char* what;
        juce::String url, headers;
        juce::File file;
    };

    const Case cases[] = {
        { "a folder", storage.url(), "", root },
        { "a missing file", storage.url(), "", root.getChildFile ("missing.wav") },
        { "no file", storage.url(), "", juce::File() },
        { "a file address", "file://" + target.getFullPathName(), "", file },
        { "plain http to another host", "http://velmora.example/object", "", file },
        { "ftp", "ftp://127.0.0.1:" + juce::String (storage.port()) + "/object", "", file },
        { "no address", "", "", file },
        { "credentials in the address", "http://user:secret@127.0.0.1:" + juce::String (storage.port()) + "/o", "", file },
        { "a header setting the host", storage.url(), "Host: elsewhere.example", file },
        { "a header setting the length", storage.url(), "content-length: 1", file },
        { "a header name with a space", storage.url(), "Bad Name: x", file },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        int calls = 0;
        auto outcome = putFromWorker (c.url, c.headers, c.file, [&] (double) { ++calls; return true; });
        EXPECT_EQ (outcome.status, 0);
        EXPECT_EQ (outcome.error, "The upload couldn't start.");
        EXPECT_FALSE (outcome.stopped);
        EXPECT_EQ (calls, 0);
    }

    EXPECT_TRUE (storage.received().empty());
    EXPECT_FALSE (target.exists());
}

TEST_F (FileUploadTest, HeadersThatCouldSmuggleLinesOrReplaceTheTransfersOwnAreNotAcceptable)
{
    EXPECT_TRUE (FileUpload::isAcceptableHeader ("x-goog-meta-a", "value: with colon"));
    EXPECT_TRUE (FileUpload::isAcceptableHeader ("Content-Type", ""));
    EXPECT_FALSE (FileUpload::isAcceptableHeader ("", "x"));
    EXPECT_FALSE (FileUpload::isAcceptableHeader ("x-a", "one\r\nHost: evil.example"));
    EXPECT_FALSE (FileUpload::isAcceptableHeader ("x-a", "one\nX-B: two"));
    EXPECT_FALSE (FileUpload::isAcceptableHeader ("x:a", "b"));
    EXPECT_FALSE (FileUpload::isAcceptableHeader ("x\r\na", "b"));
    EXPECT_FALSE (FileUpload::isAcceptableHeader (juce::String::fromUTF8 ("x-\xc3\xa9"), "b"));

    for (auto name : { "Host", "CONTENT-LENGTH", "transfer-encoding", "Connection" })
        EXPECT_FALSE (FileUpload::isAcceptableHeader (name, "x")) << name;
}

TEST_F (FileUploadTest, ProgressIsPolledAndFalseStopsTheTransferPromptly)
{
    // More than the socket buffers hold, read at a pace that takes about two seconds.
    auto file = root.getChildFile ("take.wav");
    ASSERT_TRUE (file.create());
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 32 << 20), 0);
    PutRecorder::Behaviour slow;
    slow.bytesPerSecond = 16 << 20;
    storage.setBehaviour (slow);

    std::vector<double> fractions;
    auto sent = putFromWorker (storage.url(), "", file, [&] (double f) { fractions.push_back (f); return true; });
    EXPECT_TRUE (sent.succeeded()) << sent.error;
    ASSERT_GE (fractions.size(), 5u); // about two seconds at ten a second
    EXPECT_TRUE (std::is_sorted (fractions.begin(), fractions.end()));
    EXPECT_GE (fractions.front(), 0.0);
    EXPECT_LT (fractions.front(), 0.9);
    EXPECT_LE (fractions.back(), 1.0);

    int calls = 0;
    auto start = juce::Time::getMillisecondCounterHiRes();
    auto stopped = putFromWorker (storage.url(), "", file, [&] (double) { ++calls; return false; });
    auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_TRUE (stopped.stopped);
    EXPECT_EQ (stopped.error, "");
    EXPECT_FALSE (stopped.succeeded());
    EXPECT_EQ (calls, 1);
    EXPECT_LT (elapsed, 1500.0); // the first poll comes after 100 ms; the stop is immediate

    juce::Thread::sleep (200);
    EXPECT_FALSE (storage.received().back().complete);
}

TEST_F (FileUploadTest, ASmallFileSentWithinTheFirstPollNeverCallsProgress)
{
    auto file = fileOf (512);
    int calls = 0;
    auto start = juce::Time::getMillisecondCounterHiRes();
    auto outcome = putFromWorker (storage.url(), "", file, [&] (double) { ++calls; return true; });
    auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_TRUE (outcome.succeeded());

    if (elapsed < 90.0) // on a loaded machine the transfer may outlast the first poll
    {
        EXPECT_EQ (calls, 0);
    }
}

TEST_F (FileUploadTest, TheTimeOutIsForSilenceNotForALongTransfer)
{
    auto sparse = [this] (const char* name, juce::int64 bytes)
    {
        auto file = root.getChildFile (name);
        file.create();
        EXPECT_EQ (::truncate (file.getFullPathName().toRawUTF8(), bytes), 0);
        return file.getFullPathName().toStdString();
    };

    FilePut::Request request;
    request.url = storage.url();
    request.idleTimeoutSeconds = 2;

    // More than the socket buffers hold, read slower than the time-out allows for the whole file,
    // but always moving: it completes.
    request.path = sparse ("slow.bin", 48 << 20);
    PutRecorder::Behaviour slow;
    slow.bytesPerSecond = 16 << 20;
    storage.setBehaviour (slow);
    auto start = juce::Time::getMillisecondCounterHiRes();
    auto moving = FilePut::put (request);
    EXPECT_GT (juce::Time::getMillisecondCounterHiRes() - start, 2500.0);
    EXPECT_EQ (moving.error, "");
    EXPECT_EQ (moving.status, 200);
    EXPECT_EQ (moving.bytesSent, 48 << 20);

    // A storage that stops reading: bytes stop moving once the socket buffers are full.
    request.path = sparse ("stalled.bin", 256 << 20);
    PutRecorder::Behaviour stalled;
    stalled.stallMs = 60000;
    storage.setBehaviour (stalled);
    start = juce::Time::getMillisecondCounterHiRes();
    auto silent = FilePut::put (request);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 30000.0);
    EXPECT_EQ (silent.error, "The request timed out.");
    EXPECT_EQ (silent.status, 0);
    EXPECT_FALSE (silent.stopped);
}

TEST_F (FileUploadTest, AGigabyteSparseFileStreamsWithFlatMemoryAndItsExactLength)
{
    const juce::int64 size = juce::int64 (1) << 30;
    auto take = root.getChildFile ("sparse take.wav");
    ASSERT_TRUE (take.create());
    ASSERT_EQ (::truncate (take.getFullPathName().toRawUTF8(), size), 0);

    // Reset the peak resident size so it measures this transfer alone.
    std::ofstream ("/proc/self/clear_refs") << "5";
    auto before = kilobytesOf ("VmRSS:");
    auto outcome = putFromWorker (storage.url(), "Content-Type: audio/wav", take);
    auto peak = kilobytesOf ("VmHWM:");

    EXPECT_TRUE (outcome.succeeded()) << outcome.error;
    auto received = storage.received();
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].contentLength, size);
    EXPECT_EQ (received[0].bodyBytes, size);
    EXPECT_LT (peak - before, 64 * 1024) << "peak " << peak << " kB, before " << before << " kB";
}

// A storage that reads the file and then trickles its reply, or sends a reply without end: bytes
// keep moving, so the idle limit never ends the transfer. The total deadline does, and only so much
// of a reply body is read. Once the whole file went and a final status came, that status decides.
TEST_F (FileUploadTest, ATricklingOrEndlessReplyEndsByTheDeadlineOrTheCap)
{
    struct Case
    {
        const char* what;
        int status;
        std::int64_t bodyBytes, bytesPerSecond;
        std::int64_t storageReadsPerSecond;   // 0: the file is read at once
        int expectedStatus;
        const char* error;
    };
    const Case cases[] {
        { "a 200 whose body trickles", 200, 1 << 30, 200, 0, 200, "" },
        { "a 200 with a body of a gigabyte", 200, 1 << 30, 0, 0, 200, "" },
        { "a 403 with a body of a gigabyte", 403, 1 << 30, 0, 0, 403, "" },
        { "a 500 whose body trickles", 500, 1 << 30, 200, 0, 500, "" },
        { "a file read slower than the deadline allows", 200, 0, 0, 200 * 1024, 0, "The upload took too long." },
    };

    FilePut::Request request;
    request.url = storage.url();
    request.path = fileOf (1 << 20).getFullPathName().toStdString();
    request.idleTimeoutSeconds = 30;
    request.totalTimeoutSeconds = 2;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PutRecorder::Behaviour behaviour;
        behaviour.status = c.status;
        behaviour.replyBodyBytes = c.bodyBytes;
        behaviour.replyBytesPerSecond = c.bytesPerSecond;
        behaviour.bytesPerSecond = c.storageReadsPerSecond;
        storage.setBehaviour (behaviour);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto result = FilePut::put (request);
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 10000.0);
        EXPECT_EQ (result.status, c.expectedStatus);
        EXPECT_EQ (result.error, c.error);
        EXPECT_FALSE (result.stopped);
    }
}

TEST_F (FileUploadTest, TheDeadlineGrowsWithTheFileFromATenMinuteFloor)
{
    EXPECT_EQ (FileUpload::deadlineSecondsFor (0), 600);
    EXPECT_EQ (FileUpload::deadlineSecondsFor (-5), 600);
    EXPECT_EQ (FileUpload::deadlineSecondsFor (32 * 1024 * 100), 700);
    // A take of an hour, 24-bit stereo at 48 kHz (about a gigabyte): a little over nine hours.
    EXPECT_EQ (FileUpload::deadlineSecondsFor (1036800000), 600 + 1036800000 / 32768);
}
