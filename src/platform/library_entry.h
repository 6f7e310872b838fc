// HOSTCAPS_LIBRARY_ENTRY() defines the library entry of the module that
// expands it: the function the loader runs when it maps the module, which
// records the module's own handle (SetModuleHandle) for code that needs the
// module's directory.
#pragma once

#include "platform/kernel.h"

#if defined(_WIN32)
// The loader's handle of this module is its instance handle; it is recorded
// when the module is mapped into the process (reason 1, DLL_PROCESS_ATTACH).
// The types are the SDK's (BOOL, HINSTANCE, DWORD, LPVOID), by their seam
// names.
#define HOSTCAPS_LIBRARY_ENTRY()                                                                          \
    extern "C" ::hostcaps::platform::BOOL HOSTCAPS_WINAPI DllMain(                                        \
        ::hostcaps::platform::HMODULE instance, ::hostcaps::platform::DWORD reason, void* /*reserved*/) { \
        if (reason == 1) ::hostcaps::platform::SetModuleHandle(instance);                                 \
        return 1;                                                                                         \
    }
#else
// On ELF platforms the handle is an address inside the module: the loader
// services map it back to the module's file.
#define HOSTCAPS_LIBRARY_ENTRY()                                                                                       \
    namespace {                                                                                                        \
    __attribute__((constructor)) void HostcapsLibraryEntry() {                                                         \
        ::hostcaps::platform::SetModuleHandle(reinterpret_cast<::hostcaps::platform::HMODULE>(&HostcapsLibraryEntry)); \
    }                                                                                                                  \
    }
#endif
