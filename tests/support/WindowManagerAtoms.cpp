#include "support/WindowManagerAtoms.h"

#include <cstdlib>
#include <dlfcn.h>
#include <string>

WindowManagerAtoms::WindowManagerAtoms()
{
    library = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
        return;

    using Open = void* (*) (const char*);
    using Intern = unsigned long (*) (void*, const char*, int);
    auto open = reinterpret_cast<Open> (::dlsym (library, "XOpenDisplay"));
    auto intern = reinterpret_cast<Intern> (::dlsym (library, "XInternAtom"));
    closeDisplay = reinterpret_cast<int (*) (void*)> (::dlsym (library, "XCloseDisplay"));

    if (open == nullptr || intern == nullptr || closeDisplay == nullptr)
        return;

    const auto* variable = std::getenv ("DISPLAY");
    const std::string name = variable != nullptr && *variable != 0 ? variable : ":0.0";
    display = open (name.c_str());

    if (display == nullptr)
        return;

    // Those the framework looks up when it opens the display, only if they exist, and keeps: the
    // names it looks up that way later it checks for None before use.
    for (auto* atom : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                        "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        intern (display, atom, 0);   // only_if_exists = False: made when missing
}

WindowManagerAtoms::~WindowManagerAtoms()
{
    if (display != nullptr)
        closeDisplay (display);

    if (library != nullptr)
        ::dlclose (library);
}
