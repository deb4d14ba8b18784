#pragma once

#include "cloud/SessionStore.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

// The session store kept in memory, by service name, counting what was asked of it. It can also
// stand for a keyring that refuses to store or to read (a locked or missing one) or one that hangs
// until it is released or the store interrupts it. Its calls come on the store's own thread: every member is locked.
class MemorySessionBackend : public SessionStore::Backend
{
public:
    bool write (const juce::String& service, const juce::String& secret) override
    {
        std::unique_lock<std::mutex> held (lock);

        if (! waitWhileHanging (held) || refusing)
            return false;

        items[service] = secret;
        ++writes;
        return true;
    }

    Found read (const juce::String& service) override
    {
        std::unique_lock<std::mutex> held (lock);
        Found read;
        ++reads;

        if (! waitWhileHanging (held) || refusingReads)
        {
            read.failed = true;
            return read;
        }

        if (auto found = items.find (service); found != items.end())
            read.text = found->second;

        return read;
    }

    bool erase (const juce::String& service) override
    {
        std::unique_lock<std::mutex> held (lock);

        if (! waitWhileHanging (held))
            return false;

        items.erase (service);
        ++erases;
        return true;
    }

    void interrupt() override
    {
        const std::lock_guard<std::mutex> held (lock);
        interrupted = true;
        changed.notify_all();
    }

    //==============================================================================
    size_t size() const { const std::lock_guard<std::mutex> held (lock); return items.size(); }
    int writeCount() const { const std::lock_guard<std::mutex> held (lock); return writes; }
    int eraseCount() const { const std::lock_guard<std::mutex> held (lock); return erases; }
    int readCount() const { const std::lock_guard<std::mutex> held (lock); return reads; }
    int waitingCalls() const { const std::lock_guard<std::mutex> held (lock); return waiting; }

    juce::String text (const juce::String& service) const
    {
        const std::lock_guard<std::mutex> held (lock);
        auto found = items.find (service);
        return found == items.end() ? juce::String() : found->second;
    }

    void put (const juce::String& service, const juce::String& secret)
    {
        const std::lock_guard<std::mutex> held (lock);
        items[service] = secret;
    }

    void wipe()
    {
        const std::lock_guard<std::mutex> held (lock);
        items.clear();
    }

    // Writes fail from now on, as with a locked keyring or none at all.
    void refuseWrites (bool refuse)
    {
        const std::lock_guard<std::mutex> held (lock);
        refusing = refuse;
    }

    // Reads fail from now on (a locked keyring, a D-Bus error): what is stored stays as it is.
    void refuseReads (bool refuse)
    {
        const std::lock_guard<std::mutex> held (lock);
        refusingReads = refuse;
    }

    // Every call waits from now on (a hung keyring daemon) until release() or interrupt().
    void hang()
    {
        const std::lock_guard<std::mutex> held (lock);
        hanging = true;
        interrupted = false;
    }

    // An interrupted call waits on while hanging (an unlock prompt that the keyring never ends).
    void ignoreInterrupts (bool ignore)
    {
        const std::lock_guard<std::mutex> held (lock);
        ignoringInterrupts = ignore;
    }

    void release()
    {
        const std::lock_guard<std::mutex> held (lock);
        hanging = false;
        changed.notify_all();
    }

private:
    // False when the call was interrupted while it waited.
    bool waitWhileHanging (std::unique_lock<std::mutex>& held)
    {
        ++waiting;
        changed.wait (held, [this] { return ! hanging || (interrupted && ! ignoringInterrupts); });
        --waiting;
        return ! hanging;
    }

    mutable std::mutex lock;
    std::condition_variable changed;
    std::map<juce::String, juce::String> items;
    int writes = 0;
    int erases = 0;
    int reads = 0;
    int waiting = 0;
    bool refusing = false;
    bool refusingReads = false;
    bool hanging = false;
    bool interrupted = false;
    bool ignoringInterrupts = false;
};
