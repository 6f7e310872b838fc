// The seam's basic types on systems other than Windows: the build puts this
// folder on the include path (types.h includes "os_types.h"). They have the
// shapes of the Windows types of the same names, so that the Windows
// stand-ins (platform/standin/) and the classic logic over them run
// unchanged.
#pragma once

#include <cstdint>

namespace hostcaps::platform {

// Wide text handed to and from the services is UTF-16 on every platform.
using WCHAR = char16_t;
using BOOL = int;
using BYTE = std::uint8_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using HRESULT = std::int32_t;
using HANDLE = void*;
using HMODULE = void*;
using HKEY = struct HKEY__*;
using DWORD_PTR = std::uintptr_t;  // affinity masks are as wide as a pointer
using FARPROC = void (*)();

// The surface description's pointer to surface memory: a 32-bit word, as in
// the published 32-bit layout (the stand-in never hands out surface memory).
using SurfaceMemoryField = std::uint32_t;

}  // namespace hostcaps::platform

#define HOSTCAPS_W(text) u##text
#define HOSTCAPS_WINAPI
