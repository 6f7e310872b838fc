// cpuid-replay FILE: names a processor from a recorded CPUID dump, running
// the identification's vendor, feature and naming steps against the dump
// instead of the processor (no clock measurement, no affinity walk), and
// prints the result as one line of JSON: the identification's fields and,
// under "processor", the facts processor() gives, made from the dump. FILE
// "-" is standard input. A dump that cannot be read, is malformed or holds
// no leaf 0 is status 1 with one line on stderr, as is output that cannot be
// written; a usage error is status 2.
//
// cpuid-replay --record: prints every leaf and subleaf of every logical
// processor of this process's affinity in the dump format.
#include <cerrno>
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

constexpr const char kProgram[] = "cpuid-replay";
constexpr const char kUsage[] =
    "usage: cpuid-replay FILE      name the processor of a CPUID dump (FILE - : standard input)\n"
    "       cpuid-replay --record  print every leaf of every processor as a dump\n"
    "       cpuid-replay --help | --version\n"
    "dump lines: <leaf>[.<subleaf>] <eax> <ebx> <ecx> <edx> in hex; \"# cpu N\" starts\n"
    "the leaves of logical processor N; any other '#' starts a comment line\n";

// Standard input to its end, at most maxBytes of it: false with *reason
// when it cannot be read or holds more.
bool ReadStandardInput(std::size_t maxBytes, std::string* text, std::string* reason) {
    std::string in;
    char buffer[4096];
    for (;;) {
        errno = 0;
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin);
        if (in.size() + n > maxBytes) {
            *reason = "larger than " + std::to_string(maxBytes) + " bytes";
            return false;
        }
        in.append(buffer, n);
        if (n == sizeof buffer) continue;
        if (std::ferror(stdin)) {
            *reason = std::strerror(errno != 0 ? errno : EIO);
            return false;
        }
        break;
    }
    *text = std::move(in);
    return true;
}

// The dump's text from FILE or standard input: false with one line on
// stderr.
bool ReadDump(const char* file, std::string* text) {
    std::string reason;
    if (std::strcmp(file, "-") == 0) {
        if (ReadStandardInput(kMaxDumpBytes, text, &reason)) return true;
        std::fprintf(stderr, "%s: cannot read standard input: %s\n", kProgram, reason.c_str());
        return false;
    }
    // Opened without blocking and read only when it is a regular file of
    // sane size: a FIFO, a device or a folder is refused at once.
    switch (hostcaps::platform::ReadLocalFile(file, kMaxDumpBytes, text, &reason)) {
        case hostcaps::platform::LocalFileRead::Ok:
            return true;
        case hostcaps::platform::LocalFileRead::NotRegular:
            reason = "not a regular file";
            break;
        case hostcaps::platform::LocalFileRead::TooLarge:
            reason = "larger than " + std::to_string(kMaxDumpBytes) + " bytes";
            break;
        case hostcaps::platform::LocalFileRead::CannotOpen:
        case hostcaps::platform::LocalFileRead::ReadError:
            break;
    }
    std::fprintf(stderr, "%s: cannot read %s: %s\n", kProgram, file, reason.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace hostcaps;
    const tools::StandardOption option = argc == 2 ? tools::FindStandardOption(argv[1]) : tools::StandardOption::kNone;
    tools::CheckedOutput out;
    if (option == tools::StandardOption::kHelp) return out.Write(kUsage), out.Finish(kProgram);
    if (option == tools::StandardOption::kVersion) return out.Write(tools::VersionLine(kProgram)), out.Finish(kProgram);
    // One argument; an option other than --record is a usage error, not a file name.
    if (argc != 2 || (argv[1][0] == '-' && argv[1][1] != '\0' && std::strcmp(argv[1], "--record") != 0)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "--record") == 0) {
        const cpu::CpuidDump dump =
            cpu::RecordEveryProcessor(platform::NativeProcessor(), platform::NativeThreadPlacement());
        if (dump.empty()) {
            std::fprintf(stderr, "%s: this processor does not execute CPUID\n", kProgram);
            return 1;
        }
        out.Write("# leaf[.subleaf] eax ebx ecx edx\n");
        out.Write(cpu::FormatCpuidDump(dump));
        return out.Finish(kProgram);
    }

    std::string text;
    if (!ReadDump(argv[1], &text)) return 1;
    const char* named = std::strcmp(argv[1], "-") == 0 ? "standard input" : argv[1];
    cpu::CpuidDump dump;
    std::string error;
    if (!cpu::ParseCpuidDump(text, &dump, &error)) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, named, error.c_str());
        return 1;
    }
    error = cpu::UnreplayableReason(dump);
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, named, error.c_str());
        return 1;
    }
    out.Write(report::ReplayJson(dump) + "\n");
    return out.Finish(kProgram);
}
