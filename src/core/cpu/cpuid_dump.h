// Recorded processors: a CPUID dump read from text and a processor that
// answers from it, plus the JSON line that the replay tool prints.
//
// Dump format: one leaf per line, "<leaf> <eax> <ebx> <ecx> <edx>", five hex
// numbers of at most 8 digits, each with an optional 0x, separated by white
// space. Blank lines and lines starting with '#' are ignored; the first line
// for a leaf wins; a leaf not listed reads as four zero words.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/cpu/processor_info.h"
#include "platform/processor.h"

namespace hostcaps::cpu {

using CpuidDump = std::map<std::uint32_t, platform::CpuidRegisters>;

// Parses a dump. On a malformed line returns false with *error naming the
// line ("line 3: ...").
bool ParseCpuidDump(std::string_view text, CpuidDump* dump, std::string* error);

// Writes a dump of the given leaves in the format above.
std::string FormatCpuidDump(const CpuidDump& dump);

// A processor that answers CPUID from a dump. It has CPUID; its time-stamp
// counter reads 0 and its bit-scan loop does nothing.
class RecordedProcessor : public platform::ProcessorServices {
public:
    RecordedProcessor() = default;
    explicit RecordedProcessor(CpuidDump dump) : dump_(std::move(dump)) {}

    void Set(std::uint32_t leaf, platform::CpuidRegisters regs) { dump_[leaf] = regs; }
    const CpuidDump& Dump() const { return dump_; }

    int IsCpuidAvailable() override { return 1; }
    platform::CpuidRegisters Cpuid(std::uint32_t leaf) override;
    std::uint64_t ReadTimeStampCounter() override { return 0; }
    void BitScanLoop(std::uint16_t) override {}

private:
    CpuidDump dump_;
};

// The leaves that identification reads.
CpuidDump RecordIdentificationLeaves(platform::ProcessorServices& processor);

// One line of JSON with the identification fields of the record; text
// fields carry each byte b as the code point b.
std::string ProcessorInfoJson(const ProcessorInfo& info);

}  // namespace hostcaps::cpu
