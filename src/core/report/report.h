// The capability report: every capability's facts in one object, as
// `hostcaps --json` and hostcaps-report print it, and the text report
// `hostcaps` prints, both written here from the same facts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clocks/clocks.h"
#include "core/cpu/processor.h"
#include "core/cpu/processor_facts.h"
#include "core/gpu/gpus.h"
#include "core/load/load_facts.h"
#include "core/memory/memory_facts.h"
#include "core/power/power_facts.h"
#include "core/records.h"
#include "core/report/facts.h"
#include "core/thermal/temperatures.h"
#include "platform/monitors.h"

namespace hostcaps::report {

// The capabilities whose member of the report is their facts alone, after
// the displays and in the report's order, one row each: X(key, Read), key
// the member's name, Read() the reader (run without the interpreter lock),
// whose result FactOf makes the member of.
// clang-format off
#define HOSTCAPS_REPORT_MEMBERS(X)                   \
    X(gpus, ::hostcaps::gpu::ListGpus)               \
    X(usable_cpus, ::hostcaps::cpu::ReadUsableCpus)  \
    X(memory, ::hostcaps::memory::ReadMemory)        \
    X(load, ::hostcaps::load::LoadSincePrevious)     \
    X(clocks, ::hostcaps::clocks::ReadClocks)        \
    X(temperatures, ::hostcaps::thermal::ReadTemperatures)
// clang-format on

// What the report's queries gave; a record that could not be read (or was
// not read) is empty.
struct ReportParts {
    std::optional<CPUState> cpu;
    std::optional<cpu::Processor> processor;
    std::optional<PowerState> power;
    std::optional<power::PowerFacts> powerFacts;
    std::optional<RenderCap> display;
    std::string displayError;  // why there is no display mode
    platform::MonitorList displays;
#define HOSTCAPS_REPORT_PART(key, Read) std::optional<decltype(Read())> key;
    HOSTCAPS_REPORT_MEMBERS(HOSTCAPS_REPORT_PART)
#undef HOSTCAPS_REPORT_PART
};

// Runs a part of the report that reads files, sockets or libraries: the
// binding runs it without the interpreter lock, the report program directly.
using RunUnlocked = std::function<void(const std::function<void()>&)>;

// The queries, in the report's order: GetPowerState, GetCPUState, the
// displays, GetRenderCap (not after a display that timed out), the
// processor, the power facts, then each of HOSTCAPS_REPORT_MEMBERS. A
// display list the interrupt check ended stops there (displays.status says
// so).
ReportParts CollectReport(const RunUnlocked& unlocked);

// The report's JSON document's version: 2 since the classic records moved
// under "classic" and the other objects became snake_case only.
constexpr int kReportSchema = 2;

// The package's version (python/hostcaps/_version.py, through CMake).
const char* PackageVersion();

// {"schema": 2, "version": "<package version>",
//  "processor": {the Processor's fields} or null,
//  "power": {the power facts' fields} or null,
//  "display_error": why there is no display mode (text) or null,
//  "displays": [...], then a member per HOSTCAPS_REPORT_MEMBERS row, then
//  "classic": {"CPUState": {...} or null, "PowerState": {...} or null,
//              "RenderCap": {...} or null}, the classic records with their
//  own field names}. python/hostcaps/report.schema.json describes it.
Fact ReportFact(const ReportParts& parts);

// The facts as json.dumps writes them (no newline at the end).
std::string JsonText(const Fact& facts);

// The text report of a report object (ReportFact's form, or any part of
// it: what is missing is left out or said to be unavailable); prog is the
// command named in its last line.
std::string ReportText(const Fact& facts, const std::string& prog);

// The metrics of a report object (ReportFact's form, or any part of it) in
// the Prometheus text exposition format, which node_exporter's textfile
// collector reads (core/report/metrics.cpp): a # HELP and # TYPE line per
// family with samples, a line per sample; an unknown fact gives no sample.
std::string MetricsText(const Fact& facts);

}  // namespace hostcaps::report
