// The records that cross between the native side and Python: plain data of
// fixed layout, filled by the snapshots and read and written field by field
// by the binding. No Python here.
//
// Each record has one field table, from which the record itself, the
// binding's accessor entries and (through those entries) the Python
// package's field list are made. A table row is
//     X(Record, field, Kind, ...)
// where Kind says how the field is stored and set:
//     Text        char[512], UTF-8, zero-terminated when shorter
//     Int         int32, set through the argument parser's "i"
//     IntObject   int32, set through the integer protocol ("O")
//     Bytes       a byte count kept in an int32 (read as unsigned where it is
//                 shown), set through the integer protocol
//     Flag        one byte holding 0 or 1, set through the integer protocol
//     Single      single-precision float, set through the parser's "f"
// CPUState's feature flags carry, as a fourth column, the word of the
// feature-probe record they are copied from.
#pragma once

#include <cstdint>

#define HOSTCAPS_FIELD_DECLARATION_Text(field) char field[512]
#define HOSTCAPS_FIELD_DECLARATION_Int(field) std::int32_t field
#define HOSTCAPS_FIELD_DECLARATION_IntObject(field) std::int32_t field
#define HOSTCAPS_FIELD_DECLARATION_Bytes(field) std::int32_t field
#define HOSTCAPS_FIELD_DECLARATION_Flag(field) std::uint8_t field
#define HOSTCAPS_FIELD_DECLARATION_Single(field) float field

// clang-format off
#define HOSTCAPS_CPUSTATE_FEATURE_FLAGS(X)                        \
    X(CPUState, bMMX_Supported, Int, kFeatProbeMMX)               \
    X(CPUState, bSSE_Supported, Int, kFeatProbeSSE)               \
    X(CPUState, bSSE2_Supported, Int, kFeatProbeSSE2)             \
    X(CPUState, bPNI_Supported, Int, kFeatProbePNI)               \
    X(CPUState, bSSEMMXExt_Supported, Int, kFeatProbeSSEMMXExt)   \
    X(CPUState, b3DNow_Supported, Int, kFeatProbe3DNow)           \
    X(CPUState, bExt3DNow_Supported, Int, kFeatProbeExt3DNow)     \
    X(CPUState, bHT_Supported, Int, kFeatProbeHT)                 \
    X(CPUState, bDAZ_Supported, Int, kFeatProbeDAZ)               \
    X(CPUState, bRDTSC_Supported, Int, kFeatProbeRDTSC)           \
    X(CPUState, bCMOV_Supported, Int, kFeatProbeCMOV)

#define HOSTCAPS_CPUSTATE_FIELDS(X)      \
    X(CPUState, name, Text, none)        \
    X(CPUState, clock, Int, none)        \
    X(CPUState, bCapability, Int, none)  \
    HOSTCAPS_CPUSTATE_FEATURE_FLAGS(X)

#define HOSTCAPS_POWERSTATE_FIELDS(X)                  \
    X(PowerState, useAC, Flag, none)                   \
    X(PowerState, BatteryLifePercent, Single, none)    \
    X(PowerState, BatteryLifeTime, IntObject, none)    \
    X(PowerState, BatteryFullLifeTime, IntObject, none)

#define HOSTCAPS_RENDERCAP_FIELDS(X)              \
    X(RenderCap, vramSize, Bytes, none)           \
    X(RenderCap, totalMemory, Bytes, none)        \
    X(RenderCap, freeMemory, Bytes, none)         \
    X(RenderCap, screenWidth, IntObject, none)    \
    X(RenderCap, screenHeight, IntObject, none)   \
    X(RenderCap, colorDepth, IntObject, none)
// clang-format on

namespace hostcaps {

#define HOSTCAPS_DECLARE_FIELD(Record, field, Kind, source) HOSTCAPS_FIELD_DECLARATION_##Kind(field);

struct CPUState {
    HOSTCAPS_CPUSTATE_FIELDS(HOSTCAPS_DECLARE_FIELD)
};

struct PowerState {
    HOSTCAPS_POWERSTATE_FIELDS(HOSTCAPS_DECLARE_FIELD)
};

struct RenderCap {
    HOSTCAPS_RENDERCAP_FIELDS(HOSTCAPS_DECLARE_FIELD)
};

#undef HOSTCAPS_DECLARE_FIELD

static_assert(sizeof(CPUState) == 512 + 13 * 4, "CPUState layout");
static_assert(sizeof(PowerState) == 16, "PowerState layout");
static_assert(sizeof(RenderCap) == 6 * 4, "RenderCap layout");

}  // namespace hostcaps
