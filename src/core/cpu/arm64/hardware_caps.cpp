/*
 * Turns the two capability words into one sorted list of names. Each word has a table in which a
 * name's position is its bit number; the set bits are looked up there and gathered before sorting.
 */
#include "core/cpu/arm64/hardware_caps.h"

#include <algorithm>

namespace hostcaps::cpu::arm64 {

namespace {

// By bit number, from the kernel's documentation of the ARM64 ELF hwcaps
// (Documentation/arch/arm64/elf_hwcaps.rst) and its uapi asm/hwcap.h; the
// names are those of /proc/cpuinfo.
constexpr const char* kHwcap[] = {
    "fp",      "asimd", "evtstrm", "aes",   "pmull",    "sha1",   "sha2", "crc32",     // 0..7
    "atomics", "fphp",  "asimdhp", "cpuid", "asimdrdm", "jscvt",  "fcma", "lrcpc",     // 8..15
    "dcpop",   "sha3",  "sm3",     "sm4",   "asimddp",  "sha512", "sve",  "asimdfhm",  // 16..23
    "dit",     "uscat", "ilrcpc",  "flagm", "ssbs",     "sb",     "paca", "pacg",      // 24..31
    "gcs",                                                                             // 32
};

// Position is meaning here too: a name inserted or removed in the middle shifts all later ones to
// wrong bits, so new names go at the end.
constexpr const char* kHwcap2[] = {
    "dcpodp",     "sve2",      "sveaes",    "svepmull",  "svebitperm", "svesha3",   "svesm4",  "flagm2",     // 0..7
    "frint",      "svei8mm",   "svef32mm",  "svef64mm",  "svebf16",    "i8mm",      "bf16",    "dgh",        // 8..15
    "rng",        "bti",       "mte",       "ecv",       "afp",        "rpres",     "mte3",    "sme",        // 16..23
    "smei16i64",  "smef64f64", "smei8i32",  "smef16f32", "smeb16f32",  "smef32f32", "smefa64", "wfxt",       // 24..31
    "ebf16",      "sveebf16",  "cssc",      "rprfm",     "sve2p1",     "sme2",      "sme2p1",  "smei16i32",  // 32..39
    "smebi32i32", "smeb16b16", "smef16f16", "mops",      "hbc",        "sveb16b16", "lrcpc3",  "lse128",     // 40..47
};

// N is deduced from the table, so a longer table needs no other change. The limit of 64 keeps the
// shift within the word's width, beyond which it is undefined.
template <std::size_t N>
void AddNames(std::uint64_t word, const char* const (&names)[N], std::vector<std::string>* out) {
    for (std::size_t bit = 0; bit < N && bit < 64; ++bit)
        if ((word >> bit) & 1u) out->emplace_back(names[bit]);
}

}  // namespace

std::vector<std::string> HardwareCapNames(std::uint64_t hwcap, std::uint64_t hwcap2) {
    std::vector<std::string> names;
    AddNames(hwcap, kHwcap, &names);
    AddNames(hwcap2, kHwcap2, &names);
    // Sorted across both words, so bit order is lost: a first word of 3 yields "fp", "asimd" and
    // comes out as "asimd", "fp".
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace hostcaps::cpu::arm64
