#pragma once

// The atoms a window manager interns on its X server, interned on the server the framework will
// open (DISPLAY, else ":0.0", as the framework reads it) and kept there while this lives.
//
// A desktop always has them; a bare server (xvfb-run starts no window manager) does not. The
// framework looks them up once, when it opens the display, without creating them, and names the
// protocols property of every window it makes (a popup menu's too) and the state property it reads
// for isShowing() by what it found: None on a bare server. The server answers BadAtom, and Xlib's
// default error handler ends the process (the framework installs a lenient one only in a standalone
// application, which a test program is not). Make one before anything opens the framework's
// display, and keep it until the framework has let go of it: a server resets when its last client
// leaves, and takes its atoms with it.
//
// libX11 is loaded at run time, as the framework loads it; without it, or without a server, this
// does nothing.
class WindowManagerAtoms
{
public:
    WindowManagerAtoms();
    ~WindowManagerAtoms();

    WindowManagerAtoms (const WindowManagerAtoms&) = delete;
    WindowManagerAtoms& operator= (const WindowManagerAtoms&) = delete;

private:
    void* library = nullptr;
    void* display = nullptr;
    int (*closeDisplay) (void*) = nullptr;
};
