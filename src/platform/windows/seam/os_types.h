// The seam's basic types on Windows, without the SDK: the build puts this
// folder on the include path (types.h includes "os_types.h"). Each type is
// the one the SDK declares for that name (windows.h's DWORD is unsigned
// long, its module handle a pointer to struct HINSTANCE__, ...), so that the
// Windows implementations hand the seam's values to the system as they are;
// platform/windows/seam_checks.cpp holds each one against the SDK's.
#pragma once

// The handle types as the SDK declares them (STRICT): pointers to structures
// of these names in the global namespace.
struct HINSTANCE__;
struct HKEY__;

namespace hostcaps::platform {

using WCHAR = wchar_t;  // UTF-16 on Windows
using BOOL = int;
using BYTE = unsigned char;
using DWORD = unsigned long;
using LONG = long;
using ULONG = unsigned long;
using LONGLONG = long long;
using HRESULT = long;
using HANDLE = void*;
using HMODULE = ::HINSTANCE__*;
using HKEY = ::HKEY__*;
#if defined(_WIN64)
using DWORD_PTR = unsigned long long;  // affinity masks are as wide as a pointer
using FARPROC = long long(__stdcall*)();
#else
using DWORD_PTR = unsigned long;
using FARPROC = int(__stdcall*)();
#endif

// The surface description's pointer to surface memory, where DirectDraw
// itself fills the description: the SDK's layout.
using SurfaceMemoryField = void*;

}  // namespace hostcaps::platform

// A wide (UTF-16) text literal of the seam's character type.
#define HOSTCAPS_W(text) L##text
// The calling convention of the system's libraries (PDH.dll): __stdcall on
// 32-bit Windows (the compilers ignore it on 64-bit Windows).
#define HOSTCAPS_WINAPI __stdcall
