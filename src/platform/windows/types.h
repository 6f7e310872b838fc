// The basic types of the Windows source's seam. Their definitions come from
// platform/windows/seam/os_types.h, which the Windows build puts on the
// include path (the Linux fuzz build, which runs two of this folder's
// parsers, gives its own: fuzz/windows_types/os_types.h); no OS header is
// seen through them. The shapes are those of the Windows SDK's types of the
// same names, which the Windows build checks at compile time
// (platform/windows/seam_checks.cpp). Constants that the SDK defines as
// macros have seam names of their own (kErrorSuccess, ...) so that both sets
// can be seen in one translation unit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_types.h"

namespace hostcaps::platform {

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

// A seam constant: the given value, which the Windows build holds against the
// SDK's macro of that name (platform/windows/seam_checks.cpp defines
// HOSTCAPS_CHECK_SEAM_CONSTANTS before it includes the seam).
#if defined(HOSTCAPS_CHECK_SEAM_CONSTANTS)
#define HOSTCAPS_SEAM_CONSTANT(type, seamName, sdkName, value) \
    inline constexpr type seamName = (value);                  \
    static_assert(seamName == static_cast<type>(sdkName), #seamName " is the SDK's " #sdkName);
#else
#define HOSTCAPS_SEAM_CONSTANT(type, seamName, sdkName, value) inline constexpr type seamName = (value);
#endif
