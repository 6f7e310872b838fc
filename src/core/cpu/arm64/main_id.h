// The ARM64 identification register MIDR_EL1: its fields, its text as sysfs
// gives it, and the table of implementers and core designs that names it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace hostcaps::cpu::arm64 {

struct MainId {
    std::uint32_t implementer = 0;   // bits 31..24
    std::uint32_t variant = 0;       // bits 23..20: the major revision
    std::uint32_t architecture = 0;  // bits 19..16
    std::uint32_t part = 0;          // bits 15..4: the design within the implementer
    std::uint32_t revision = 0;      // bits 3..0: the minor revision
};

MainId DecodeMainId(std::uint64_t midr);

// The register from the text of a regs/identification/midr_el1 file: one
// hexadecimal number with its 0x, of at most 16 digits, a line end after
// it at most. Anything else (empty, other characters, a longer number, a
// value beyond the 32 bits the register defines) is none.
std::optional<std::uint64_t> ParseMainIdText(std::string_view text);

// The implementer's name ("ARM", "Apple", "Qualcomm", ...); null for a code
// the table does not know.
const char* ImplementerName(std::uint32_t implementer);

// A core design: its name ("Cortex-A76", "Neoverse N1", "Firestorm", ...)
// and whether its vendor made it as the efficiency core of heterogeneous
// systems (Cortex-A53, Cortex-A55, Icestorm, ...).
struct CoreDesign {
    const char* name;
    bool efficiency;
};

// The design of an implementer's part number; null when the table does not
// know it.
const CoreDesign* FindCoreDesign(std::uint32_t implementer, std::uint32_t part);

}  // namespace hostcaps::cpu::arm64
