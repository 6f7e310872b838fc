// The capabilities' records as facts (core/report/facts.h), made from their
// field tables (core/field_table.h): one object per record with a member per
// row, lists for vectors, null for an empty optional, enumerations by their
// names. The binding hands these to Python, the report writes them as JSON
// and text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/cpu/processor.h"
#include "core/gpu/gpus.h"
#include "core/power/power_facts.h"
#include "core/records.h"
#include "core/report/facts.h"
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

Fact FactOf(const cpu::CoreType& record);
Fact FactOf(const cpu::Cache& record);
Fact FactOf(const cpu::Processor& record);
Fact FactOf(const cpu::UsableCpus& record);
Fact FactOf(const gpu::Gpu& record);
Fact FactOf(const power::Battery& record);
Fact FactOf(const power::PowerFacts& record);
Fact FactOf(const platform::MonitorInfo& record);  // a Display

// The classic records, with their fields as the package shows them (memory
// sizes unsigned, BatteryLifePercent in single precision).
Fact FactOf(const CPUState& record);
Fact FactOf(const PowerState& record);
Fact FactOf(const RenderCap& record);

template <typename T>
Fact FactOf(const std::optional<T>& value);
template <typename T>
Fact FactOf(const std::vector<T>& items);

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

// The records of the field tables: X(Record, TABLE), Record the package's
// dataclass (the names a test matches against the tables).
// clang-format off
#define HOSTCAPS_FIELD_TABLES(X)                  \
    X(Processor, HOSTCAPS_PROCESSOR_FIELDS)       \
    X(CoreType, HOSTCAPS_CORE_TYPE_FIELDS)        \
    X(Cache, HOSTCAPS_CACHE_FIELDS)               \
    X(UsableCpus, HOSTCAPS_USABLE_CPUS_FIELDS)    \
    X(Display, HOSTCAPS_DISPLAY_FIELDS)           \
    X(GPU, HOSTCAPS_GPU_FIELDS)                   \
    X(Power, HOSTCAPS_POWER_FIELDS)               \
    X(Battery, HOSTCAPS_BATTERY_FIELDS)
// clang-format on

// {"Processor": ["vendor", "name", ...], ...}: every table's keys in order.
Fact FieldNames();

}  // namespace hostcaps::report
