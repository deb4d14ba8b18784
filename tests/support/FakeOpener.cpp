/*
 * Works through two environment variables that started programs inherit: the constructor saves
 * PATH and points it at the folder that add fills with scripts, and names the log in the second
 * variable. The scripts share that one log, which nextRun waits for, reads and deletes, so a
 * second run before nextRun replaces the first.
 */
#include "support/FakeOpener.h"
#include "support/Isolation.h"

#include <cstdlib>

FakeOpener::FakeOpener (const juce::File& folder)
    : bin (folder.getChildFile ("bin")), log (folder.getChildFile ("opener.log"))
{
    savedPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
    bin.createDirectory();
    ::setenv ("VELMORA_OPENER_LOG", log.getFullPathName().toRawUTF8(), 1);
    setPath (bin.getFullPathName());
}

FakeOpener::~FakeOpener()
{
    ::setenv ("PATH", savedPath.c_str(), 1);
    ::unsetenv ("VELMORA_OPENER_LOG");
}

void FakeOpener::setPath (const juce::String& path) const
{
    ::setenv ("PATH", path.toRawUTF8(), 1);
}

juce::File FakeOpener::add (const juce::String& name)
{
    // Only shell built-ins and absolute paths: PATH holds nothing else.
    auto script = bin.getChildFile (name);
    // The "\n" line ending matters: a carriage return after #!/bin/sh would become part of the
    // interpreter's path.
    script.replaceWithText ("#!/bin/sh\n"
                            "for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > \"$VELMORA_OPENER_LOG.part\"\n"
                            "/bin/mv \"$VELMORA_OPENER_LOG.part\" \"$VELMORA_OPENER_LOG\"\n",
                            false, false, "\n");
    script.setExecutePermission (true);
    return script;
}

std::vector<std::string> FakeOpener::nextRun (int timeoutMs)
{
    if (! TestSupport::pumpUntil ([this] { return log.existsAsFile(); }, timeoutMs))
        return {};

    juce::MemoryBlock bytes;
    log.loadFileAsData (bytes);
    log.deleteFile();

    std::string all (static_cast<const char*> (bytes.getData()), bytes.getSize());
    std::vector<std::string> arguments;

    // Each NUL ends one argument, so "a\0\0b\0" gives "a", an empty argument and "b".
    for (std::size_t start = 0, end; (end = all.find ('\0', start)) != std::string::npos; start = end + 1)
        arguments.push_back (all.substr (start, end - start));

    return arguments;
}
