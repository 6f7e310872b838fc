// The library entry on ELF systems: a constructor that records an address
// inside the module, which the loader services map back to the module's file.
#pragma once

#define HOSTCAPS_LIBRARY_ENTRY()                                                                  \
    namespace {                                                                                   \
    __attribute__((constructor)) void HostcapsLibraryEntry() {                                    \
        ::hostcaps::platform::SetOwnModule(reinterpret_cast<const void*>(&HostcapsLibraryEntry)); \
    }                                                                                             \
    }
