#pragma once

#include <string>

// Where the operating system keeps per-user application data and temporary files. Read from the
// environment at every call, so a process (or a test) that changes it is followed at once.
namespace DataFolders
{
// macOS: ~/Library/Application Support. Elsewhere: $XDG_DATA_HOME when it is an absolute path,
// else ~/.local/share.
std::string applicationData();

// $TMPDIR when it is set and not empty, else "/tmp".
std::string temporary();

// A folder of this user's own for files that live as long as the login: macOS: temporary() (a
// folder per user there). Elsewhere: $XDG_RUNTIME_DIR when it is an absolute path, else empty (the
// shared temporary folder is then all there is).
std::string userRuntime();
} // namespace DataFolders
