/*
 * Gives tests their own folders and shared helpers for waiting, running programs and decoding
 * audio. SetUp builds the folders first and changes the environment last, so a failed assertion
 * leaves the variables alone. pumpPosted waits through pumpUntil, which runs the message loop in
 * short slices, so both belong on the message thread. python, soxi and decodeWithSox start their
 * programs through run and build their answers on its exit code or output.
 */
#include "support/Isolation.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

#include "platform/DataFolders.h"

void IsolatedTest::SetUp()
{
    auto name = juce::String (::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The TMPDIR the program started with: each test's own TMPDIR lies inside its folder.
    static const juce::File base (juce::String (DataFolders::temporary()));
    // Characters outside the list are dropped, so a parameterised name such as "Loads/0" becomes
    // "velmora-test-Loads0" and its slash makes no sub-folder.
    root = TestSupport::newFolder (base, "velmora-test-" + name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"));
    // newFolder gives an empty File when it fails, and that is no directory.
    ASSERT_TRUE (root.isDirectory()) << "no folder of its own in " << base.getFullPathName();
    dataHome = root.getChildFile ("data");
    temporary = root.getChildFile ("tmp");
    runtime = root.getChildFile ("runtime");
    ASSERT_TRUE (dataHome.createDirectory());
    ASSERT_TRUE (temporary.createDirectory());
    ASSERT_TRUE (runtime.createDirectory());
    ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
    ::setenv ("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);
    ::setenv ("TMPDIR", temporary.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);
}

void IsolatedTest::TearDown()
{
    if (std::getenv ("VELMORA_KEEP_TEST_FILES") == nullptr)
        root.deleteRecursively();
}

juce::File IsolatedTest::captures() const
{
    return dataHome.getChildFile ("Velmora Bounce").getChildFile ("Captures");
}

namespace TestSupport
{
juce::File newFolder (const juce::File& parent, const juce::String& prefix)
{
    // mkdtemp makes the folder or fails: a name another caller is making is never handed out twice.
    auto pattern = parent.getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();
    // mkdtemp replaces the X's inside the string itself, so pattern holds the real name once the
    // call has succeeded.
    return ::mkdtemp (pattern.data()) != nullptr ? juce::File (juce::String (pattern)) : juce::File();
}

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        // The last pump may have made the condition true, so it is asked once more.
        if (juce::Time::getMillisecondCounter() > deadline)
            return condition();

        pump (5);
    }

    return true;
}

bool pumpPosted (int timeoutMs)
{
    // Shared with the posted message, which may still run after a time-out has ended this call.
    auto handled = std::make_shared<std::atomic<bool>> (false);

    if (! juce::MessageManager::callAsync ([handled] { handled->store (true); }))
        return false;

    return pumpUntil ([handled] { return handled->load(); }, timeoutMs);
}

CommandResult run (const juce::StringArray& arguments, int timeoutMs)
{
    juce::ChildProcess process;
    CommandResult result;

    if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;

    juce::MemoryOutputStream output;
    char buffer[65536];

    // Read to the end of the output, then reap the process once: the framework's isRunning, asked
    // again after the process was reaped, overwrites the exit code with 0.
    for (int n; (n = process.readProcessOutput (buffer, sizeof (buffer))) > 0;)
        output.write (buffer, (size_t) n);

    if (! process.waitForProcessToFinish (timeoutMs))
        process.kill();

    result.exitCode = (int) process.getExitCode();
    result.output = output.toString();
    return result;
}

CommandResult python (const juce::String& script, const juce::StringArray& arguments)
{
    // What follows -c and the script reaches Python as sys.argv[1] onwards.
    juce::StringArray command { "python3", "-c", script };
    command.addArray (arguments);
    return run (command);
}

juce::String soxi (const juce::File& file, const juce::String& option)
{
    return run ({ "soxi", option, file.getFullPathName() }).output.trim();
}

Decoded decodeWithSox (const juce::File& file)
{
    Decoded decoded;
    decoded.channels = soxi (file, "-c").getIntValue();
    decoded.sampleRate = soxi (file, "-r").getDoubleValue();
    decoded.bits = soxi (file, "-b").getIntValue();

    // Lies next to the source: "take.wav" is decoded to "take.decoded.f32".
    auto raw = file.getSiblingFile (file.getFileNameWithoutExtension() + ".decoded.f32");
    auto exitCode = run ({ "sox", file.getFullPathName(), "-t", "raw", "-e", "floating-point", "-b", "32",
                           "-L", raw.getFullPathName() }).exitCode;

    // Also keeps a zero channel count away from the division for frames below; frames and samples
    // then stay at their empty defaults.
    if (exitCode != 0 || decoded.channels <= 0)
        return decoded;

    juce::MemoryBlock data;
    raw.loadFileAsData (data);
    raw.deleteFile();
    // Whole floats only: 4800 bytes give 1200 samples, which are 600 frames in stereo.
    decoded.samples.resize (data.getSize() / sizeof (float));
    std::memcpy (decoded.samples.data(), data.getData(), decoded.samples.size() * sizeof (float));
    decoded.frames = (juce::int64) decoded.samples.size() / decoded.channels;
    return decoded;
}
juce::StringArray exportLogMessages (const juce::File& log, const juce::String& hostDescription)
{
    juce::StringArray messages;
    // The date, the time and their spaces take 21 characters; with a host description of 6 and 2
    // more, the message starts at index 29.
    const auto prefixLength = juce::String ("2024-05-01 17:03:09  ").length() + hostDescription.length() + 2;

    for (auto& line : juce::StringArray::fromLines (log.loadFileAsString()))
        if (line.isNotEmpty())
            messages.add (line.substring (prefixLength));

    return messages;
}
} // namespace TestSupport
