// The capabilities' records as facts (core/report/facts.h), made from their
// field tables (core/field_table.h): one object per record with a member per
// row, lists for vectors, null for an empty optional, enumerations by their
// names. The binding hands these to Python, the report writes them as JSON
// and text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clocks/clocks.h"
#include "core/cpu/processor.h"
#include "core/gpu/gpus.h"
#include "core/load/load_facts.h"
#include "core/memory/memory_facts.h"
#include "core/power/power_facts.h"
#include "core/records.h"
#include "core/report/facts.h"
#include "core/thermal/temperatures.h"
#include "platform/monitors.h"

namespace hostcaps::report {

Fact FactOf(const std::string& text);
Fact FactOf(bool value);
Fact FactOf(std::int32_t value);
Fact FactOf(std::uint32_t value);
Fact FactOf(std::int64_t value);
Fact FactOf(std::uint64_t value);
Fact FactOf(double value);
Fact FactOf(cpu::CoreKind kind);
Fact FactOf(cpu::CacheKind kind);
Fact FactOf(cpu::CpuLimit limit);

// The records of the field tables (core/field_table.h), one row each:
// X(Record, Type, TABLE), Record the package's dataclass (the names a test
// matches against the tables), Type the C++ record. Each has its FactOf.
// clang-format off
#define HOSTCAPS_FIELD_TABLES(X)                                  \
    X(Processor, cpu::Processor, HOSTCAPS_PROCESSOR_FIELDS)       \
    X(CoreType, cpu::CoreType, HOSTCAPS_CORE_TYPE_FIELDS)         \
    X(Cache, cpu::Cache, HOSTCAPS_CACHE_FIELDS)                   \
    X(UsableCpus, cpu::UsableCpus, HOSTCAPS_USABLE_CPUS_FIELDS)   \
    X(GPU, gpu::Gpu, HOSTCAPS_GPU_FIELDS)                         \
    X(Power, power::PowerFacts, HOSTCAPS_POWER_FIELDS)            \
    X(Battery, power::Battery, HOSTCAPS_BATTERY_FIELDS)           \
    X(Memory, memory::Memory, HOSTCAPS_MEMORY_FIELDS)             \
    X(HugePages, memory::HugePages, HOSTCAPS_HUGE_PAGES_FIELDS)   \
    X(NumaNode, memory::NumaNode, HOSTCAPS_NUMA_NODE_FIELDS)      \
    X(Load, load::Load, HOSTCAPS_LOAD_FIELDS)                     \
    X(Clocks, clocks::Clocks, HOSTCAPS_CLOCKS_FIELDS)             \
    X(CpuClock, clocks::CpuClock, HOSTCAPS_CPU_CLOCK_FIELDS)      \
    X(Sensor, thermal::Sensor, HOSTCAPS_SENSOR_FIELDS)
// The records whose table is a view of a source's record, rows
// X(key, member, Shown) (core/display/display_list.h).
#define HOSTCAPS_FIELD_VIEWS(X)                                   \
    X(Display, platform::MonitorInfo, HOSTCAPS_DISPLAY_FIELDS)
// clang-format on

#define HOSTCAPS_DECLARE_FACT_OF(Record, Type, TABLE) Fact FactOf(const Type& record);
HOSTCAPS_FIELD_TABLES(HOSTCAPS_DECLARE_FACT_OF)
HOSTCAPS_FIELD_VIEWS(HOSTCAPS_DECLARE_FACT_OF)
#undef HOSTCAPS_DECLARE_FACT_OF

// The classic records, with their fields as the package shows them (memory
// sizes unsigned, BatteryLifePercent in single precision).
Fact FactOf(const CPUState& record);
Fact FactOf(const PowerState& record);
Fact FactOf(const RenderCap& record);

template <typename T>
Fact FactOf(const std::optional<T>& value);
template <typename T>
Fact FactOf(const std::vector<T>& items);
template <typename T, std::size_t N>
Fact FactOf(const std::array<T, N>& items);

template <typename T>
Fact FactOf(const std::optional<T>& value) {
    return value ? FactOf(*value) : Fact();
}

template <typename T>
Fact FactOf(const std::vector<T>& items) {
    Fact list = Fact::List();
    for (const T& item : items) list.Append(FactOf(item));
    return list;
}

template <typename T, std::size_t N>
Fact FactOf(const std::array<T, N>& items) {
    Fact list = Fact::List();
    for (const T& item : items) list.Append(FactOf(item));
    return list;
}

// {"Processor": ["vendor", "name", ...], ...}: every table's keys in order.
Fact FieldNames();

}  // namespace hostcaps::report
