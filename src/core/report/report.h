// The capability report: every capability's facts in one object, as
// `hostcaps --json` and hostcaps-report print it, and the text report
// `hostcaps` prints, both written here from the same facts.
#pragma once

#include <functional>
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

// What the report's queries gave; a record that could not be read is empty.
struct ReportParts {
    std::optional<CPUState> cpu;
    std::optional<cpu::Processor> processor;
    std::optional<PowerState> power;
    std::optional<power::PowerFacts> powerFacts;
    std::optional<RenderCap> display;
    std::string displayError;  // why there is no display mode
    platform::MonitorList displays;
    std::vector<gpu::Gpu> gpus;
    std::optional<cpu::UsableCpus> usable;
};

// Runs a part of the report that reads files, sockets or libraries: the
// binding runs it without the interpreter lock, the report program directly.
using RunUnlocked = std::function<void(const std::function<void()>&)>;

// The queries, in the report's order: GetPowerState, GetCPUState, the
// displays, GetRenderCap (not after a display that timed out), the
// processor, the power facts, the adapters, the usable processors. A
// display list the interrupt check ended stops there (displays.status says
// so).
ReportParts CollectReport(const RunUnlocked& unlocked);

// {"processor": {the CPUState's fields, then the Processor's but its name},
//  "power": {the PowerState's fields, then the power facts'} or null,
//  "display": {the RenderCap's fields} or null, "display_error": text or null,
//  "displays": [...], "gpus": [...], "usable_cpus": {...}}
Fact ReportFact(const ReportParts& parts);

// The facts as json.dumps writes them (no newline at the end).
std::string JsonText(const Fact& facts);

// The text report of a report object (ReportFact's form, or any part of
// it: what is missing is left out or said to be unavailable); prog is the
// command named in its last line.
std::string ReportText(const Fact& facts, const std::string& prog);

}  // namespace hostcaps::report
