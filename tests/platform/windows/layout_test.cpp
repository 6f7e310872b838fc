// The layouts of every record and description the module passes across a
// library boundary, as the compiler lays them out for this target: the
// records Python reads, the feature-probe record, and the SDK's structures
// that kernel32, DirectDraw and PDH fill. On 32-bit Windows these are the
// published sizes and offsets; on 64-bit Windows the SDK's own layouts, where
// pointers and pointer-sized fields are 8 bytes. Checked when this file
// compiles; the tests below check at run time that the system writes no more
// than these sizes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/records.h"
#include "featprobe/featprobe.h"
#include "platform/display.h"
#include "platform/kernel.h"
#include "platform/thread_placement.h"
#include "platform/windows/perf_counter_query.h"
#include "platform/windows/perfdata.h"
#include "platform/windows/sdk.h"

namespace hostcaps::platform {
namespace {

#define HOSTCAPS_SIZE(type, size) static_assert(sizeof(type) == (size), #type " size")
#define HOSTCAPS_AT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

// ---- The records Python reads: the same on both targets.
HOSTCAPS_SIZE(CPUState, 564);
HOSTCAPS_AT(CPUState, name, 0);
HOSTCAPS_AT(CPUState, clock, 512);
HOSTCAPS_AT(CPUState, bCapability, 516);
HOSTCAPS_AT(CPUState, bMMX_Supported, 520);
HOSTCAPS_AT(CPUState, bSSE_Supported, 524);
HOSTCAPS_AT(CPUState, bSSE2_Supported, 528);
HOSTCAPS_AT(CPUState, bPNI_Supported, 532);
HOSTCAPS_AT(CPUState, bSSEMMXExt_Supported, 536);
HOSTCAPS_AT(CPUState, b3DNow_Supported, 540);
HOSTCAPS_AT(CPUState, bExt3DNow_Supported, 544);
HOSTCAPS_AT(CPUState, bHT_Supported, 548);
HOSTCAPS_AT(CPUState, bDAZ_Supported, 552);
HOSTCAPS_AT(CPUState, bRDTSC_Supported, 556);
HOSTCAPS_AT(CPUState, bCMOV_Supported, 560);

HOSTCAPS_SIZE(PowerState, 16);
HOSTCAPS_AT(PowerState, useAC, 0);
HOSTCAPS_AT(PowerState, BatteryLifePercent, 4);
HOSTCAPS_AT(PowerState, BatteryLifeTime, 8);
HOSTCAPS_AT(PowerState, BatteryFullLifeTime, 12);

HOSTCAPS_SIZE(RenderCap, 24);
HOSTCAPS_AT(RenderCap, vramSize, 0);
HOSTCAPS_AT(RenderCap, totalMemory, 4);
HOSTCAPS_AT(RenderCap, freeMemory, 8);
HOSTCAPS_AT(RenderCap, screenWidth, 12);
HOSTCAPS_AT(RenderCap, screenHeight, 16);
HOSTCAPS_AT(RenderCap, colorDepth, 20);

// ---- Power: kernel32's description.

// ---- DirectDraw 7: the descriptions without pointers.
HOSTCAPS_SIZE(DDPIXELFORMAT, 32);
HOSTCAPS_AT(DDPIXELFORMAT, dwSize, 0);
HOSTCAPS_AT(DDPIXELFORMAT, dwFlags, 4);
HOSTCAPS_AT(DDPIXELFORMAT, dwRGBBitCount, 12);
HOSTCAPS_SIZE(DDSCAPS2, 16);
HOSTCAPS_AT(DDSCAPS2, dwCaps, 0);
HOSTCAPS_SIZE(DDCAPS, 380);
HOSTCAPS_AT(DDCAPS, dwSize, 0);
HOSTCAPS_AT(DDCAPS, dwVidMemTotal, 60);
HOSTCAPS_AT(DDCAPS, dwVidMemFree, 64);
HOSTCAPS_AT(DDCAPS, ddsCaps, 364);

// ---- PDH: a union with a double and a 64-bit integer is 8-aligned on both
// targets, so the 32-bit layouts have padding too.
HOSTCAPS_SIZE(PDH_FMT_COUNTERVALUE, 16);
HOSTCAPS_AT(PDH_FMT_COUNTERVALUE, CStatus, 0);
HOSTCAPS_AT(PDH_FMT_COUNTERVALUE, longValue, 8);
HOSTCAPS_SIZE(PDH_RAW_COUNTER, 40);
HOSTCAPS_AT(PDH_RAW_COUNTER, CStatus, 0);
HOSTCAPS_AT(PDH_RAW_COUNTER, TimeStamp, 4);
HOSTCAPS_AT(PDH_RAW_COUNTER, FirstValue, 16);
HOSTCAPS_AT(PDH_RAW_COUNTER, SecondValue, 24);
HOSTCAPS_AT(PDH_RAW_COUNTER, MultiCount, 32);
HOSTCAPS_SIZE(PDH_STATISTICS, 56);
HOSTCAPS_AT(PDH_STATISTICS, dwFormat, 0);
HOSTCAPS_AT(PDH_STATISTICS, count, 4);
HOSTCAPS_AT(PDH_STATISTICS, min, 8);
HOSTCAPS_AT(PDH_STATISTICS, max, 24);
HOSTCAPS_AT(PDH_STATISTICS, mean, 40);
// The ring handed to PdhComputeCounterStatistics: 20 records, back to back.
static_assert(sizeof(platform::pdh::CounterSlot::rawSamples) == 20 * 40, "the ring of raw samples");

#if defined(_WIN64)
// ---- 64-bit: the SDK's layouts.
HOSTCAPS_SIZE(FeatProbeInfo, 176);
HOSTCAPS_AT(FeatProbeInfo, buffer16, 160);
HOSTCAPS_AT(FeatProbeInfo, buffer512, 168);

HOSTCAPS_SIZE(DDSURFACEDESC2, 136);
HOSTCAPS_AT(DDSURFACEDESC2, dwHeight, 8);
HOSTCAPS_AT(DDSURFACEDESC2, dwWidth, 12);
HOSTCAPS_AT(DDSURFACEDESC2, lpSurface, 40);
HOSTCAPS_AT(DDSURFACEDESC2, ddpfPixelFormat, 80);
HOSTCAPS_AT(DDSURFACEDESC2, ddsCaps, 112);
HOSTCAPS_AT(DDSURFACEDESC2, dwTextureStage, 128);
#else
// ---- 32-bit: the published layouts.
HOSTCAPS_SIZE(FeatProbeInfo, 164);
HOSTCAPS_AT(FeatProbeInfo, words, 0);
HOSTCAPS_AT(FeatProbeInfo, buffer16, 156);
HOSTCAPS_AT(FeatProbeInfo, buffer512, 160);

HOSTCAPS_SIZE(DDSURFACEDESC2, 124);
HOSTCAPS_AT(DDSURFACEDESC2, dwHeight, 8);
HOSTCAPS_AT(DDSURFACEDESC2, dwWidth, 12);
HOSTCAPS_AT(DDSURFACEDESC2, lpSurface, 36);
HOSTCAPS_AT(DDSURFACEDESC2, ddpfPixelFormat, 72);
HOSTCAPS_AT(DDSURFACEDESC2, ddsCaps, 104);
HOSTCAPS_AT(DDSURFACEDESC2, dwTextureStage, 120);
#endif

// (That the seam's descriptions, constants and PDH entry types are the
// SDK's is checked where the seam meets the SDK:
// src/platform/windows/seam_checks.cpp.)

#undef HOSTCAPS_SIZE
#undef HOSTCAPS_AT

// A description in the middle of a guarded buffer: what the system writes
// past the SDK's size shows in the guard.
template <typename T>
struct Guarded {
    unsigned char before[16];
    T value;
    unsigned char after[16];

