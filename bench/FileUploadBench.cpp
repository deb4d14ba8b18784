// The presigned PUT of a 500 MB take to the local stand-in on loopback, against `curl -T` of the same
// file to the same server with the same headers: the throughput of our transfer (streamed from disk,
// polled every 100 ms) as a fraction of curl's. Each run gets an address of its own; the best of
// three runs counts for each.
#include "BenchSupport.h"
#include "cloud/FileUpload.h"
#include "platform/HttpClient.h"
#include "tools/fake-cloud/FakeCloud.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr juce::int64 fileBytes = 500 * 1000 * 1000;
constexpr int runs = 3;

struct Address
{
    juce::String url;
    juce::StringArray headers; // "Name: value"
};

Address presign (FakeCloud& cloud, const juce::String& idToken, juce::int64 size)
{
    // The DynamicObjects are reference counted: each var made from one below takes it over and
    // frees it, so there is no delete.
    auto* data = new juce::DynamicObject();
    data->setProperty ("path", "audio_files/" + juce::Uuid().toDashedString().toUpperCase() + ".wav");
    data->setProperty ("contentType", "audio/wav");
    data->setProperty ("fileSize", size);
    data->setProperty ("artistID", "a1");
    data->setProperty ("projectID", "p1");
    data->setProperty ("trackID", "t1");
    data->setProperty ("reissue", false);
    auto* body = new juce::DynamicObject();
    body->setProperty ("data", juce::var (data));

    HttpClient::Request request;
    request.url = (cloud.functionsBaseUrl() + "pluginPresignUpload").toStdString();
    request.headers = { "Content-Type: application/json", ("Authorization: Bearer " + idToken).toStdString() };
    request.body = juce::JSON::toString (juce::var (body), true).toStdString();
    auto response = HttpClient::post (request);

    Address address;
    auto result = juce::JSON::parse (juce::String::fromUTF8 (response.body.c_str()))["result"];
    address.url = result["uploadURL"].toString();

    if (auto* required = result["requiredHeaders"].getDynamicObject())
        for (auto& property : required->getProperties())
            address.headers.add (property.name.toString() + ": " + property.value.toString());

    return address;
}

// Wall-clock seconds of one blocking put. The address is obtained by the caller before the clock
// starts, so presigning isn't in the figure.
double ours (const Address& address, const juce::File& file)
{
    auto start = Clock::now();
    // put() takes the headers as one text and splits it by lines again, hence the join.
    auto outcome = FileUpload::put (address.url, address.headers.joinIntoString ("\r\n"), file, [] (double) { return true; });
    auto elapsed = std::chrono::duration<double> (Clock::now() - start).count();

    if (! outcome.succeeded())
        std::fprintf (stderr, "our upload failed: %s\n", outcome.error.toRawUTF8());

    return elapsed;
}

// The peer transfer: -T sends the file as a PUT, -f turns an HTTP error status into a failing exit
// code, and the reply's body is thrown away. Each header becomes its own -H argument.
double curlUpload (const Address& address, const juce::File& file)
{
    juce::StringArray command { "curl", "-s", "-f", "-o", "/dev/null", "-T", file.getFullPathName() };

    for (auto& header : address.headers)
        command.add ("-H"), command.add (header);

    command.add (address.url);
    return timeCommand (command);
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI framework;
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("velmora-upload-bench", {});
    folder.createDirectory();
    auto file = folder.getChildFile ("take.wav");

    {
        // The stream lives in a scope of its own, so it is flushed and closed before the file is
        // uploaded.
        juce::FileOutputStream out (file, 1 << 20);
        std::vector<char> block (1 << 20);
        juce::Random random (3);
        for (auto& b : block)
            b = (char) random.nextInt (256);
        // The last write is cut to fit: 476 full blocks of 1,048,576 bytes make 499,122,176, and
        // the final one writes the remaining 877,824.
        for (juce::int64 written = 0; written < fileBytes; written += (juce::int64) block.size())
            out.write (block.data(), (size_t) juce::jmin ((juce::int64) block.size(), fileBytes - written));
    }

    FakeCloud cloud;
    // The ids u1, a1, p1 and t1 must match the ones presign() sends and the user signed in below.
    cloud.addUser ({ "u1", "Bench", "", "pro", 0, 0, true });
    cloud.addArtist ({ "a1", "Artist", "", { "u1" } });
    cloud.addProject ({ "a1", "p1", "Project", "", { { "u1", "Owner" } } });
    cloud.addTrack ("p1", "t1", "Song", 1);
    auto idToken = cloud.signInDirectly ("u1").idToken;

    curlUpload (presign (cloud, idToken, fileBytes), file); // warms the page cache and the server
    double best = 1.0e9, peer = 1.0e9;

    for (int run = 0; run < runs; ++run)
    {
        // main() is the message thread here and FileUpload::put asserts that it isn't called on
        // that one, so our run gets a worker. Joining at once keeps the two transfers from
        // overlapping and makes the access to best safe without a lock.
        std::thread worker ([&] { best = juce::jmin (best, ours (presign (cloud, idToken, fileBytes), file)); });
        worker.join();
        auto t = curlUpload (presign (cloud, idToken, fileBytes), file);
        // A time that isn't positive is left out, since it would otherwise win as the minimum.
        peer = t > 0.0 ? juce::jmin (peer, t) : peer;
    }

    folder.deleteRecursively();
    // Decimal megabytes, so 500. The throughput ratio (mb / best) / (mb / peer) shortens to peer /
    // best: 0.50 s for ours against 0.45 s for curl gives 0.90x.
    auto mb = (double) fileBytes / 1.0e6;
    std::printf ("presigned PUT of 500 MB on loopback: ours %.2f s (%.0f MB/s), curl -T %.2f s (%.0f MB/s), "
                 "throughput ratio %.2fx (goal >= 0.9x)\n",
                 best, mb / best, peer, mb / peer, peer / best);
    return 0;
}
