#pragma once

#include <string>
#include <vector>

// Opens a web page in the user's browser or a folder in the file manager, through the desktop's
// opener ("xdg-open", else "gio open") started with an argument list, never through a shell, so no
// character of the address or path can change what runs. Only well-formed https addresses (plain
// http for loopback hosts alone, where the local stand-in of the service runs) and existing local
// folders are handed over; anything else is refused. The opener runs detached, with its standard
// streams on /dev/null, and no process is left to reap.
namespace Launcher
{
// An https address (http for 127.0.0.1, ::1 or localhost) with a plain host name, an optional port
// and only the characters an address may carry: no spaces, quotes, line breaks, backslashes, shell
// characters, user names or passwords. At most 8,192 characters.
bool isOpenableUrl (const std::string& url);

// An absolute path naming an existing directory.
bool isOpenableFolder (const std::string& path);

// The opener's arguments for a target: { "<path>/xdg-open", target } when xdg-open is on the PATH,
// else { "<path>/gio", "open", target }; empty when neither is there.
std::vector<std::string> commandFor (const std::string& target);

// Hands the address or folder to the opener. False when it was refused, no opener was found or the
// opener could not be started; true once it runs (what the browser does then is not known here).
bool openUrl (const std::string& url);
bool revealFolder (const std::string& path);
} // namespace Launcher