    Guarded() { std::memset(this, 0xA5, sizeof *this); }
    bool GuardsIntact() const {
        for (unsigned char b : before)
            if (b != 0xA5) return false;
        for (unsigned char b : after)
            if (b != 0xA5) return false;
        return true;
    }
};

TEST(WindowsLayout, TheProcessorCountIsTheSystems) {
    ::SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    EXPECT_EQ(NativeThreadPlacement().ProcessorCount(), info.dwNumberOfProcessors);
}

TEST(WindowsLayout, DirectDrawWritesWithinTheDescriptions) {
    DirectDrawRef dd;
    ASSERT_TRUE(Succeeded(NativeDisplay().DirectDrawCreateEx(nullptr, dd.Receive(), kIidDirectDraw7, nullptr)));
    Guarded<DDSURFACEDESC2> mode;
    std::memset(&mode.value, 0, sizeof mode.value);
    mode.value.dwSize = sizeof mode.value;
    ASSERT_EQ(dd->GetDisplayMode(&mode.value), kDdOk);
    EXPECT_TRUE(mode.GuardsIntact());
    EXPECT_EQ(mode.value.dwSize, sizeof(DDSURFACEDESC2));
    EXPECT_EQ(mode.value.ddpfPixelFormat.dwSize, sizeof(DDPIXELFORMAT));
    EXPECT_GT(mode.value.dwWidth, 0u);
    EXPECT_GT(mode.value.ddpfPixelFormat.dwRGBBitCount, 0u);

    Guarded<DDCAPS> caps;
    std::memset(&caps.value, 0, sizeof caps.value);
    caps.value.dwSize = sizeof caps.value;
    EXPECT_EQ(dd->GetCaps(&caps.value, nullptr), kDdOk);
    EXPECT_TRUE(caps.GuardsIntact());
    EXPECT_EQ(caps.value.dwSize, sizeof(DDCAPS));
}

}  // namespace
}  // namespace hostcaps::platform
