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
//
// The records themselves are one table, HOSTCAPS_RECORDS, in the order of the
// module's entries; the binding's entries, method table, pointer types, live
// record sets and arenas, and the report's writers of each record are made
// from it. A row is
//     X(Record, Kind, Members)
// where Kind is
//     Snapshot    plain data with a field table (Members): new_<Record> makes a
//                 zero-filled one, Get<Record>() fills the process-wide one
//                 through TakeSnapshot<Record>() (defined beside the snapshot)
//     Object      a native object with methods (Members: its table of
//                 X(Record, method) rows); new_<Record> and the methods are
//                 written by hand in the binding, the rest is made
// Adding a record is its row in HOSTCAPS_RECORDS (with its field table), one
// line beside its snapshot (HOSTCAPS_DEFINE_SNAPSHOT, below), and its shadow
// class in the Python package (with its entries in the module's stub).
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
#define HOSTCAPS_CPUUSAGE_METHODS(X) \
    X(CPUUsage, GetCPUUsage)

// The classic records, whose entries are the module's 64 classic entries.
#define HOSTCAPS_CLASSIC_RECORDS(X)                        \
    X(RenderCap, Snapshot, HOSTCAPS_RENDERCAP_FIELDS)   \
    X(PowerState, Snapshot, HOSTCAPS_POWERSTATE_FIELDS) \
    X(CPUState, Snapshot, HOSTCAPS_CPUSTATE_FIELDS)     \
    X(CPUUsage, Object, HOSTCAPS_CPUUSAGE_METHODS)

// Every record: the classic ones first, then the rows of records added later.
#define HOSTCAPS_RECORDS(X) HOSTCAPS_CLASSIC_RECORDS(X)

// Expands to its argument for the rows of one kind only.
#define HOSTCAPS_IF_Snapshot_Snapshot(...) __VA_ARGS__
#define HOSTCAPS_IF_Snapshot_Object(...)
#define HOSTCAPS_IF_Object_Snapshot(...)
#define HOSTCAPS_IF_Object_Object(...) __VA_ARGS__
#define HOSTCAPS_IF(Wanted, Kind, ...) HOSTCAPS_IF_##Wanted##_##Kind(__VA_ARGS__)
// Members(X) for the rows of one kind only (HOSTCAPS_IF would expand the
// members of every row, and the two kinds' members have different columns).
#define HOSTCAPS_FOR_KIND_Snapshot_Snapshot(Members, X) Members(X)
#define HOSTCAPS_FOR_KIND_Snapshot_Object(Members, X)
#define HOSTCAPS_FOR_KIND_Object_Snapshot(Members, X)
#define HOSTCAPS_FOR_KIND_Object_Object(Members, X) Members(X)
#define HOSTCAPS_FOR_KIND(Wanted, Kind, Members, X) HOSTCAPS_FOR_KIND_##Wanted##_##Kind(Members, X)
// clang-format on

namespace hostcaps {

namespace usage {
class CPUUsage;  // core/usage/cpu_usage.h
}
using usage::CPUUsage;

#define HOSTCAPS_DECLARE_FIELD(Record, field, Kind, source) HOSTCAPS_FIELD_DECLARATION_##Kind(field);

// The Snapshot records, made of their field tables.
#define HOSTCAPS_DECLARE_RECORD(Record, Kind, Members) \
    HOSTCAPS_IF(Snapshot, Kind, struct Record{HOSTCAPS_FOR_KIND(Snapshot, Kind, Members, HOSTCAPS_DECLARE_FIELD)};)
HOSTCAPS_RECORDS(HOSTCAPS_DECLARE_RECORD)

#undef HOSTCAPS_DECLARE_RECORD
#undef HOSTCAPS_DECLARE_FIELD

static_assert(sizeof(CPUState) == 512 + 13 * 4, "CPUState layout");
static_assert(sizeof(PowerState) == 16, "PowerState layout");
static_assert(sizeof(RenderCap) == 6 * 4, "RenderCap layout");

// The snapshot of each Snapshot record, defined beside it in core: the
// process-wide record (the same address for the life of the process), and
// the query, which refills it and returns its address, or null (the record
// untouched) when the facts cannot be read.
template <typename Record>
Record* ProcessWideRecord();
template <typename Record>
Record* TakeSnapshot();

#define HOSTCAPS_DECLARE_SNAPSHOT(Record, Kind, ...)                             \
    HOSTCAPS_IF(Snapshot, Kind, template <> Record* ProcessWideRecord<Record>(); \
                template <> Record * TakeSnapshot<Record>();)
HOSTCAPS_RECORDS(HOSTCAPS_DECLARE_SNAPSHOT)
#undef HOSTCAPS_DECLARE_SNAPSHOT

// Defines the two from the snapshot's own functions: one line beside the
// snapshot, at namespace scope, e.g.
//     HOSTCAPS_DEFINE_SNAPSHOT(PowerState, power::ProcessPowerState, power::SnapshotPowerState)
#define HOSTCAPS_DEFINE_SNAPSHOT(Record, processWide, snapshot)               \
    template <>                                                               \
    ::hostcaps::Record* ::hostcaps::ProcessWideRecord<::hostcaps::Record>() { \
        return ::hostcaps::processWide();                                     \
    }                                                                         \
    template <>                                                               \
    ::hostcaps::Record* ::hostcaps::TakeSnapshot<::hostcaps::Record>() {      \
        return ::hostcaps::snapshot();                                        \
    }

}  // namespace hostcaps
