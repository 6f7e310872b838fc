// Recorded processors: a CPUID dump read from text and a processor that
// answers from it, plus the JSON line that the replay tool prints.
//
// Dump format: one leaf per line, "<leaf>[.<subleaf>] <eax> <ebx> <ecx>
// <edx>", hex numbers of at most 8 digits, each with an optional 0x,
// separated by white space; a leaf without a subleaf is subleaf 0. A line
// "# cpu N" (N decimal) starts the leaves of logical processor N; leaves
// before the first such line, or in a dump without one, are processor 0's.
// A comment whose first word is "cpu" is such a line or an error. Other
// blank lines and lines starting with '#' are ignored; the first line
// for a leaf and subleaf of a processor wins; a leaf not listed reads as
// four zero words.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cpu/processor_info.h"
#include "platform/processor.h"
#include "platform/thread_placement.h"

namespace hostcaps::cpu {

// One logical processor's leaves, by leaf and subleaf.
using CpuidLeaves = std::map<std::pair<std::uint32_t, std::uint32_t>, platform::CpuidRegisters>;

struct RecordedCpu {
    std::int32_t number = 0;  // the system's processor number
    CpuidLeaves leaves;
};

// The processors of a dump in the file's order (at least one once parsed).
using CpuidDump = std::vector<RecordedCpu>;

// Processor numbers a dump may name: 0 to this.
constexpr std::int32_t kMaxDumpCpuNumber = 65535;

// Parses a dump. On a malformed line returns false with *error naming the
// line ("line 3: ...").
bool ParseCpuidDump(std::string_view text, CpuidDump* dump, std::string* error);

// Why a parsed dump names no processor, or "" when it does: a dump without
// a leaf ("no CPUID leaves"), or one whose processor lacks leaf 0, which
// holds the vendor and the highest basic leaf ("cpu 3: no leaf 0").
std::string UnreplayableReason(const CpuidDump& dump);

// Writes a dump in the format above ("# cpu N" lines where the dump holds
// more than one processor or another number than 0; ".subleaf" on the
// lines of leaves recorded with more than subleaf 0).
std::string FormatCpuidDump(const CpuidDump& dump);

// A processor that answers CPUID from a dump. It has CPUID; its time-stamp
// counter reads 0 and its bit-scan loop does nothing.
class RecordedProcessor : public platform::ProcessorServices {
public:
    RecordedProcessor() = default;
    explicit RecordedProcessor(CpuidLeaves leaves) : leaves_(std::move(leaves)) {}

    void Set(std::uint32_t leaf, platform::CpuidRegisters regs) { leaves_[{leaf, 0}] = regs; }
    void Set(std::uint32_t leaf, std::uint32_t subleaf, platform::CpuidRegisters regs) {
        leaves_[{leaf, subleaf}] = regs;
    }
    const CpuidLeaves& Leaves() const { return leaves_; }

    int IsCpuidAvailable() override { return 1; }
    platform::CpuidRegisters Cpuid(std::uint32_t leaf) override;
    platform::CpuidRegisters CpuidSubleaf(std::uint32_t leaf, std::uint32_t subleaf) override;
    std::uint64_t ReadTimeStampCounter() override { return 0; }
    void BitScanLoop(std::uint16_t) override {}

private:
    platform::CpuidRegisters Lookup(std::uint32_t leaf, std::uint32_t subleaf) const;

    CpuidLeaves leaves_;
};

// The leaves that identification reads.
CpuidLeaves RecordIdentificationLeaves(platform::ProcessorServices& processor);

// Every leaf and subleaf of the processor the caller runs on: the basic,
// hypervisor and extended ranges up to the maxima they report, with the
// subleaves of the leaves that have them, each list bounded.
CpuidLeaves RecordEveryLeaf(platform::ProcessorServices& processor);

// Every logical processor of the process's affinity, visited in turn (the
// affinity is as it was when this returns), numbered by its bit in the
// affinity mask; where the affinity cannot be read or set, the processor the
// caller runs on as processor 0.
CpuidDump RecordEveryProcessor(platform::ProcessorServices& processor, platform::ThreadPlacement& placement);

// One line of JSON with the identification fields of the record; text
// fields carry each byte b as the code point b.
std::string ProcessorInfoJson(const ProcessorInfo& info);

}  // namespace hostcaps::cpu
