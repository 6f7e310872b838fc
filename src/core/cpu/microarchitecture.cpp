/*
 * Turns a vendor string, family, model and stepping into the name of a core design, plus a second
 * name for processors that mix two kinds of core. Microarchitecture maps the string to a Vendor,
 * walks kDesigns from the top and returns the names of the first row that fits. The table is
 * constant and nothing is cached, so the answer depends on the arguments alone. A processor
 * without a row gets a default CoreDesigns, not the name of its nearest neighbour.
 */
#include "core/cpu/microarchitecture.h"

namespace hostcaps::cpu {

namespace {

// Family and model numbers mean nothing without the vendor: family 6, model 7 is P6 for Intel, K7
// for Amd, and Samuel 2 or Ezra for Centaur. Hygon is kept apart from Amd, so a row of one never
// answers for the other.
enum class Vendor { Intel, Amd, Hygon, Centaur };

// One row of kDesigns: vendor and family must be equal, while model and stepping must lie in
// ranges that include both ends. The rows fill the fields by position, so the order of the fields
// is part of the table's format. Swapping two of the integer fields would still compile, but would
// change what every row matches.
struct Design {
    Vendor vendor;
    std::int32_t family;
    // The full model number, not the four-bit base field. Signature 0x000906E9 has extended model
    // 9 and base model 0xE, which makes 0x9E, a Skylake row; the base field alone would be 0xE and
    // find Yonah.
    std::int32_t firstModel;
    std::int32_t lastModel;
    std::int32_t firstStepping;  // 0..15 covers every stepping
    std::int32_t lastStepping;
    // Set in every row. Where a design has one kind of core, this is its name even if that is a
    // small core, as in the Gracemont row for model 0xBE, so a name here does not prove a
    // performance core.
    const char* performance;
    const char* efficiency;  // hybrid designs only
};

// The stepping is a four-bit field in the CPUID signature, so 15 is its highest value. As a last
// stepping after a first of 0 it lets every real stepping through, but it is an ordinary bound and
// no wildcard: a stepping of -1 or 16 fits no row.
constexpr std::int32_t kAny = 15;

// Display family and model as the vendors define them (extended fields
// folded in). One line a design; ranges only where the vendor documents a
// whole range for one design.
// clang-format off
constexpr Design kDesigns[] = {
    // Intel
    {Vendor::Intel, 4, 0x0, 0xF, 0, kAny, "i486", nullptr},
    {Vendor::Intel, 5, 0x1, 0x2, 0, kAny, "P5", nullptr},
    {Vendor::Intel, 5, 0x4, 0x4, 0, kAny, "P5", nullptr},
    {Vendor::Intel, 5, 0x7, 0x8, 0, kAny, "P5", nullptr},
    {Vendor::Intel, 6, 0x01, 0x01, 0, kAny, "P6", nullptr},
    {Vendor::Intel, 6, 0x03, 0x08, 0, kAny, "P6", nullptr},
    {Vendor::Intel, 6, 0x0A, 0x0B, 0, kAny, "P6", nullptr},
    {Vendor::Intel, 6, 0x09, 0x09, 0, kAny, "Banias", nullptr},
    {Vendor::Intel, 6, 0x0D, 0x0D, 0, kAny, "Dothan", nullptr},
    {Vendor::Intel, 6, 0x0E, 0x0E, 0, kAny, "Yonah", nullptr},
    {Vendor::Intel, 6, 0x0F, 0x0F, 0, kAny, "Merom", nullptr},
    {Vendor::Intel, 6, 0x16, 0x16, 0, kAny, "Merom", nullptr},
    {Vendor::Intel, 6, 0x17, 0x17, 0, kAny, "Penryn", nullptr},
    {Vendor::Intel, 6, 0x1D, 0x1D, 0, kAny, "Penryn", nullptr},
    {Vendor::Intel, 6, 0x1A, 0x1A, 0, kAny, "Nehalem", nullptr},
    {Vendor::Intel, 6, 0x1E, 0x1F, 0, kAny, "Nehalem", nullptr},
    {Vendor::Intel, 6, 0x2E, 0x2E, 0, kAny, "Nehalem", nullptr},
    {Vendor::Intel, 6, 0x25, 0x25, 0, kAny, "Westmere", nullptr},
    {Vendor::Intel, 6, 0x2C, 0x2C, 0, kAny, "Westmere", nullptr},
    {Vendor::Intel, 6, 0x2F, 0x2F, 0, kAny, "Westmere", nullptr},
    {Vendor::Intel, 6, 0x2A, 0x2A, 0, kAny, "Sandy Bridge", nullptr},
    {Vendor::Intel, 6, 0x2D, 0x2D, 0, kAny, "Sandy Bridge", nullptr},
    {Vendor::Intel, 6, 0x3A, 0x3A, 0, kAny, "Ivy Bridge", nullptr},
    {Vendor::Intel, 6, 0x3E, 0x3E, 0, kAny, "Ivy Bridge", nullptr},
    {Vendor::Intel, 6, 0x3C, 0x3C, 0, kAny, "Haswell", nullptr},
    {Vendor::Intel, 6, 0x3F, 0x3F, 0, kAny, "Haswell", nullptr},
    {Vendor::Intel, 6, 0x45, 0x46, 0, kAny, "Haswell", nullptr},
    {Vendor::Intel, 6, 0x3D, 0x3D, 0, kAny, "Broadwell", nullptr},
    {Vendor::Intel, 6, 0x47, 0x47, 0, kAny, "Broadwell", nullptr},
    {Vendor::Intel, 6, 0x4F, 0x4F, 0, kAny, "Broadwell", nullptr},
    {Vendor::Intel, 6, 0x56, 0x56, 0, kAny, "Broadwell", nullptr},
    // Skylake, and the Kaby Lake, Coffee Lake, Whiskey Lake, Comet Lake and
    // Cascade/Cooper Lake processors built of the same core.
    {Vendor::Intel, 6, 0x4E, 0x4E, 0, kAny, "Skylake", nullptr},
    {Vendor::Intel, 6, 0x5E, 0x5E, 0, kAny, "Skylake", nullptr},
    {Vendor::Intel, 6, 0x55, 0x55, 0, kAny, "Skylake", nullptr},
    {Vendor::Intel, 6, 0x8E, 0x8E, 0, kAny, "Skylake", nullptr},
    {Vendor::Intel, 6, 0x9E, 0x9E, 0, kAny, "Skylake", nullptr},
    {Vendor::Intel, 6, 0xA5, 0xA6, 0, kAny, "Skylake", nullptr},
    {Vendor::Intel, 6, 0x66, 0x66, 0, kAny, "Palm Cove", nullptr},
    {Vendor::Intel, 6, 0x6A, 0x6A, 0, kAny, "Sunny Cove", nullptr},
    {Vendor::Intel, 6, 0x6C, 0x6C, 0, kAny, "Sunny Cove", nullptr},
    {Vendor::Intel, 6, 0x7D, 0x7E, 0, kAny, "Sunny Cove", nullptr},
    {Vendor::Intel, 6, 0x9D, 0x9D, 0, kAny, "Sunny Cove", nullptr},  // Spring Hill
    {Vendor::Intel, 6, 0x8A, 0x8A, 0, kAny, "Sunny Cove", "Tremont"},  // Lakefield
    {Vendor::Intel, 6, 0x8C, 0x8D, 0, kAny, "Willow Cove", nullptr},
    {Vendor::Intel, 6, 0xA7, 0xA7, 0, kAny, "Cypress Cove", nullptr},
    {Vendor::Intel, 6, 0x97, 0x97, 0, kAny, "Golden Cove", "Gracemont"},
    {Vendor::Intel, 6, 0x9A, 0x9A, 0, kAny, "Golden Cove", "Gracemont"},
    {Vendor::Intel, 6, 0x8F, 0x8F, 0, kAny, "Golden Cove", nullptr},
    {Vendor::Intel, 6, 0xB7, 0xB7, 0, kAny, "Raptor Cove", "Gracemont"},
    {Vendor::Intel, 6, 0xBA, 0xBA, 0, kAny, "Raptor Cove", "Gracemont"},
    {Vendor::Intel, 6, 0xBF, 0xBF, 0, kAny, "Raptor Cove", "Gracemont"},
    {Vendor::Intel, 6, 0xCF, 0xCF, 0, kAny, "Raptor Cove", nullptr},
    {Vendor::Intel, 6, 0xAA, 0xAA, 0, kAny, "Redwood Cove", "Crestmont"},
    {Vendor::Intel, 6, 0xAC, 0xAC, 0, kAny, "Redwood Cove", "Crestmont"},
    {Vendor::Intel, 6, 0xB5, 0xB5, 0, kAny, "Redwood Cove", "Crestmont"},  // Arrow Lake-U
    {Vendor::Intel, 6, 0xAD, 0xAE, 0, kAny, "Redwood Cove", nullptr},
    {Vendor::Intel, 6, 0xBD, 0xBD, 0, kAny, "Lion Cove", "Skymont"},
    {Vendor::Intel, 6, 0xC5, 0xC6, 0, kAny, "Lion Cove", "Skymont"},
    {Vendor::Intel, 6, 0xCC, 0xCC, 0, kAny, "Cougar Cove", "Darkmont"},  // Panther Lake
    // Atom cores alone
    {Vendor::Intel, 6, 0x1C, 0x1C, 0, kAny, "Bonnell", nullptr},
    {Vendor::Intel, 6, 0x26, 0x26, 0, kAny, "Bonnell", nullptr},
    {Vendor::Intel, 6, 0x27, 0x27, 0, kAny, "Saltwell", nullptr},
    {Vendor::Intel, 6, 0x35, 0x36, 0, kAny, "Saltwell", nullptr},
    {Vendor::Intel, 6, 0x37, 0x37, 0, kAny, "Silvermont", nullptr},
    {Vendor::Intel, 6, 0x4A, 0x4A, 0, kAny, "Silvermont", nullptr},
    {Vendor::Intel, 6, 0x4D, 0x4D, 0, kAny, "Silvermont", nullptr},
    {Vendor::Intel, 6, 0x5A, 0x5A, 0, kAny, "Silvermont", nullptr},
    {Vendor::Intel, 6, 0x5D, 0x5D, 0, kAny, "Silvermont", nullptr},
    {Vendor::Intel, 6, 0x4C, 0x4C, 0, kAny, "Airmont", nullptr},
    {Vendor::Intel, 6, 0x5C, 0x5C, 0, kAny, "Goldmont", nullptr},
    {Vendor::Intel, 6, 0x5F, 0x5F, 0, kAny, "Goldmont", nullptr},
    {Vendor::Intel, 6, 0x7A, 0x7A, 0, kAny, "Goldmont Plus", nullptr},
    {Vendor::Intel, 6, 0x86, 0x86, 0, kAny, "Tremont", nullptr},
    {Vendor::Intel, 6, 0x96, 0x96, 0, kAny, "Tremont", nullptr},
    {Vendor::Intel, 6, 0x9C, 0x9C, 0, kAny, "Tremont", nullptr},
    {Vendor::Intel, 6, 0xBE, 0xBE, 0, kAny, "Gracemont", nullptr},
    {Vendor::Intel, 6, 0xAF, 0xAF, 0, kAny, "Crestmont", nullptr},
    {Vendor::Intel, 6, 0xB6, 0xB6, 0, kAny, "Crestmont", nullptr},  // Grand Ridge
    {Vendor::Intel, 6, 0xDD, 0xDD, 0, kAny, "Darkmont", nullptr},   // Clearwater Forest
    {Vendor::Intel, 6, 0x57, 0x57, 0, kAny, "Knights Landing", nullptr},
    {Vendor::Intel, 6, 0x85, 0x85, 0, kAny, "Knights Mill", nullptr},
    {Vendor::Intel, 15, 0x0, 0x6, 0, kAny, "NetBurst", nullptr},
    // AMD
    {Vendor::Amd, 4, 0x0, 0xF, 0, kAny, "Am486", nullptr},
    {Vendor::Amd, 5, 0x0, 0x3, 0, kAny, "K5", nullptr},
    {Vendor::Amd, 5, 0x6, 0x9, 0, kAny, "K6", nullptr},
    {Vendor::Amd, 5, 0xD, 0xD, 0, kAny, "K6", nullptr},
    {Vendor::Amd, 6, 0x0, 0xF, 0, kAny, "K7", nullptr},
    {Vendor::Amd, 0x0F, 0x00, 0xFF, 0, kAny, "K8", nullptr},
    {Vendor::Amd, 0x10, 0x00, 0xFF, 0, kAny, "K10", nullptr},
    {Vendor::Amd, 0x12, 0x00, 0xFF, 0, kAny, "K10", nullptr},
    {Vendor::Amd, 0x14, 0x00, 0xFF, 0, kAny, "Bobcat", nullptr},
    {Vendor::Amd, 0x15, 0x00, 0x01, 0, kAny, "Bulldozer", nullptr},
    {Vendor::Amd, 0x15, 0x02, 0x02, 0, kAny, "Piledriver", nullptr},
    {Vendor::Amd, 0x15, 0x10, 0x1F, 0, kAny, "Piledriver", nullptr},
    {Vendor::Amd, 0x15, 0x30, 0x3F, 0, kAny, "Steamroller", nullptr},
    {Vendor::Amd, 0x15, 0x60, 0x7F, 0, kAny, "Excavator", nullptr},
    {Vendor::Amd, 0x16, 0x00, 0x0F, 0, kAny, "Jaguar", nullptr},
    {Vendor::Amd, 0x16, 0x30, 0x3F, 0, kAny, "Puma", nullptr},
    {Vendor::Amd, 0x17, 0x00, 0x01, 0, kAny, "Zen", nullptr},  // model 0: early samples
    {Vendor::Amd, 0x17, 0x08, 0x08, 0, kAny, "Zen+", nullptr},
    {Vendor::Amd, 0x17, 0x11, 0x11, 0, kAny, "Zen", nullptr},
    {Vendor::Amd, 0x17, 0x18, 0x18, 0, kAny, "Zen+", nullptr},
    {Vendor::Amd, 0x17, 0x20, 0x20, 0, kAny, "Zen", nullptr},
    {Vendor::Amd, 0x17, 0x31, 0x31, 0, kAny, "Zen 2", nullptr},
    {Vendor::Amd, 0x17, 0x47, 0x47, 0, kAny, "Zen 2", nullptr},
    {Vendor::Amd, 0x17, 0x60, 0x60, 0, kAny, "Zen 2", nullptr},
    {Vendor::Amd, 0x17, 0x68, 0x68, 0, kAny, "Zen 2", nullptr},
    {Vendor::Amd, 0x17, 0x71, 0x71, 0, kAny, "Zen 2", nullptr},
    {Vendor::Amd, 0x17, 0x84, 0x84, 0, kAny, "Zen 2", nullptr},
    {Vendor::Amd, 0x17, 0x90, 0x91, 0, kAny, "Zen 2", nullptr},  // Van Gogh (the Steam Deck's, both)
    {Vendor::Amd, 0x17, 0x98, 0x98, 0, kAny, "Zen 2", nullptr},
    {Vendor::Amd, 0x17, 0xA0, 0xA0, 0, kAny, "Zen 2", nullptr},
    {Vendor::Amd, 0x19, 0x00, 0x0F, 0, kAny, "Zen 3", nullptr},
    {Vendor::Amd, 0x19, 0x10, 0x1F, 0, kAny, "Zen 4", nullptr},
    {Vendor::Amd, 0x19, 0x20, 0x2F, 0, kAny, "Zen 3", nullptr},
    {Vendor::Amd, 0x19, 0x40, 0x4F, 0, kAny, "Zen 3+", nullptr},
    {Vendor::Amd, 0x19, 0x50, 0x5F, 0, kAny, "Zen 3", nullptr},
    {Vendor::Amd, 0x19, 0x78, 0x78, 0, kAny, "Zen 4", "Zen 4c"},  // Phoenix 2: Zen 4 and Zen 4c cores
    {Vendor::Amd, 0x19, 0x60, 0x7F, 0, kAny, "Zen 4", nullptr},
    {Vendor::Amd, 0x19, 0xA0, 0xAF, 0, kAny, "Zen 4", nullptr},
    {Vendor::Amd, 0x1A, 0x00, 0x1F, 0, kAny, "Zen 5", nullptr},
    {Vendor::Amd, 0x1A, 0x20, 0x2F, 0, kAny, "Zen 5", "Zen 5c"},  // Strix Point: Zen 5 and Zen 5c cores
    {Vendor::Amd, 0x1A, 0x40, 0x4F, 0, kAny, "Zen 5", nullptr},
    {Vendor::Amd, 0x1A, 0x60, 0x6F, 0, kAny, "Zen 5", "Zen 5c"},  // Krackan Point
    {Vendor::Amd, 0x1A, 0x70, 0x7F, 0, kAny, "Zen 5", nullptr},
    {Vendor::Hygon, 0x18, 0x00, 0x0F, 0, kAny, "Zen", nullptr},
    // VIA (Centaur); model 7 holds two designs, told apart by the stepping.
    {Vendor::Centaur, 5, 0x4, 0x4, 0, kAny, "WinChip C6", nullptr},
    {Vendor::Centaur, 5, 0x8, 0x8, 0, kAny, "WinChip 2", nullptr},
    {Vendor::Centaur, 6, 0x6, 0x6, 0, kAny, "Samuel", nullptr},
    {Vendor::Centaur, 6, 0x7, 0x7, 0, 7, "Samuel 2", nullptr},
    {Vendor::Centaur, 6, 0x7, 0x7, 8, kAny, "Ezra", nullptr},
    {Vendor::Centaur, 6, 0x8, 0x8, 0, kAny, "Ezra-T", nullptr},
    {Vendor::Centaur, 6, 0x9, 0x9, 0, kAny, "Nehemiah", nullptr},
    {Vendor::Centaur, 6, 0xA, 0xA, 0, kAny, "Esther", nullptr},
    {Vendor::Centaur, 6, 0xD, 0xD, 0, kAny, "Esther", nullptr},
    {Vendor::Centaur, 6, 0xF, 0xF, 0, kAny, "Isaiah", nullptr},
};
// clang-format on

std::optional<Vendor> VendorOf(std::string_view text) {
    // The comparison is exact, in case and in length. The caller must pass the twelve characters
    // in the order EBX, EDX, ECX, without padding; a view that also takes in a terminating zero
    // byte compares unequal and the vendor counts as unknown.
    if (text == "GenuineIntel") return Vendor::Intel;
    if (text == "AuthenticAMD") return Vendor::Amd;
    if (text == "HygonGenuine") return Vendor::Hygon;
    if (text == "CentaurHauls") return Vendor::Centaur;
    // A new vendor needs a line above as well as rows in the table, because the scan never starts
    // for a string that ends up here.
    return std::nullopt;
}

// Keeps a missing name apart from an empty one. The null test has to come first, since building a
// string_view from a null pointer is undefined. The view copies nothing; it points at a string
// literal of the table, which lives as long as the program.
std::optional<std::string_view> Text(const char* name) {
    if (!name) return std::nullopt;
    return std::string_view(name);
}

}  // namespace

// Expects display values, with the extended fields already folded in. Signature 0x00A20F10 has
// base family 0xF plus extended family 0xA, which is 0x19, and model 0x21, so an AMD processor
// gets Zen 3; passing the raw family 0xF would give K8. The function is not told which core it is
// asked about: for Intel family 6, model 0x97 it returns both Golden Cove and Gracemont, and
// choosing between them by core type is left to the caller.
CoreDesigns Microarchitecture(std::string_view vendorText, std::int32_t family, std::int32_t model,
                              std::int32_t stepping) {
    const std::optional<Vendor> vendor = VendorOf(vendorText);
    // Must precede the loop, which dereferences vendor for each row.
    if (!vendor) return {};
    // The first fitting row wins, so a narrow row must stand above a wider one that overlaps it.
    // Family 0x19, model 0x78 fits both its own row and the range 0x60 to 0x7F below it; with the
    // two exchanged, the Zen 4c name would be lost.
    for (const Design& d : kDesigns) {
        // For Centaur family 6, model 7, stepping 8 the Samuel 2 row fails only on its last
        // stepping of 7, and the next row, 8 to 15, gives Ezra.
        if (d.vendor == *vendor && d.family == family && model >= d.firstModel && model <= d.lastModel &&
            stepping >= d.firstStepping && stepping <= d.lastStepping)
            return CoreDesigns{Text(d.performance), Text(d.efficiency)};
    }
    // Also reached for a known vendor whose model falls in a gap between rows: AMD family 0x17,
    // model 0x50 lies between the rows for 0x47 and 0x60 and gets no name.
    return {};
}

}  // namespace hostcaps::cpu
