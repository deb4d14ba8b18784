/*
 * Runs a function in a forked copy of the process and brings back its text and the way it ended.
 * The text travels through a pipe, the child's end is watched through a process descriptor with a
 * time-out, and waitpid supplies the status that fills the outcome. A pipe or fork that fails
 * returns early, with the reason in failures, so that passed() is false.
 */
#include "support/ForkedChild.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport
{
juce::String ChildOutcome::describe() const
{
    // Tested first, because a child killed at the time-out also carries a signal number.
    if (! finished)
        return "still running at the time-out (killed)";

    juce::String text = signal != 0 ? "ended by signal " + juce::String (signal) + " (" + juce::String (::strsignal (signal)) + ")"
                                    : "exited with " + juce::String (exitCode);
    return failures.isEmpty() ? text : text + ": " + failures;
}

ChildOutcome runInChild (const std::function<juce::String()>& body, int timeoutMs)
{
    ChildOutcome outcome;
    int report[2];

    if (::pipe (report) != 0)
    {
        outcome.failures = "no pipe";
        return outcome;
    }

    const auto pid = ::fork();

    if (pid == 0)
    {
        ::close (report[0]);
        // The _exit at the end of this branch keeps the child from returning into the test and
        // from running the parent's exit handlers.
        const auto text = body();
        const auto* bytes = text.toRawUTF8();

        for (size_t done = 0, size = std::strlen (bytes); done < size;)
        {
            const auto n = ::write (report[1], bytes + done, size - done);

            if (n <= 0)
                break;

            done += (size_t) n;
        }

        ::_exit (0);
    }

    ::close (report[1]);

    if (pid < 0)
    {
        ::close (report[0]);
        outcome.failures = "no fork";
        return outcome;
    }

    // A bounded wait: the child's end makes its process descriptor readable.
    const int handle = (int) ::syscall (SYS_pidfd_open, pid, 0);
    bool ended = true;

    if (handle >= 0)
    {
        pollfd watch { handle, POLLIN, 0 };
        int ready;

        do
            ready = ::poll (&watch, 1, timeoutMs);
        while (ready < 0 && errno == EINTR);

        ended = ready > 0;
        ::close (handle);
    }

    if (! ended)
        ::kill (pid, SIGKILL);

    int status = 0;

    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }

    juce::MemoryOutputStream text;
    char buffer[4096];

    // Reads to the end of file, which could not come if the parent still held its own write end
    // open.
    for (ssize_t n; (n = ::read (report[0], buffer, sizeof (buffer))) > 0;)
        text.write (buffer, (size_t) n);

    ::close (report[0]);

    outcome.finished = ended;
    outcome.failures = text.toString();

    if (WIFEXITED (status))
        outcome.exitCode = WEXITSTATUS (status);
    else if (WIFSIGNALED (status))
        outcome.signal = WTERMSIG (status);

    return outcome;
}
} // namespace TestSupport
