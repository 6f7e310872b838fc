// The seam's types, constants and PDH entry types held against the SDK's at
// compile time: the seam defines its own (os_types.h and the seam headers,
// which see no SDK header), and the Windows implementations hand them to the
// system as the SDK's. Nothing here runs.
//
// First of all, before any seam header: every seam constant then asserts
// that it equals the SDK's macro of that name.
#define HOSTCAPS_CHECK_SEAM_CONSTANTS 1

#include "platform/windows/sdk.h"
// The SDK first: the seam's constants compare with its macros.
#include <cstddef>
#include <type_traits>

#include "platform/address_space.h"
#include "platform/kernel.h"
#include "platform/library_entry.h"
#include "platform/loader.h"
#include "platform/processor.h"
#include "platform/windows/directdraw.h"
#include "platform/windows/perfdata.h"
#include "platform/windows/wide.h"

// The PDH table's entry types as the SDK's own types spell them: the table's
// names looked up outside the seam, where they are the SDK's.
namespace hostcaps_sdk_view {
#define HOSTCAPS_PDH_SDK_ENTRY_TYPE(Export, Declared, member, Result, Parameters) \
    using Export##Fn = Result(WINAPI*) Parameters;
HOSTCAPS_PDH_FUNCTIONS(HOSTCAPS_PDH_SDK_ENTRY_TYPE)
#undef HOSTCAPS_PDH_SDK_ENTRY_TYPE
}  // namespace hostcaps_sdk_view

