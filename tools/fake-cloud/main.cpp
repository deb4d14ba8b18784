// velmora-fake-cloud: the local stand-in of the Velmora cloud service as a program, for running the
// standalone plug-in against it. Serves on 127.0.0.1 until it gets SIGINT or SIGTERM.
#include "tools/fake-cloud/DemoSeed.h"
#include "tools/fake-cloud/FakeCloud.h"
#include "VelmoraBuildConfig.h"

#include <csignal>
#include <iostream>

namespace
{
// The default port is pasted in as text by the preprocessor, so the help follows the build's
// setting.
const char* usage =
    "usage: velmora-fake-cloud [--port N] [--data-dir DIR] [--seed demo] [--claim-all-as UID]\n"
    "  --port N            loopback port (default " JUCE_STRINGIFY (VELMORA_FAKE_CLOUD_PORT) ")\n"
    "  --data-dir DIR      write uploaded objects into DIR\n"
    "  --seed demo         add a demo user, artist, projects, a track and comments\n"
    "  --claim-all-as UID  every new sign-in link is claimed at once by UID\n"
    "A pending sign-in can also be claimed with: POST /admin/claim code=<code>&uid=<uid>\n"
    "(without code: the sign-in link started last), or on the page its QR code and browser button open.\n";

// Starts with the values used when an option is absent; ok turns false on the first bad option and
// is not set back.
struct Arguments
{
    int port = VELMORA_FAKE_CLOUD_PORT;
    juce::File dataDir;
    bool demo = false;
    juce::String claimAllAs;
    bool ok = true;
};

// Reads on after a bad option and leaves it to main to print the usage. A relative data directory
// is resolved against the working directory, an absolute one is taken as it is.
Arguments parse (int argc, char** argv)
{
    Arguments arguments;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String option (argv[i]);
        // An option that needs a value but stands last fails its test, falls through to the final
        // else and counts as an error.
        const bool hasValue = i + 1 < argc;
        if (option == "--port" && hasValue)
            arguments.port = juce::String (argv[++i]).getIntValue();
        else if (option == "--data-dir" && hasValue)
            arguments.dataDir = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (option == "--seed" && hasValue && juce::String (argv[i + 1]) == "demo")
            arguments.demo = (++i, true);
        else if (option == "--claim-all-as" && hasValue)
            arguments.claimAllAs = argv[++i];
        else
            arguments.ok = false;
    }
    // Also catches a port that isn't a number: "abc" reads as 0.
    if (arguments.port <= 0 || arguments.port > 65535)
        arguments.ok = false;
    return arguments;
}

// Sleeps until SIGINT or SIGTERM is pending. Both must already be blocked in every thread, or
// their default action would end the process before sigwait returns.
int waitForSignal()
{
    sigset_t signals;
    sigemptyset (&signals);
    sigaddset (&signals, SIGINT);
    sigaddset (&signals, SIGTERM);
    int received = 0;
    sigwait (&signals, &received);
    return received;
}
} // namespace

int main (int argc, char** argv)
{
    const auto arguments = parse (argc, argv);
    if (! arguments.ok)
    {
        std::cerr << usage;
        return 2;
    }

    // Block the stop signals before the server's threads start, so only sigwait sees them.
    sigset_t signals;
    sigemptyset (&signals);
    sigaddset (&signals, SIGINT);
    sigaddset (&signals, SIGTERM);
    // New threads inherit this mask. A stop signal that comes during startup stays pending until
    // waitForSignal() takes it.
    pthread_sigmask (SIG_BLOCK, &signals, nullptr);

    FakeCloud::Options options;
    options.port = arguments.port;
    options.storageFolder = arguments.dataDir;
    FakeCloud cloud (options);
    // Exit code 1 means that the port could not be served, 2 a wrong command line.
    if (! cloud.isRunning())
    {
        std::cerr << "velmora-fake-cloud: can't serve on 127.0.0.1:" << arguments.port << "\n";
        return 1;
    }
    if (arguments.demo)
        DemoSeed::apply (cloud);
    if (arguments.claimAllAs.isNotEmpty())
        cloud.setAutoClaim (arguments.claimAllAs);

    // The flush matters when the output goes to a pipe or file: the program now sleeps, and the
    // text would stay in the buffer.
    std::cout << "velmora-fake-cloud serving\n"
              << "  functions: " << cloud.functionsBaseUrl() << "\n"
              << "  identity:  " << cloud.identityHost() << " (/v1/accounts:signInWithCustomToken, /v1/token)\n"
              << "  storage:   " << cloud.storagePrefix() << "\n"
              << "  sign-in:   POST " << cloud.baseUrl() << "/admin/claim uid=<uid> (the newest code; code=<code> for another)"
              << (arguments.demo ? juce::String (" (demo uid: ") + DemoSeed::uid + ")" : juce::String()) << "\n"
              << std::flush;
    // Returning normally from main, and not being killed by the signal, lets the destructor of
    // cloud run.
    waitForSignal();
    return 0;
}
