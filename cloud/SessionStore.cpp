#include "cloud/SessionStore.h"
#include "cloud/VelmoraApi.h"
#include "engine/JsonReader.h"
#include "engine/JsonWriter.h"
#include "platform/LoadedModule.h"
#include "platform/SecretStore.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace
{
class SecretServiceBackend : public SessionStore::Backend
{
public:
    bool write (const juce::String& service, const juce::String& secret) override
    {
        return store.store (keyFor (service), SessionStore::label, secret.toStdString());
    }

    Found read (const juce::String& service) override
    {
        auto found = store.lookup (keyFor (service));
        Found read;
        read.failed = found.failed;

        if (found.secret.has_value())
            read.text = juce::String::fromUTF8 (found.secret->data(), (int) found.secret->size());

        return read;
    }

    bool erase (const juce::String& service) override
    {
        return store.clear (keyFor (service));
    }

    // A waiting D-Bus call ends at once; an unlock prompt on screen is dismissed, and the call
    // waits on until the Secret Service says the prompt is gone, which a broken one never does.
    void interrupt() override
    {
        store.cancel();
    }

private:
    static SecretStore::Key keyFor (const juce::String& service)
    {
        return { service.toStdString(), SessionStore::account };
    }

    SecretStore store;
};

std::shared_ptr<SessionStore::Backend>& installedForTesting()
{
    static std::shared_ptr<SessionStore::Backend> backend;
    return backend;
}
} // namespace

// One keyring call. `work` runs on the store's thread and gives what to do with its outcome on the
// message thread; `unavailable` answers the caller when no outcome came in time. `answered` is read
// and written on the message thread only; the rest is set before the call is queued.
struct SessionStore::Call
{
    juce::WeakReference<SessionStore> owner;   // made on the message thread, read there only
    std::shared_ptr<Backend> backend;
    juce::String service;
    bool isWrite = false;
    std::function<std::function<void()> (Backend&)> work;
    std::function<void()> unavailable;
    juce::uint32 deadline = 0;
    bool answered = false;
};

// The calls waiting for the store's thread and the one it runs, guarded by `lock`. Shared by the
// store and its thread, so that a thread left to end by itself (see the destructor) still has it.
struct SessionStore::Worker
{
    std::mutex lock;
    std::condition_variable changed;   // a call queued or ended, the store stopping, the thread ended
    std::deque<std::shared_ptr<Call>> queue;
    std::shared_ptr<Call> current;
    bool stopping = false;
    bool ended = false;
};

namespace
{
std::atomic<int> runningThreads { 0 };
} // namespace

SessionStore::SessionStore()
    : secretService (std::make_shared<SecretServiceBackend>()), worker (std::make_shared<Worker>())
{
    ++runningThreads;
    thread = std::thread ([shared = worker] { serve (shared); });
}

int SessionStore::threadsRunning()
{
    return runningThreads.load();
}

SessionStore::~SessionStore()
{
    masterReference.clear();
    stopTimer();

    std::shared_ptr<Backend> running;
    {
        std::unique_lock<std::mutex> held (worker->lock);
        worker->changed.wait_for (held, std::chrono::milliseconds (drainMs), [this]
        {
            return worker->queue.empty() && worker->current == nullptr;
        });

        worker->stopping = true;
        worker->queue.clear();
        running = worker->current != nullptr ? worker->current->backend : nullptr;
    }
    worker->changed.notify_all();

    // Every backend a waiting call may be in: a D-Bus call of the Secret Service ends at once, an
    // unlock prompt is dismissed.
    secretService->interrupt();

    if (auto replacement = installedForTesting())
        replacement->interrupt();

    if (running != nullptr)
        running->interrupt();

    bool ended = false;
    {
        std::unique_lock<std::mutex> held (worker->lock);
        ended = worker->changed.wait_for (held, std::chrono::milliseconds (abandonAfterMs), [this] { return worker->ended; });
    }

    if (ended)
    {
        thread.join();
        return;
    }

    // The one thread of ours that is not joined. It is inside a call to the Secret Service, another
    // process, which has not let go of it: a dismissed unlock prompt whose end (Completed) the
    // service never sends, or a service that stopped answering. Nothing bounds that wait, and
    // waiting here would hang the host's window (or the whole DAW) on close. So the thread is left
    // to end by itself: it holds the backend of its call and `worker` and nothing else of this
    // store, posts nothing once stopping is set, and ends as soon as libsecret lets go (the
    // service answers, its D-Bus call times out, or it leaves the bus). Until then it runs code of
    // this module, which therefore stays loaded for the rest of the process.
    LoadedModule::keepLoaded();
    thread.detach();
}