namespace hostcaps::platform {
namespace {

// ---- The basic types are the SDK's types of those names.
#define HOSTCAPS_SAME_TYPE(name) static_assert(std::is_same_v<name, ::name>, #name " is the SDK's")
HOSTCAPS_SAME_TYPE(WCHAR);
HOSTCAPS_SAME_TYPE(BOOL);
HOSTCAPS_SAME_TYPE(BYTE);
HOSTCAPS_SAME_TYPE(DWORD);
HOSTCAPS_SAME_TYPE(LONG);
HOSTCAPS_SAME_TYPE(ULONG);
HOSTCAPS_SAME_TYPE(LONGLONG);
HOSTCAPS_SAME_TYPE(DWORD_PTR);
HOSTCAPS_SAME_TYPE(HRESULT);
HOSTCAPS_SAME_TYPE(HANDLE);
HOSTCAPS_SAME_TYPE(HMODULE);
HOSTCAPS_SAME_TYPE(HKEY);
HOSTCAPS_SAME_TYPE(FARPROC);
HOSTCAPS_SAME_TYPE(PDH_STATUS);
HOSTCAPS_SAME_TYPE(PDH_HQUERY);
HOSTCAPS_SAME_TYPE(PDH_HCOUNTER);
static_assert(std::is_same_v<HMODULE, ::HINSTANCE>, "the library entry's instance is a module handle");
#undef HOSTCAPS_SAME_TYPE

// ---- The descriptions have the SDK's layouts: size, alignment and the
// offset and size of every field the seam names.
template <typename Seam, typename Sdk>
constexpr bool SameShape() {
    return sizeof(Seam) == sizeof(Sdk) && alignof(Seam) == alignof(Sdk) && std::is_trivially_copyable_v<Seam> &&
           std::is_trivially_copyable_v<Sdk>;
}
#define HOSTCAPS_SAME_SHAPE(name) static_assert(SameShape<name, ::name>(), #name " has the SDK's size and alignment")
#define HOSTCAPS_SAME_FIELD(name, field)                                                            \
    static_assert(offsetof(name, field) == offsetof(::name, field) &&                               \
                      sizeof(std::declval<name&>().field) == sizeof(std::declval<::name&>().field), \
                  #name "." #field " is where and as wide as the SDK's")

HOSTCAPS_SAME_SHAPE(FILETIME);
HOSTCAPS_SAME_FIELD(FILETIME, dwLowDateTime);
HOSTCAPS_SAME_FIELD(FILETIME, dwHighDateTime);

HOSTCAPS_SAME_SHAPE(GUID);
HOSTCAPS_SAME_FIELD(GUID, Data1);
HOSTCAPS_SAME_FIELD(GUID, Data2);
HOSTCAPS_SAME_FIELD(GUID, Data3);
HOSTCAPS_SAME_FIELD(GUID, Data4);

HOSTCAPS_SAME_SHAPE(PDH_FMT_COUNTERVALUE);
HOSTCAPS_SAME_FIELD(PDH_FMT_COUNTERVALUE, CStatus);
HOSTCAPS_SAME_FIELD(PDH_FMT_COUNTERVALUE, longValue);
HOSTCAPS_SAME_FIELD(PDH_FMT_COUNTERVALUE, doubleValue);
HOSTCAPS_SAME_FIELD(PDH_FMT_COUNTERVALUE, largeValue);
HOSTCAPS_SAME_FIELD(PDH_FMT_COUNTERVALUE, AnsiStringValue);
HOSTCAPS_SAME_FIELD(PDH_FMT_COUNTERVALUE, WideStringValue);
HOSTCAPS_SAME_SHAPE(PDH_RAW_COUNTER);
HOSTCAPS_SAME_FIELD(PDH_RAW_COUNTER, CStatus);
HOSTCAPS_SAME_FIELD(PDH_RAW_COUNTER, TimeStamp);
HOSTCAPS_SAME_FIELD(PDH_RAW_COUNTER, FirstValue);
HOSTCAPS_SAME_FIELD(PDH_RAW_COUNTER, SecondValue);
HOSTCAPS_SAME_FIELD(PDH_RAW_COUNTER, MultiCount);
HOSTCAPS_SAME_SHAPE(PDH_STATISTICS);
HOSTCAPS_SAME_FIELD(PDH_STATISTICS, dwFormat);
HOSTCAPS_SAME_FIELD(PDH_STATISTICS, count);
HOSTCAPS_SAME_FIELD(PDH_STATISTICS, min);
HOSTCAPS_SAME_FIELD(PDH_STATISTICS, max);
HOSTCAPS_SAME_FIELD(PDH_STATISTICS, mean);

HOSTCAPS_SAME_SHAPE(DDSCAPS);
HOSTCAPS_SAME_FIELD(DDSCAPS, dwCaps);
HOSTCAPS_SAME_SHAPE(DDSCAPS2);
HOSTCAPS_SAME_FIELD(DDSCAPS2, dwCaps);
HOSTCAPS_SAME_FIELD(DDSCAPS2, dwCaps2);
HOSTCAPS_SAME_FIELD(DDSCAPS2, dwCaps3);
HOSTCAPS_SAME_FIELD(DDSCAPS2, dwCaps4);
HOSTCAPS_SAME_SHAPE(DDCOLORKEY);
HOSTCAPS_SAME_FIELD(DDCOLORKEY, dwColorSpaceLowValue);
HOSTCAPS_SAME_FIELD(DDCOLORKEY, dwColorSpaceHighValue);
HOSTCAPS_SAME_SHAPE(DDPIXELFORMAT);
HOSTCAPS_SAME_FIELD(DDPIXELFORMAT, dwSize);
HOSTCAPS_SAME_FIELD(DDPIXELFORMAT, dwFlags);
HOSTCAPS_SAME_FIELD(DDPIXELFORMAT, dwFourCC);
HOSTCAPS_SAME_FIELD(DDPIXELFORMAT, dwRGBBitCount);
HOSTCAPS_SAME_FIELD(DDPIXELFORMAT, dwRBitMask);
HOSTCAPS_SAME_FIELD(DDPIXELFORMAT, dwGBitMask);
HOSTCAPS_SAME_FIELD(DDPIXELFORMAT, dwBBitMask);
HOSTCAPS_SAME_FIELD(DDPIXELFORMAT, dwRGBAlphaBitMask);
HOSTCAPS_SAME_SHAPE(DDSURFACEDESC2);
HOSTCAPS_SAME_FIELD(DDSURFACEDESC2, dwSize);
HOSTCAPS_SAME_FIELD(DDSURFACEDESC2, dwFlags);
HOSTCAPS_SAME_FIELD(DDSURFACEDESC2, dwHeight);
HOSTCAPS_SAME_FIELD(DDSURFACEDESC2, dwWidth);
HOSTCAPS_SAME_FIELD(DDSURFACEDESC2, lPitch);
HOSTCAPS_SAME_FIELD(DDSURFACEDESC2, dwBackBufferCount);
HOSTCAPS_SAME_FIELD(DDSURFACEDESC2, dwRefreshRate);
HOSTCAPS_SAME_FIELD(DDSURFACEDESC2, dwAlphaBitDepth);
HOSTCAPS_SAME_FIELD(DDSURFACEDESC2, dwReserved);
HOSTCAPS_SAME_FIELD(DDSURFACEDESC2, lpSurface);
HOSTCAPS_SAME_FIELD(DDSURFACEDESC2, ddckCKDestOverlay);
HOSTCAPS_SAME_FIELD(DDSURFACEDESC2, ddckCKDestBlt);
HOSTCAPS_SAME_FIELD(DDSURFACEDESC2, ddckCKSrcOverlay);
HOSTCAPS_SAME_FIELD(DDSURFACEDESC2, ddckCKSrcBlt);
HOSTCAPS_SAME_FIELD(DDSURFACEDESC2, ddpfPixelFormat);
HOSTCAPS_SAME_FIELD(DDSURFACEDESC2, ddsCaps);
HOSTCAPS_SAME_FIELD(DDSURFACEDESC2, dwTextureStage);
HOSTCAPS_SAME_SHAPE(DDCAPS);
HOSTCAPS_SAME_FIELD(DDCAPS, dwSize);
HOSTCAPS_SAME_FIELD(DDCAPS, dwCaps);
HOSTCAPS_SAME_FIELD(DDCAPS, dwVidMemTotal);
HOSTCAPS_SAME_FIELD(DDCAPS, dwVidMemFree);
HOSTCAPS_SAME_FIELD(DDCAPS, dwRops);
HOSTCAPS_SAME_FIELD(DDCAPS, ddsOldCaps);
HOSTCAPS_SAME_FIELD(DDCAPS, dwSVBRops);
HOSTCAPS_SAME_FIELD(DDCAPS, dwMaxVideoPorts);
HOSTCAPS_SAME_FIELD(DDCAPS, dwNLVBRops);
HOSTCAPS_SAME_FIELD(DDCAPS, ddsCaps);
#undef HOSTCAPS_SAME_SHAPE
#undef HOSTCAPS_SAME_FIELD

// ---- The PDH table: each row is the SDK's declaration, calling convention
// included (PdhOpenQuery is PDH.dll's name for PdhOpenQueryW), and the
// seam's entry type takes the same arguments as the SDK's (its descriptions
// have the SDK's layouts, above).
static_assert(std::is_same_v<void(HOSTCAPS_WINAPI*)(), void(WINAPI*)()>, "the seam's calling convention is WINAPI");
#define HOSTCAPS_PDH_DECLARED(Export, Declared, ...) \
    static_assert(std::is_same_v<hostcaps_sdk_view::Export##Fn, decltype(&::Declared)>, #Export);
HOSTCAPS_PDH_FUNCTIONS(HOSTCAPS_PDH_DECLARED)
#undef HOSTCAPS_PDH_DECLARED

}  // namespace
}  // namespace hostcaps::platform
