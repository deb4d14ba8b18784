#pragma once

#include "cloud/AccountSession.h"
#include "cloud/NetworkPool.h"
#include "cloud/Uploader.h"
#include "cloud/VelmoraApi.h"
#include "cloud/VelmoraClient.h"
#include "support/Isolation.h"
#include "tools/fake-cloud/FakeCloud.h"
#include "support/StandInSession.h"

#include <memory>

// An uploader against the local stand-in of the cloud service through the real HTTP layer: the
// configuration points at the stand-in, a signed-in session, a network pool of two threads, and a
// project p1 of artist a1 with the track t1 (versions 1 and 2).
class UploadTest : public IsolatedTest
{
protected:
    using Fault = FakeCloud::Fault;

    void SetUp() override
    {
        IsolatedTest::SetUp();
        ASSERT_TRUE (cloud.isRunning());
        VelmoraApi::setConfigForTesting ({ "velmora-upload-test", cloud.functionsBaseUrl(), cloud.webApiKey() },
                                         { cloud.identityHost(), cloud.identityHost() });

        FakeCloud::User ada;
        ada.uid = "u1";
        ada.userName = "Ada";
        ada.unlimited = true;
        cloud.addUser (ada);
        cloud.addArtist ({ "a1", "The Artist", "", { "u1" } });
        cloud.addProject ({ "a1", "p1", "First", "", { { "u1", "Owner" } } });
        cloud.addTrack ("p1", "t1", "Song", 2);

        session = standInSession (cloud, "u1", "Ada");

        client = std::make_unique<VelmoraClient> (session, sessions, pool);
        uploader = std::make_unique<Uploader> (*client, pool);
    }

    void TearDown() override
    {
        uploader.reset();
        pool.stop();
        // Replies still queued for the message thread find the uploader and the client gone.
        TestSupport::pump (50);
        client.reset();
        VelmoraApi::resetConfigForTesting();
        IsolatedTest::TearDown();
    }

    // A take of `bytes` bytes (any content: storage does not look inside) in the captures folder.
    juce::File take (juce::int64 bytes = 200000, const juce::String& name = "Velmora Bounce 2024-05-01 10-00-00.wav")
    {
        auto file = captures().getChildFile (name);
        file.getParentDirectory().createDirectory();
        juce::FileOutputStream out (file);
        juce::Random random (11);

        for (juce::int64 i = 0; i < bytes; ++i)
            out.writeByte ((char) random.nextInt (256));

        return file;
    }

    Uploader::Request requestFor (const juce::File& audioFile, const juce::String& trackId = "t1")
    {
        Uploader::Request r;
        r.audioFile = audioFile;
        r.target = { "a1", "p1", trackId, "The Artist", "First", trackId.isEmpty() ? "" : "Song", "" };
        r.newTrackTitle = trackId.isEmpty() ? "Brand New" : "";
        r.orderIndex = 1;
        r.notes = "Louder drums";
        r.label = "v3";
        return r;
    }

    bool waitForEnd (int timeoutMs = 60000)
    {
        return TestSupport::pumpUntil ([this] { return uploader->stage == Uploader::done || uploader->stage == Uploader::failed; },
                                       timeoutMs);
    }

    bool waitForStage (int stage, int timeoutMs = 60000)
    {
        return TestSupport::pumpUntil ([this, stage] { return uploader->stage == stage; }, timeoutMs);
    }

    size_t callsTo (const juce::String& target) const { return cloud.requestsTo (target).size(); }

    // The request object ("data") of the n-th call of a function.
    juce::var dataOf (const juce::String& function, size_t index = 0) const
    {
        auto records = cloud.requestsTo (function);
        return index < records.size() ? juce::JSON::parse (records[index].body)["data"] : juce::var();
    }

    FakeCloud cloud;
    NetworkPool pool;
    AccountSession session;
    SessionStore sessions;
    std::unique_ptr<VelmoraClient> client;
    std::unique_ptr<Uploader> uploader;
};
