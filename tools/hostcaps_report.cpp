// hostcaps-report: the capability report without Python. Prints the JSON
// document `python3 -m hostcaps --json` prints (or with --text its text
// report, with --prometheus its metrics), written by the same code
// (core/report/report.h).
//
//     hostcaps-report [--json | --text | --prometheus]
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
    "usage: hostcaps-report [--json | --text | --prometheus] | --help | --version\n"
    "Prints this machine's capabilities (processor, power, displays, GPUs, memory, load, clocks,\n"
    "temperatures) as one JSON document (the default, --json), as the text report (--text), or as\n"
    "metrics in the Prometheus text exposition format, which node_exporter's textfile collector\n"
    "reads (--prometheus; --openmetrics is its older name).\n";

}  // namespace

int main(int argc, char** argv) {
    using hostcaps::tools::StandardOption;
    enum class Form { kJson, kText, kMetrics } form = Form::kJson;
    for (int i = 1; i < argc; ++i) {
        const struct {
            const char* flag;
            Form form;
        } kForms[] = {{"--json", Form::kJson},
                      {"--text", Form::kText},
                      {"--prometheus", Form::kMetrics},
                      {"--openmetrics", Form::kMetrics}};
        bool isForm = false;
        for (const auto& f : kForms) {
            if (std::strcmp(argv[i], f.flag) == 0) {
                form = f.form;  // the last one given counts
                isForm = true;
            }
        }
        if (isForm) continue;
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
    out.Write(form == Form::kText      ? ReportText(facts, "hostcaps") + "\n"
              : form == Form::kMetrics ? MetricsText(facts)
                                       : JsonText(facts) + "\n");
    return out.Finish(kProgram);
}
