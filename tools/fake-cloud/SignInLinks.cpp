/*
 * Creates sign-in links with random ids and secrets, looks them up and moves them from pending to
 * claimed. Expiry is not stored: statusOf works it out from the clock at each call, so code that
 * needs the real state must ask it and not read the status field.
 */
#include "tools/fake-cloud/SignInLinks.h"

SignInLinks::SignInLinks (RandomIds& randomIds) : random (randomIds) {}

FakeCloudData::SignInLink& SignInLinks::start()
{
    FakeCloudData::SignInLink link;
    link.linkId = random.alphanumeric (20);
    link.pollSecret = random.alphanumeric (32);
    link.code = random.upperCode (8);
    link.expiresAt = juce::Time::currentTimeMillis() + lifetimeMs;
    if (autoClaimUid.isNotEmpty())
    {
        link.status = "claimed";
        link.claimedBy = autoClaimUid;
    }
    // The returned reference points into the vector, so a later start() may move the links and
    // leave it dangling.
    links.push_back (link);
    return links.back();
}

SignInLinks::Access SignInLinks::find (const juce::String& linkId, const juce::String& pollSecret,
                                       FakeCloudData::SignInLink*& link)
{
    for (auto& candidate : links)
    {
        if (candidate.linkId != linkId)
            continue;
        // The id alone picks the link, so a wrong secret ends the search and leaves the caller's
        // pointer untouched.
        if (candidate.pollSecret != pollSecret)
            return Access::wrongSecret;
        link = &candidate;
        return Access::ok;
    }
    return Access::unknown;
}

juce::String SignInLinks::statusOf (const FakeCloudData::SignInLink& link)
{
    // Statuses other than these two are final and don't turn into "expired" with time.
    const bool open = link.status == "pending" || link.status == "claimed";
    if (open && juce::Time::currentTimeMillis() >= link.expiresAt)
        return "expired";
    return link.status;
}

bool SignInLinks::claim (const juce::String& linkIdOrCode, const juce::String& uid)
{
    for (auto& link : links)
    {
        // The id must match exactly, the code in either letter case.
        if (link.linkId != linkIdOrCode && ! link.code.equalsIgnoreCase (linkIdOrCode))
            continue;
        if (statusOf (link) != "pending")
            return false;
        link.status = "claimed";
        link.claimedBy = uid;
        return true;
    }
    return false;
}

bool SignInLinks::claimNewest (const juce::String& uid)
{
    return ! links.empty() && claim (links.back().linkId, uid);
}

std::vector<FakeCloudData::SignInLink> SignInLinks::all() const
{
    return links;
}

void SignInLinks::setLifetimeMs (juce::int64 milliseconds)
{
    // Applies to links started from now on; expiresAt of the others was fixed in start().
    lifetimeMs = milliseconds;
}

void SignInLinks::setAutoClaim (const juce::String& uid)
{
    autoClaimUid = uid;
}
