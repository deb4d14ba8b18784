#pragma once

#include "tools/fake-cloud/CloudRecords.h"
#include "tools/fake-cloud/RandomIds.h"

// The QR sign-in links: started by the plug-in, claimed by an account (on the phone in the real
// service; here by a test, the executable's flag or its admin address), confirmed or cancelled by the
// plug-in. Not locked: the stand-in's state lock guards it.
class SignInLinks
{
public:
    explicit SignInLinks (RandomIds& random);

    FakeCloudData::SignInLink& start();

    enum class Access
    {
        ok,
        unknown,
        wrongSecret
    };
    Access find (const juce::String& linkId, const juce::String& pollSecret, FakeCloudData::SignInLink*& link);

    // The status a poll sees: "expired" once the clock passed expiresAt of a pending or claimed link.
    static juce::String statusOf (const FakeCloudData::SignInLink& link);

    bool claim (const juce::String& linkIdOrCode, const juce::String& uid);
    bool claimNewest (const juce::String& uid);   // the link started last, when still pending
    std::vector<FakeCloudData::SignInLink> all() const;

    void setLifetimeMs (juce::int64 milliseconds);
    void setAutoClaim (const juce::String& uid);

private:
    RandomIds& random;
    juce::int64 lifetimeMs = 600000;
    juce::String autoClaimUid;
    std::vector<FakeCloudData::SignInLink> links;
};
