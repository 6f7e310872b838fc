// The Windows basic types for the fuzz build on Linux, which runs two of
// the Windows source's parsers of outside input (the registry's name table,
// platform/windows/perf_name_table.cpp, and the UTF-16 helpers,
// platform/windows/wide.cpp) without the SDK or Windows. Only the fuzz
// targets that build those files put this folder on their include path
// (platform/windows/types.h includes "os_types.h"); the Windows build takes
// platform/windows/seam/os_types.h, and no other build sees these names.
// The shapes are the Windows ones but for the text type: UTF-16 code units
// as char16_t, as wchar_t is 32 bits wide here.
#pragma once

#include <cstdint>

namespace hostcaps::platform {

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
using DWORD_PTR = std::uintptr_t;
using FARPROC = void (*)();
using SurfaceMemoryField = std::uint32_t;

}  // namespace hostcaps::platform

#define HOSTCAPS_W(text) u##text
#define HOSTCAPS_WINAPI
