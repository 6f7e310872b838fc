/*
 * Turns the text of an identification register into its number, splits that number into fields,
 * and names the implementer and core design those fields stand for. A caller parses first, passes
 * the value to DecodeMainId, then hands the implementer and part fields to the two lookups. The
 * lookups scan constant tables from the top and answer null for an unlisted code. Nothing here
 * keeps state, so the functions can be called in any order and from several threads at once.
 */
#include "core/cpu/arm64/main_id.h"

namespace hostcaps::cpu::arm64 {

namespace {

// One row of the name table. The name points to a string literal, so the pointer ImplementerName
// returns stays valid for the whole run.
struct Implementer {
    std::uint32_t code;
    const char* name;
};

// The implementer codes of the Arm Architecture Reference Manual (MIDR_EL1)
// and of the implementers' own manuals.
constexpr Implementer kImplementers[] = {
    {0x41, "ARM"},       {0x42, "Broadcom"},  {0x43, "Cavium"},   {0x44, "DEC"},    {0x46, "Fujitsu"},
    {0x48, "HiSilicon"}, {0x49, "Infineon"},  {0x4D, "Motorola"}, {0x4E, "NVIDIA"}, {0x50, "Applied Micro"},
    {0x51, "Qualcomm"},  {0x53, "Samsung"},   {0x56, "Marvell"},  {0x61, "Apple"},  {0x66, "Faraday"},
    {0x69, "Intel"},     {0x6D, "Microsoft"}, {0x70, "Phytium"},  {0xC0, "Ampere"},
};

// One row of the design table. Its key is implementer and part together, because implementers
// number their parts independently: 0x001 appears under 0x46, 0x51 and 0x53 with a different
// design each time.
struct Part {
    std::uint32_t implementer;
    std::uint32_t part;
    CoreDesign design;
};

// Names for CoreDesign's efficiency flag, so that a row does not end in a bare true or false.
// kOther means only "not an efficiency design"; it covers server and mid-range cores as well as
// the fastest ones.
constexpr bool kEfficiency = true;
constexpr bool kOther = false;

// Part numbers of 64-bit cores from the vendors' technical reference
// manuals (the MIDR_EL1 reset value of each) and, for Apple's cores, the
// values their systems report to Linux.
constexpr Part kParts[] = {
    // Arm: Cortex-A, Cortex-X and Neoverse.
    {0x41, 0xD02, {"Cortex-A34", kEfficiency}},
    {0x41, 0xD03, {"Cortex-A53", kEfficiency}},
    {0x41, 0xD04, {"Cortex-A35", kEfficiency}},
    {0x41, 0xD05, {"Cortex-A55", kEfficiency}},
    {0x41, 0xD06, {"Cortex-A65", kOther}},
    {0x41, 0xD07, {"Cortex-A57", kOther}},
    {0x41, 0xD08, {"Cortex-A72", kOther}},
    {0x41, 0xD09, {"Cortex-A73", kOther}},
    {0x41, 0xD0A, {"Cortex-A75", kOther}},
    {0x41, 0xD0B, {"Cortex-A76", kOther}},
    {0x41, 0xD0C, {"Neoverse N1", kOther}},
    {0x41, 0xD0D, {"Cortex-A77", kOther}},
    {0x41, 0xD0E, {"Cortex-A76AE", kOther}},
    {0x41, 0xD40, {"Neoverse V1", kOther}},
    {0x41, 0xD41, {"Cortex-A78", kOther}},
    {0x41, 0xD42, {"Cortex-A78AE", kOther}},
    {0x41, 0xD43, {"Cortex-A65AE", kOther}},
    {0x41, 0xD44, {"Cortex-X1", kOther}},
    {0x41, 0xD46, {"Cortex-A510", kEfficiency}},
    {0x41, 0xD47, {"Cortex-A710", kOther}},
    {0x41, 0xD48, {"Cortex-X2", kOther}},
    {0x41, 0xD49, {"Neoverse N2", kOther}},
    {0x41, 0xD4A, {"Neoverse E1", kOther}},
    {0x41, 0xD4B, {"Cortex-A78C", kOther}},
    {0x41, 0xD4C, {"Cortex-X1C", kOther}},
    {0x41, 0xD4D, {"Cortex-A715", kOther}},
    {0x41, 0xD4E, {"Cortex-X3", kOther}},
    {0x41, 0xD4F, {"Neoverse V2", kOther}},
    {0x41, 0xD80, {"Cortex-A520", kEfficiency}},
    {0x41, 0xD81, {"Cortex-A720", kOther}},
    {0x41, 0xD82, {"Cortex-X4", kOther}},
    {0x41, 0xD84, {"Neoverse V3", kOther}},
    {0x41, 0xD85, {"Cortex-X925", kOther}},
    {0x41, 0xD87, {"Cortex-A725", kOther}},
    {0x41, 0xD8E, {"Neoverse N3", kOther}},
    // Broadcom.
    {0x42, 0x100, {"Brahma-B53", kEfficiency}},
    {0x42, 0x516, {"Vulcan", kOther}},
    // Cavium, now Marvell.
    {0x43, 0x0A1, {"ThunderX", kOther}},
    {0x43, 0x0A2, {"ThunderX 81xx", kOther}},
    {0x43, 0x0A3, {"ThunderX 83xx", kOther}},
    {0x43, 0x0AF, {"ThunderX2", kOther}},
    {0x43, 0x0B8, {"ThunderX3", kOther}},
    // Fujitsu.
    {0x46, 0x001, {"A64FX", kOther}},
    // HiSilicon.
    {0x48, 0xD01, {"TaiShan v110", kOther}},
    // NVIDIA.
    {0x4E, 0x000, {"Denver", kOther}},
    {0x4E, 0x003, {"Denver 2", kOther}},
    {0x4E, 0x004, {"Carmel", kOther}},
    // Applied Micro.
    {0x50, 0x000, {"X-Gene", kOther}},
    // Qualcomm.
    {0x51, 0x001, {"Oryon", kOther}},
    {0x51, 0x200, {"Kryo", kOther}},
    {0x51, 0x201, {"Kryo", kOther}},
    {0x51, 0x205, {"Kryo", kOther}},
    {0x51, 0x211, {"Kryo", kOther}},
    {0x51, 0x800, {"Kryo 2xx Gold", kOther}},
    {0x51, 0x801, {"Kryo 2xx Silver", kEfficiency}},
    {0x51, 0x802, {"Kryo 3xx Gold", kOther}},
    {0x51, 0x803, {"Kryo 3xx Silver", kEfficiency}},
    {0x51, 0x804, {"Kryo 4xx Gold", kOther}},
    {0x51, 0x805, {"Kryo 4xx Silver", kEfficiency}},
    {0x51, 0xC00, {"Falkor", kOther}},
    {0x51, 0xC01, {"Saphira", kOther}},
    // Samsung.
    {0x53, 0x001, {"Exynos M1", kOther}},
    {0x53, 0x002, {"Exynos M3", kOther}},
    {0x53, 0x003, {"Exynos M4", kOther}},
    {0x53, 0x004, {"Exynos M5", kOther}},
    // Apple: M1 and M2, each with its Pro and Max parts.
    {0x61, 0x022, {"Icestorm", kEfficiency}},
    {0x61, 0x023, {"Firestorm", kOther}},
    {0x61, 0x024, {"Icestorm", kEfficiency}},
    {0x61, 0x025, {"Firestorm", kOther}},
    {0x61, 0x028, {"Icestorm", kEfficiency}},
    {0x61, 0x029, {"Firestorm", kOther}},
    {0x61, 0x032, {"Blizzard", kEfficiency}},
    {0x61, 0x033, {"Avalanche", kOther}},
    {0x61, 0x034, {"Blizzard", kEfficiency}},
    {0x61, 0x035, {"Avalanche", kOther}},
    {0x61, 0x038, {"Blizzard", kEfficiency}},
    {0x61, 0x039, {"Avalanche", kOther}},
    // Microsoft.
    {0x6D, 0xD49, {"Neoverse N2", kOther}},
    // Phytium.
    {0x70, 0x660, {"FTC660", kOther}},
    {0x70, 0x661, {"FTC661", kOther}},
    {0x70, 0x662, {"FTC662", kOther}},
    {0x70, 0x663, {"FTC663", kOther}},
    // Ampere's own cores (Altra's are Arm's Neoverse N1).
    {0xC0, 0xAC3, {"AmpereOne", kOther}},
    {0xC0, 0xAC4, {"AmpereOne A", kOther}},
};

// The value of one hexadecimal digit in either case, or -1 for any other character, which
// ParseMainIdText takes as the sign to give up.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Each field is shifted down to bit 0 and masked to its width, so bits above 31 have no effect.
// For example 0x410FD034 gives implementer 0x41, variant 0, architecture 0xF, part 0xD03 and
// revision 4, which FindCoreDesign names Cortex-A53.
MainId DecodeMainId(std::uint64_t midr) {
    MainId id;
    id.implementer = static_cast<std::uint32_t>((midr >> 24) & 0xFF);
    id.variant = static_cast<std::uint32_t>((midr >> 20) & 0xF);
    id.architecture = static_cast<std::uint32_t>((midr >> 16) & 0xF);
    id.part = static_cast<std::uint32_t>((midr >> 4) & 0xFFF);
    id.revision = static_cast<std::uint32_t>(midr & 0xF);
    return id;
}

std::optional<std::uint64_t> ParseMainIdText(std::string_view text) {
    // Only one line end is dropped. A second one, or a carriage return before it, stays in the
    // text and fails as a non-digit below.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    // The length is tested first, so text[0] and text[1] exist when they are read. Three
    // characters are the prefix and one digit; eighteen are the prefix and sixteen digits, which
    // fill 64 bits exactly, so the shifts below cannot push a digit out of value.
    if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0) return std::nullopt;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    // Leading zeros are accepted but a set upper bit is not: 0x00000000410fd034 passes,
    // 0x1410fd034 gives none.
    if (value > 0xFFFFFFFFu) return std::nullopt;  // the upper half is RES0
    return value;
}

const char* ImplementerName(std::uint32_t implementer) {
    for (const Implementer& i : kImplementers)
        if (i.code == implementer) return i.name;
    return nullptr;
}

// Both numbers must match: part 0xD49 is listed under 0x41 and under 0x6D, and a search by part
// alone would always stop at the first. The result points into the constant table, so the caller
// must not free it and may keep it.
const CoreDesign* FindCoreDesign(std::uint32_t implementer, std::uint32_t part) {
    for (const Part& p : kParts)
        if (p.implementer == implementer && p.part == part) return &p.design;
    return nullptr;
}

}  // namespace hostcaps::cpu::arm64
