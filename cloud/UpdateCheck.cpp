/*
 * Remembers one answer about the plug-in's version and decides when to ask again. A check leaves
 * the message thread for a pool job, which waits for the cloud's reply, and returns through
 * callAsync, where the reply is turned into an Info that replaces the old one. The job holds only
 * a weak reference, and this code changes its state on the message thread alone, so no lock is
 * needed.
 */
#include "cloud/UpdateCheck.h"
#include "cloud/NetworkJob.h"
#include "cloud/VelmoraApi.h"

UpdateCheck::UpdateCheck (NetworkPool& p) : pool (p)
{
}

UpdateCheck::~UpdateCheck()
{
    masterReference.clear();
}

void UpdateCheck::check (std::function<void (const Info&)> done)
{
    auto now = millisecondCounter();
    auto age = (juce::int32) (now - lastCheckMs);

    // While a check runs, a caller gets the previous answer at once, or nothing if there is none:
    // its callback is not kept for the reply.
    if (inFlight || (info.status != noAnswer && age <= (juce::int32) cacheMs - 1))
    {
        if (done && info.status != noAnswer)
            done (info);
        return;
    }

    inFlight = true;
    juce::WeakReference<UpdateCheck> weak (this);

    NetworkJob::add (pool, [weak, done = std::move (done)]() mutable
    {
        auto result = VelmoraApi::callFunction ("pluginUpdateInfo", juce::var (new juce::DynamicObject()), {});

        juce::MessageManager::callAsync ([weak, result, done = std::move (done)]
        {
            auto* self = weak.get();

            if (self == nullptr)
                return;

            // Cleared before the error test, or one failed check would block every later one.
            self->inFlight = false;

            // A failed check keeps the last answer; the next check tries again.
            if (result.error.isNotEmpty())
                return;

            self->info = infoFromReply (result.json);
            self->lastCheckMs = self->millisecondCounter();

            if (done)
                done (self->info);
        });
    });
}

UpdateCheck::Info UpdateCheck::infoFromReply (const juce::var& reply)
{
    Info answer;
    answer.latestVersion = reply["latestVersion"].toString();
    answer.notes = reply["notes"].toString();

    auto url = reply["downloadURL"].toString();
    answer.downloadURL = url.startsWith ("https://") ? url : juce::String();

    auto minimum = reply["minSupportedVersion"].toString();

    // The minimum is tested first so that it wins: installed 1.2 with minimum 1.3 and latest 1.4
    // gives updateRequired.
    if (minimum.isNotEmpty() && compareVersions (installedVersion, minimum) < 0)
        answer.status = updateRequired;
    else if (answer.latestVersion.isNotEmpty() && compareVersions (installedVersion, answer.latestVersion) < 0)
        answer.status = updateAvailable;
    else
        answer.status = upToDate;

    return answer;
}

int UpdateCheck::compareVersions (const juce::String& a, const juce::String& b)
{
    auto components = [] (const juce::String& version)
    {
        auto text = version.trim();
        return text.isEmpty() ? juce::StringArray() : juce::StringArray::fromTokens (text, ".", "");
    };

    auto x = components (a), y = components (b);

    // A missing part reads as an empty string and counts as 0. Parts compare as numbers, so 1.10
    // is newer than 1.9.
    for (int i = 0; i < juce::jmax (x.size(), y.size()); ++i)
    {
        // getIntValue reads the leading digits after optional blanks and sign, 0 when there are none.
        auto p = x[i].getIntValue(), q = y[i].getIntValue();

        if (p != q)
            return p < q ? -1 : 1;
    }

    return 0;
}
