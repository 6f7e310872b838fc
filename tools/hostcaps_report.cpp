// hostcaps-report: the capability report without Python. Prints the JSON
// object `python3 -m hostcaps --json` prints (or with --text its text
// report), written by the same code (core/report/report.h).
//
//     hostcaps-report [--json | --text]
//     hostcaps-report --help | --version
//
// The feature-probe library is looked for beside this program. Output that
// cannot be written (a full device, a closed stdout) is status 1 with one
// line on stderr; a usage error is status 2.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/report/report.h"
#include "tool_options.h"

namespace {

constexpr const char kProgram[] = "hostcaps-report";
constexpr const char kUsage[] =
    "usage: hostcaps-report [--json | --text] | --help | --version\n"
    "Prints this machine's capabilities (processor, power, displays, GPUs) as one JSON object,\n"
    "or with --text as the text report.\n";

}  // namespace

int main(int argc, char** argv) {
    using hostcaps::tools::StandardOption;
    bool text = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) continue;
        if (std::strcmp(argv[i], "--text") == 0) {
            text = true;
            continue;
        }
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
    using namespace hostcaps::report;
    const Fact facts = ReportFact(CollectReport([](const std::function<void()>& part) { part(); }));
    hostcaps::tools::CheckedOutput out;
    out.Write((text ? ReportText(facts, "hostcaps") : JsonText(facts)) + "\n");
    return out.Finish(kProgram);
}
