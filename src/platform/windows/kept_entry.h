// An entry of a system library that is loaded at its first use and kept for
// the life of the process, as a library linked at load time would be; a
// program that never uses it never maps the library.
#pragma once

#include "platform/windows/library_place.h"
#include "platform/windows/sdk.h"

namespace hostcaps::platform {

// The entry `name` of the system library `library` (a bare name, loaded from
// the system folder), or null when either is missing. Callers keep it in a
// function-local static, so the library is loaded once.
template <typename Fn>
Fn LoadKeptEntry(const wchar_t* library, const char* name) {
    const HMODULE module = LoadLibraryFromItsPlace(library);
    if (!module) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

}  // namespace hostcaps::platform
