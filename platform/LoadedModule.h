#pragma once

// The shared object (plug-in) or program that this code was linked into.
namespace LoadedModule
{
// Keeps it loaded until the process ends, even after the host unloads it: for a thread of ours
// that can't be joined and may still run its code. Nothing when it is the program itself.
void keepLoaded();
} // namespace LoadedModule
