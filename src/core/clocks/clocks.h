// The processor clocks a program choosing its work per frame asks for: the
// base, highest and lowest clock of the processor, each online processor's
// clock now with its hardware limits and governor, and whether boost (turbo)
// is enabled. Read afresh from the clock source on every call; where the
// system reports no base or highest clock, CPUID leaf 0x16 (the processor's
// own frequency leaf) gives them. Unknown figures are empty, never a guess.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/field_table.h"
#include "platform/clock_source.h"
#include "platform/processor.h"

namespace hostcaps::clocks {

// The records' field tables (core/field_table.h), in the order
// the package and the report show them. CpuClock: the processor's number,
// its clock now, the hardware's lowest and highest clock (MHz) and its
// frequency governor. Clocks: the base clock (the highest base of the
// processors: a hybrid's performance cores'), the highest and lowest clock
// of any processor (MHz), one CpuClock per online processor by number, and
// whether boost (turbo) is enabled (empty where the system does not say).
// clang-format off
#define HOSTCAPS_CPU_CLOCK_FIELDS(X)                                   \
    X(cpu, cpu, int, 0)                                                \
    X(current_mhz, current_mhz, std::optional<double>, {})             \
    X(min_mhz, min_mhz, std::optional<double>, {})                     \
    X(max_mhz, max_mhz, std::optional<double>, {})                     \
    X(governor, governor, std::optional<std::string>, {})
#define HOSTCAPS_CLOCKS_FIELDS(X)                                      \
    X(base_mhz, base_mhz, std::optional<double>, {})                   \
    X(max_mhz, max_mhz, std::optional<double>, {})                     \
    X(min_mhz, min_mhz, std::optional<double>, {})                     \
    X(per_cpu, per_cpu, std::vector<CpuClock>, {})                     \
    X(boost, boost, std::optional<bool>, {})
// clang-format on
struct CpuClock {
    HOSTCAPS_CPU_CLOCK_FIELDS(HOSTCAPS_FIELD_MEMBER)
};

struct Clocks {
    HOSTCAPS_CLOCKS_FIELDS(HOSTCAPS_FIELD_MEMBER)
};

// CPUID leaf 0x16: the base and highest clock in MHz (EAX, EBX), each
// empty where the processor has no such leaf or gives 0.
struct FrequencyLeaf {
    std::optional<double> baseMhz, maxMhz;
};
FrequencyLeaf ReadFrequencyLeaf(platform::ProcessorServices& processor);

// A clock figure the facts take: more than 0 and at most 100 GHz.
std::optional<double> PlausibleMhz(const std::optional<double>& mhz);

// The facts of a reading. leaf is asked only where the reading gives no
// base or no highest clock (it may be null: nothing to ask).
Clocks ClocksFromReading(const platform::ClockReading& reading, platform::ProcessorServices* leaf);

// The facts of the clock source and the processor in use now.
Clocks ReadClocks();

}  // namespace hostcaps::clocks
