// cpuid-replay FILE: names a processor from a recorded CPUID dump, running
// the identification's vendor, feature and naming steps against the dump
// instead of the processor (no clock measurement, no affinity walk), and
// prints the result as one line of JSON: the identification's fields and,
// under "processor", the facts processor() gives, made from the dump.
//
// cpuid-replay --record: prints every leaf and subleaf of every logical
// processor of this process's affinity in the dump format.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/cpu/cpuid_dump.h"
#include "core/report/processor_json.h"
#include "platform/kernel.h"
#include "platform/processor.h"
#include "platform/regular_file.h"
#include "tool_options.h"

namespace {

// A dump of every leaf of 256 logical processors fits well inside.
constexpr std::size_t kMaxDumpBytes = 4 * 1024 * 1024;

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: cpuid-replay FILE      name the processor of a CPUID dump\n"
                 "       cpuid-replay --record  print every leaf of every processor as a dump\n"
                 "       cpuid-replay --help | --version\n"
                 "dump lines: <leaf>[.<subleaf>] <eax> <ebx> <ecx> <edx> in hex; \"# cpu N\" starts\n"
                 "the leaves of logical processor N; any other '#' starts a comment line\n");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace hostcaps;
    const tools::StandardOption option = argc == 2 ? tools::FindStandardOption(argv[1]) : tools::StandardOption::kNone;
    if (option == tools::StandardOption::kHelp) return Usage(stdout), 0;
    if (option == tools::StandardOption::kVersion)
        return std::fputs(tools::VersionLine("cpuid-replay").c_str(), stdout), 0;
    // One argument; an option other than --record is a usage error, not a file name.
    if (argc != 2 || (argv[1][0] == '-' && argv[1][1] != '\0' && std::strcmp(argv[1], "--record") != 0)) {
        Usage(stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "--record") == 0) {
        const cpu::CpuidDump dump =
            cpu::RecordEveryProcessor(platform::NativeProcessor(), platform::NativeThreadPlacement());
        if (dump.empty()) {
            std::fprintf(stderr, "cpuid-replay: this processor does not execute CPUID\n");
            return 1;
        }
        std::fputs("# leaf[.subleaf] eax ebx ecx edx\n", stdout);
        std::fputs(cpu::FormatCpuidDump(dump).c_str(), stdout);
        return 0;
    }

    // Opened without blocking and read only when it is a regular file of
    // sane size: a FIFO, a device or a folder is refused at once.
    std::string text;
    switch (platform::ReadLocalFile(argv[1], kMaxDumpBytes, &text)) {
        case platform::LocalFileRead::Ok:
            break;
        case platform::LocalFileRead::NotRegular:
            std::fprintf(stderr, "cpuid-replay: cannot read %s: not a regular file\n", argv[1]);
            return 1;
        case platform::LocalFileRead::TooLarge:
            std::fprintf(stderr, "cpuid-replay: cannot read %s: larger than %zu bytes\n", argv[1], kMaxDumpBytes);
            return 1;
        case platform::LocalFileRead::CannotOpen:
        case platform::LocalFileRead::ReadError:
            std::fprintf(stderr, "cpuid-replay: cannot read %s\n", argv[1]);
            return 1;
    }
    cpu::CpuidDump dump;
    std::string error;
    if (!cpu::ParseCpuidDump(text, &dump, &error)) {
        std::fprintf(stderr, "cpuid-replay: %s: %s\n", argv[1], error.c_str());
        return 1;
    }

    std::puts(report::ReplayJson(dump).c_str());
    return 0;
}
