// The records that cross between the native side and Python. Plain data of
// fixed layout; the snapshot code fills them, the binding reads and writes
// them field by field. No Python here.
#pragma once

#include <cstdint>

namespace hostcaps {

struct CPUState {
    char name[512];  // zero-terminated when shorter than 512 bytes
    std::int32_t clock;
    std::int32_t bCapability;
    std::int32_t bMMX_Supported;
    std::int32_t bSSE_Supported;
    std::int32_t bSSE2_Supported;
    std::int32_t bPNI_Supported;
    std::int32_t bSSEMMXExt_Supported;
    std::int32_t b3DNow_Supported;
    std::int32_t bExt3DNow_Supported;
    std::int32_t bHT_Supported;
    std::int32_t bDAZ_Supported;
    std::int32_t bRDTSC_Supported;
    std::int32_t bCMOV_Supported;
};

struct PowerState {
    std::uint8_t useAC;  // 0 or 1
    float BatteryLifePercent;
    std::int32_t BatteryLifeTime;
    std::int32_t BatteryFullLifeTime;
};

struct RenderCap {
    std::int32_t vramSize;
    std::int32_t totalMemory;
    std::int32_t freeMemory;
    std::int32_t screenWidth;
    std::int32_t screenHeight;
    std::int32_t colorDepth;
};

static_assert(sizeof(CPUState) == 512 + 13 * 4, "CPUState layout");
static_assert(sizeof(RenderCap) == 6 * 4, "RenderCap layout");

}  // namespace hostcaps
