#pragma once

#include <string>

// Opening a file that only this user can reach, inside a folder of a shared temporary folder where
// other local users may plant links or files of their own.
namespace PrivateFile
{
// Creates `folder` with mode 0700 when it is missing, then requires it to be a real directory (not
// a symbolic link) owned by this user with no access for group or others. Inside it, opens (or
// creates with mode 0600) `name` for reading and writing without following a symbolic link and
// closed on exec, and requires a regular file owned by this user with exactly one link.
// The descriptor holds a shared advisory lock on the file for as long as it is open, which tells
// removeIfUnused that the file is in use. Returns the descriptor, or -1 when any of that fails
// (nothing is left open then).
int openOwnerOnly (const std::string& folder, const std::string& name);

// Deletes `name` in `folder` when it is a regular file of this user that no descriptor of
// openOwnerOnly holds (in any process). True when it was deleted.
bool removeIfUnused (const std::string& folder, const std::string& name);
} // namespace PrivateFile
