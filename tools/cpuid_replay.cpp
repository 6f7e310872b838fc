// cpuid-replay FILE: names a processor from a recorded CPUID dump, running
// the identification's vendor, feature and naming steps against the dump
// instead of the processor (no clock measurement, no affinity walk), and
// prints the result as one line of JSON.
//
// cpuid-replay --record: prints this machine's leaves in the dump format.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/cpu/cpuid_dump.h"
#include "core/cpu/identify.h"
#include "core/cpu/processor_info.h"
#include "platform/processor.h"
#include "tool_options.h"

namespace {

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: cpuid-replay FILE      name the processor of a CPUID dump\n"
                 "       cpuid-replay --record  print this processor's leaves as a dump\n"
                 "       cpuid-replay --help | --version\n"
                 "dump lines: <leaf> <eax> <ebx> <ecx> <edx> in hex; '#' starts a comment line\n");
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
        const cpu::CpuidDump dump = cpu::RecordIdentificationLeaves(platform::NativeProcessor());
        if (dump.empty()) {
            std::fprintf(stderr, "cpuid-replay: this processor does not execute CPUID\n");
            return 1;
        }
        std::fputs("# leaf eax ebx ecx edx\n", stdout);
        std::fputs(cpu::FormatCpuidDump(dump).c_str(), stdout);
        return 0;
    }

    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cpuid-replay: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        std::fprintf(stderr, "cpuid-replay: cannot read %s\n", argv[1]);
        return 1;
    }
    cpu::CpuidDump dump;
    std::string error;
    if (!cpu::ParseCpuidDump(text.str(), &dump, &error)) {
        std::fprintf(stderr, "cpuid-replay: %s: %s\n", argv[1], error.c_str());
        return 1;
    }

    cpu::RecordedProcessor recorded(std::move(dump));
    platform::ScopedProcessor use(recorded);
    cpu::RestoreProcessorInfoAtLoad();
    cpu::IdentifyProcessorName();
    std::puts(cpu::ProcessorInfoJson(cpu::Info()).c_str());
    return 0;
}
