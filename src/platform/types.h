// The seam's basic types. On Windows they are the SDK's own (the Windows
// implementation includes the SDK headers for them); elsewhere the seam
// defines types of the same shape inside hostcaps::platform. Constants that
// the SDK defines as macros have seam names of their own (kErrorSuccess, ...)
// so that both sets can be seen in one translation unit.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include "platform/windows/sdk.h"

namespace hostcaps::platform {
using ::BOOL;
using ::BYTE;
using ::DWORD;
using ::DWORD_PTR;  // affinity masks are as wide as a pointer
using ::FARPROC;
using ::FILETIME;
using ::GUID;
using ::HANDLE;
using ::HKEY;
using ::HMODULE;
using ::HRESULT;
using ::LONG;
using ::LONGLONG;
using ::ULONG;
using ::WCHAR;
}  // namespace hostcaps::platform

// A wide (UTF-16) text literal of the seam's character type.
#define HOSTCAPS_W(text) L##text
// A seam constant: the SDK's macro on Windows, the given value elsewhere.
#define HOSTCAPS_SEAM_CONSTANT(type, seamName, sdkName, value) inline constexpr type seamName = (sdkName);
// The calling convention of the system's libraries (PDH.dll): __stdcall on
// 32-bit Windows.
#define HOSTCAPS_WINAPI WINAPI

#else

namespace hostcaps::platform {

// Wide text handed to and from the services is UTF-16 on every platform.
using WCHAR = char16_t;
using BOOL = int;
using BYTE = std::uint8_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using DWORD_PTR = std::uintptr_t;  // affinity masks are as wide as a pointer
using HRESULT = std::int32_t;
using HMODULE = void*;
using HANDLE = void*;
using FARPROC = void (*)();
using HKEY = struct HKEY__*;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

}  // namespace hostcaps::platform

#define HOSTCAPS_W(text) u##text
#define HOSTCAPS_SEAM_CONSTANT(type, seamName, sdkName, value) inline constexpr type seamName = (value);
#define HOSTCAPS_WINAPI

#endif