void SessionStore::setBackendForTesting (std::shared_ptr<Backend> replacement)
{
    installedForTesting() = std::move (replacement);
}

std::shared_ptr<SessionStore::Backend> SessionStore::backendForNextCall() const
{
    auto replacement = installedForTesting();
    return replacement != nullptr ? replacement : secretService;
}

bool SessionStore::isIdle() const
{
    const std::lock_guard<std::mutex> held (worker->lock);
    return worker->queue.empty() && worker->current == nullptr;
}

bool SessionStore::isPast (juce::uint32 deadline) const
{
    return (juce::int32) (clockMs() - deadline) >= 0;
}

juce::String SessionStore::serviceName()
{
    return "com.velmora.plugin.session." + VelmoraApi::config().projectId;
}

juce::String SessionStore::textOf (const AccountSession& session)
{
    auto* item = new juce::DynamicObject();
    item->setProperty ("uid", session.uid);
    item->setProperty ("userName", session.userName);
    item->setProperty ("profilePictureUrl", session.profilePictureUrl);
    item->setProperty ("refreshToken", session.refreshToken);
    return JsonWriter::toString (juce::var (item), true);
}

std::optional<AccountSession> SessionStore::sessionFrom (const juce::String& text)
{
    auto json = JsonReader::parse (text, 4);

    if (! json.has_value() || ! json->isObject())
        return std::nullopt;

    AccountSession session;
    session.uid = (*json)["uid"].toString();
    session.userName = (*json)["userName"].toString();
    session.profilePictureUrl = (*json)["profilePictureUrl"].toString();
    session.refreshToken = (*json)["refreshToken"].toString();

    if (session.refreshToken.isEmpty())
        return std::nullopt;

    return session;
}

// The store's thread: runs the queued calls one at a time, in the order asked, until told to stop.
// It reaches nothing of the store but `worker`, which it keeps alive.
void SessionStore::serve (std::shared_ptr<Worker> worker)
{
    juce::Thread::setCurrentThreadName (threadName);

    for (;;)
    {
        std::shared_ptr<Call> call;
        {
            std::unique_lock<std::mutex> held (worker->lock);
            worker->changed.wait (held, [&worker] { return worker->stopping || ! worker->queue.empty(); });

            if (worker->stopping)
                break;

            call = worker->queue.front();
            worker->queue.pop_front();
            worker->current = call;
        }

        auto outcome = call->work (*call->backend);

        {
            const std::lock_guard<std::mutex> held (worker->lock);
            worker->current = nullptr;

            // Once the store is closing, nothing is posted: the framework's message queue may be
            // gone by the time a thread left to end by itself gets here.
            if (! worker->stopping)
            {
                juce::MessageManager::callAsync ([call, outcome = std::move (outcome)]
                {
                    if (call->owner.get() == nullptr || call->answered)
                        return;

                    call->answered = true;

                    if (outcome)
                        outcome();
                });
            }
        }

        worker->changed.notify_all();
    }

    {
        const std::lock_guard<std::mutex> held (worker->lock);
        worker->ended = true;
        --runningThreads;
    }

    worker->changed.notify_all();
}

