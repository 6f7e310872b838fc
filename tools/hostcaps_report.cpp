// hostcaps-report: the capability report without Python. Prints the same
// JSON object as `python3 -m hostcaps --json`, from the same snapshots.
//
//     hostcaps-report [--json]
//     hostcaps-report --help | --version
//
// The feature-probe library is looked for beside this program. Output that
// cannot be written (a full device, a closed stdout) is status 1 with one
// line on stderr; a usage error is status 2.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/cpu/cpu_snapshot.h"
#include "core/cpu/processor_facts.h"
#include "core/display/display_list.h"
#include "core/display/render_snapshot.h"
#include "core/gpu/gpus.h"
#include "core/power/power_facts.h"
#include "core/power/power_snapshot.h"
#include "core/report/power_json.h"
#include "core/report/processor_json.h"
#include "core/report/report_json.h"
#include "tool_options.h"

namespace {

constexpr const char kProgram[] = "hostcaps-report";
constexpr const char kUsage[] =
    "usage: hostcaps-report [--json] | --help | --version\n"
    "Prints this machine's capabilities (processor, power, displays, GPUs) as one JSON object.\n";

}  // namespace

int main(int argc, char** argv) {
    using hostcaps::tools::StandardOption;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) continue;
        const StandardOption option = hostcaps::tools::FindStandardOption(argv[i]);
        if (option == StandardOption::kNone) {
            std::fprintf(stderr, "%s%s: unknown argument: %s\n", kUsage, kProgram, argv[i]);
            return 2;
        }
        hostcaps::tools::CheckedOutput out;
        if (option == StandardOption::kHelp)
            out.Write(kUsage);
        else
            out.Write(hostcaps::tools::VersionLine(kProgram));
        return out.Finish(kProgram);
    }
    // The same order of queries as the package's report.
    const hostcaps::PowerState* power = hostcaps::power::SnapshotPowerState();
    const hostcaps::CPUState* processor = hostcaps::cpu::SnapshotCPUState();
    const hostcaps::platform::MonitorList displays = hostcaps::display::ListDisplays();
    std::string displayError = hostcaps::display::DisplayErrorText(displays);
    // A display that timed out once is not waited for a second time.
    const bool timedOut = displays.status == hostcaps::platform::MonitorStatus::kTimedOut;
    const hostcaps::RenderCap* display = timedOut ? nullptr : hostcaps::display::SnapshotRenderCap();
    if (!display && displayError.empty()) displayError = "no mode";
    const hostcaps::cpu::Processor facts = hostcaps::cpu::ReadProcessor(false);
    const std::string powerDetails = hostcaps::report::PowerFactsJson(hostcaps::power::ReadPowerFacts());
    const std::string gpus = hostcaps::report::GpuListJson(hostcaps::gpu::ListGpus());
    const hostcaps::cpu::UsableCpus usable = hostcaps::cpu::ReadUsableCpus();
    // The processor facts beside the record's fields, the power facts beside
    // its record's, then the displays, the adapters and the usable processors.
    hostcaps::tools::CheckedOutput out;
    out.Write(hostcaps::report::CapabilityReportJson(
                  processor, power, display,
                  {{"processor", "{" + hostcaps::report::ProcessorFactsMembers(facts) + "}"},
                   {"power", powerDetails},
                   {"display_error", display ? "null" : hostcaps::report::JsonString(displayError)},
                   {"displays", hostcaps::report::DisplaysJson(displays)},
                   {"gpus", gpus},
                   {"usable_cpus", hostcaps::report::UsableCpusJson(usable)}}) +
              "\n");
    return out.Finish(kProgram);
}
