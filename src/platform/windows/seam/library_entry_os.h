// The library entry on Windows: DllMain records the module's instance handle
// when the module is mapped into the process (reason 1, DLL_PROCESS_ATTACH).
// The types are the SDK's (BOOL, HINSTANCE, DWORD, LPVOID), by their seam
// names.
#pragma once

#include "os_types.h"

#define HOSTCAPS_LIBRARY_ENTRY()                                                                          \
    extern "C" ::hostcaps::platform::BOOL HOSTCAPS_WINAPI DllMain(                                        \
        ::hostcaps::platform::HMODULE instance, ::hostcaps::platform::DWORD reason, void* /*reserved*/) { \
        if (reason == 1) ::hostcaps::platform::SetOwnModule(instance);                                    \
        return 1;                                                                                         \
    }
