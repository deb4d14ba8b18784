#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// A stand-in for the desktop's opener: while it lives, PATH holds only a folder of its own where
// fake "xdg-open" or "gio" scripts write the arguments they were started with (each ended by a NUL
// byte) to a log, renamed into place so that a log that exists is complete. PATH and the log's
// environment variable are put back by the destructor.
class FakeOpener
{
public:
    explicit FakeOpener (const juce::File& folder);
    ~FakeOpener();

    // Adds an executable script of that name ("xdg-open", "gio") and returns it.
    juce::File add (const juce::String& name);

    // The arguments of the next run (the script's own path first), waiting for it while pumping the
    // message loop; empty when nothing ran within the time.
    std::vector<std::string> nextRun (int timeoutMs = 10000);

    // True when a run has left a log that nextRun has not taken yet.
    bool hasRun() const { return log.existsAsFile(); }

    // PATH as it was before.
    const std::string& originalPath() const { return savedPath; }

    void setPath (const juce::String& path) const;

    const juce::File bin;

private:
    juce::File log;
    std::string savedPath;

    JUCE_DECLARE_NON_COPYABLE (FakeOpener)
};
