// hostcaps-report: the capability report without Python. Prints the same
// JSON object as `python3 -m hostcaps --json`, from the same snapshots.
//
//     hostcaps-report [--json]
//
// The feature-probe library is looked for beside this program.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/cpu/cpu_snapshot.h"
#include "core/display/display_list.h"
#include "core/display/render_snapshot.h"
#include "core/gpu/gpus.h"
#include "core/power/power_facts.h"
#include "core/power/power_snapshot.h"
#include "core/report/power_json.h"
#include "core/report/report_json.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) continue;
        const bool help = std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
        std::fprintf(help ? stdout : stderr,
                     "usage: hostcaps-report [--json]\n"
                     "Prints this machine's capabilities (processor, power, display, GPUs) as one JSON object.\n");
        return help ? 0 : 2;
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
    const std::string powerDetails = hostcaps::report::PowerFactsJson(hostcaps::power::ReadPowerFacts());
    const std::string gpus = hostcaps::report::GpuListJson(hostcaps::gpu::ListGpus());
    const std::string json = hostcaps::report::CapabilityReportJson(
        processor, power, display,
        {{"power", powerDetails},
         {"display_error", display ? "null" : hostcaps::report::JsonString(displayError)},
         {"displays", hostcaps::report::DisplaysJson(displays)},
         {"gpus", gpus}});
    std::fputs(json.c_str(), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
