#include "platform/LoadedModule.h"

#include <dlfcn.h>

namespace
{
const char anchor = 0;
} // namespace

void LoadedModule::keepLoaded()
{
    Dl_info info {};

    if (dladdr (&anchor, &info) == 0 || info.dli_fname == nullptr)
        return;

    // Another reference on the module that is already loaded (never a second copy), which is never
    // closed, and NODELETE so that not even a dlclose too many unloads it.
    dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
