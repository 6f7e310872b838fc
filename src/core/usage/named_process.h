// The process-time source of an instance name over a table of processes
// (platform/process_table.h): the name resolved by the instance-name rules
// (core/usage/instance_names.h) at each reading, and the processor-time
// clock of the process it stands for.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/process_time.h"

namespace hostcaps::usage {

// A name that no process has (yet, or any more) is looked up again at most
// once per this interval (100 ns units: half a second), so that such a
// source costs little and a process that starts later is found within the
// next second.
constexpr std::int64_t kAbsentLookupInterval = 5000000;

// A source of the instance name over the table, which outlives it. Throws
// std::bad_alloc when memory runs out.
std::unique_ptr<platform::ProcessTimeSource> OpenNamedProcess(platform::ProcessTable& table, std::string_view instance);

// The source of an instance name as the system in use gives it: over its
// table where it has one, else its own (ProcessTimes::Open).
std::unique_ptr<platform::ProcessTimeSource> OpenProcessTime(platform::ProcessTimes& times, std::string_view instance);

}  // namespace hostcaps::usage