// Queues one keyring call on the store's thread, with the backend as it is now. A write replaces
// a write of the same item still waiting (only the newest matters), so the queue holds at most one
// write per item; a load asked while a call hangs past its time is answered at once.
void SessionStore::run (bool isWrite, std::function<std::function<void()> (Backend&)> work, std::function<void()> unavailable)
{
    auto call = std::make_shared<Call>();
    call->owner = this;
    call->backend = backendForNextCall();
    call->service = serviceName();
    call->isWrite = isWrite;
    call->work = std::move (work);
    call->unavailable = std::move (unavailable);
    call->deadline = clockMs() + (juce::uint32) callTimeoutMs;

    {
        const std::lock_guard<std::mutex> held (worker->lock);
        auto& queue = worker->queue;

        if (! isWrite && worker->current != nullptr && isPast (worker->current->deadline))
        {
            juce::WeakReference<SessionStore> weak (this);
            juce::MessageManager::callAsync ([weak, call]
            {
                if (auto* store = weak.get())
                    store->answerUnavailable (*call);
            });
            return;
        }

        auto waiting = std::find_if (queue.begin(), queue.end(), [&call] (const std::shared_ptr<Call>& queued)
        {
            return call->isWrite && queued->isWrite && queued->service == call->service;
        });

        if (waiting != queue.end())
        {
            (*waiting)->answered = true;   // superseded: the newer write says what the item holds
            *waiting = call;
        }
        else
        {
            queue.push_back (call);
        }
    }

    worker->changed.notify_all();

    if (! isTimerRunning())
        startTimer (100);
}

// Answers every call whose time is up: a waiting load is taken out of the queue, a waiting write
// stays (it still runs once the keyring answers), and the running call runs on.
void SessionStore::timerCallback()
{
    std::vector<std::shared_ptr<Call>> late;
    bool pending = false;
    {
        const std::lock_guard<std::mutex> held (worker->lock);
        auto& queue = worker->queue;
        auto& current = worker->current;

        for (auto it = queue.begin(); it != queue.end();)
        {
            if (isPast ((*it)->deadline) && ! (*it)->answered)
            {
                late.push_back (*it);

                if (! (*it)->isWrite)
                {
                    it = queue.erase (it);
                    continue;
                }
            }

            ++it;
        }

        if (current != nullptr && isPast (current->deadline))
            late.push_back (current);

        pending = ! queue.empty() || current != nullptr;
    }

    for (auto& call : late)
        answerUnavailable (*call);

    if (! pending)
        stopTimer();
}

void SessionStore::answerUnavailable (Call& call)
{
    if (call.answered)
        return;

    call.answered = true;

    if (call.unavailable)
        call.unavailable();
}

void SessionStore::save (const AccountSession& session)
{
    juce::WeakReference<SessionStore> weak (this);

    run (true,
         [weak, service = serviceName(), text = textOf (session)] (Backend& backend) -> std::function<void()>
         {
             auto stored = backend.write (service, text);
             return [weak, stored]
             {
                 if (auto* store = weak.get())
                     store->saveEnded (stored);
             };
         },
         [weak]
         {
             if (auto* store = weak.get())
                 store->saveEnded (false);
         });
}

void SessionStore::saveEnded (bool stored)
{
    if (stored || noticeRaised)
        return;

    noticeRaised = true;
    noticePending = true;
    pendingText = notRememberedText;

    if (onNotice)
        onNotice();
}

// A read that failed is told every time (each window that opens tries again); one that worked
// withdraws a read notice nobody has seen yet.
void SessionStore::readEnded (bool failed)
{
    if (! failed)
    {
        if (noticePending && pendingText == notReadText)
            noticePending = false;

        return;
    }

    noticePending = true;
    pendingText = notReadText;

    if (onNotice)
        onNotice();
}

void SessionStore::load (std::function<void (const Loaded&)> done)
{
    juce::WeakReference<SessionStore> weak (this);
    auto shared = std::make_shared<std::function<void (const Loaded&)>> (std::move (done));

    auto answer = [weak, shared] (Loaded loaded)
    {
        if (auto* store = weak.get())
        {
            store->readEnded (loaded.unavailable);

            if (*shared)
                (*shared) (loaded);
        }
    };

    run (false,
         [answer, service = serviceName()] (Backend& backend) -> std::function<void()>
         {
             auto found = backend.read (service);
             Loaded loaded;
             loaded.unavailable = found.failed;

             if (! found.failed && found.text.has_value())
                 loaded.session = sessionFrom (*found.text);

             return [answer, loaded] { answer (loaded); };
         },
         [answer]
         {
             Loaded loaded;
             loaded.unavailable = true;
             answer (loaded);
         });
}

void SessionStore::clear()
{
    run (true, [service = serviceName()] (Backend& backend) -> std::function<void()>
    {
        backend.erase (service);
        return {};
    },
    {});
}
