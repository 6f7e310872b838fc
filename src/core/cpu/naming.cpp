/*
 * Chooses the display name of an x86 processor and stores its family, model, stepping and some
 * feature flags on the way. ChooseProcessorName compares the vendor text, so ReadVendor must have
 * filled it in the same ProcessorInfo before. One vendor rule then decodes the signature and ends
 * in a fixed name, a formatted one or the brand string read from the processor. CleanProcessorName
 * works on that finished text and so belongs after the choice.
 */
#include "core/cpu/naming.h"

#include <cstdio>
#include <cstring>

#include "core/cpu/processor_info.h"

namespace hostcaps::cpu {

namespace {

// The fixed names; each is copied with its zero into the name buffer.
constexpr const char* ProcessorNameTable[] = {
    "Intel Processor",
    "Intel Pentium",
    "Intel Pentium II",
    "Intel Pentium II Xeon",
    "Intel Celeron",
    "Intel Pentium III",
    "Intel Pentium III Xeon",
    "Intel Pentium 4",
    "AMD Processor",
    "AMD K5",
    "AMD K6",
    "AMD K6-2",
    "AMD K6-III",
    "IDT WinChip Processor",
    "Cyrix MI",
    "Cyrix MII",
    "VIA C3 Samuel",
    "VIA C3 Samuel 2",
    "VIA C3 Ezra",
    "Transmeta Crusoe",
};
// The values index ProcessorNameTable, so a name is added or moved at the same place in both
// lists. The assertion below checks the table's length, not its order.
enum NameIndex {
    kIntelProcessor,
    kIntelPentium,
    kIntelPentiumII,
    kIntelPentiumIIXeon,
    kIntelCeleron,
    kIntelPentiumIII,
    kIntelPentiumIIIXeon,
    kIntelPentium4,
    kAmdProcessor,
    kAmdK5,
    kAmdK6,
    kAmdK6_2,
    kAmdK6_III,
    kIdtWinChip,
    kCyrixMI,
    kCyrixMII,
    kViaC3Samuel,
    kViaC3Samuel2,
    kViaC3Ezra,
    kTransmetaCrusoe,
};
static_assert(sizeof ProcessorNameTable / sizeof ProcessorNameTable[0] == 20, "twenty names");

struct L2Descriptor {
    std::uint8_t byte;
    std::int32_t kilobytes;
};
// Sizes count 1000 to the megabyte, which is why the Intel rules compare with 1000 and not 1024.
// 0x40 reports that there is no second-level cache and gives 0, distinct from the 1 that
// L2SizeFromDescriptors returns when no byte matches.
constexpr L2Descriptor kL2Descriptors[] = {
    {0x40, 0},    {0x79, 128},  {0x7A, 256},  {0x82, 256},  {0x7B, 512},
    {0x44, 1000}, {0x7C, 1000}, {0x84, 1000}, {0x45, 2000}, {0x85, 2000},
};

void SetName(ProcessorInfo& p, NameIndex index) {
    // Clears all 48 bytes first, so nothing of a longer text or of a brand string read before
    // stays behind the new name's zero.
    std::memset(p.name, 0, 48);
    std::snprintf(p.name, 48, "%s", ProcessorNameTable[index]);
}

// "<prefix> 80%d86 Processor" and the like; always shorter than 48 bytes.
void FormatFamilyName(ProcessorInfo& p, const char* format, std::int32_t family) {
    std::snprintf(p.name, 48, format, static_cast<int>(family));
}

void ApplySignature(ProcessorInfo& p, const Signature& s, bool withType) {
    p.family = s.family;
    p.model = s.model;
    p.stepping = s.stepping;
    // Without withType the type keeps its earlier value, -1 in a record that comes from
    // ProcessorInfoAtLoad.
    if (withType) p.type = s.type;
}

void Read3DNowFlags(ProcessorInfo& p) {
    const std::uint32_t edx = ReadExtendedFeaturesEdx();
    p.has3DNow = (edx >> 31) & 1u;
    p.hasExt3DNow = (edx >> 30) & 1u;
}

void IntelRules(ProcessorInfo& p) {
    // A brand string from the processor wins over the fixed names. An empty one falls through to
    // the signature rules below, as does a processor without extended leaves.
    if (HasExtendedLeaves(ReadMaxExtendedLeaf())) {
        ReadBrandString(p);
        const std::uint32_t ecx = ReadFeaturesEcx();
        p.hasPNI = ecx & 1u;
        p.hasMONITOR = (ecx >> 3) & 1u;
        if (p.name[0] != 0) {
            ApplySignature(p, DecodeSignatureExtended(ReadSignature()), false);
            return;
        }
    }
    // The rules below test p.family and p.model, so the signature is stored first. For example
    // 0x6B1 gives stepping 1, model 11, family 6 and type 0, and ends in case 11.
    ApplySignature(p, DecodeSignatureExtended(ReadSignature()), true);
    const std::int32_t family = p.family;
    if (family <= 4) {
        FormatFamilyName(p, "Intel %d86 Processor", family);
    } else if (family == 5) {
        SetName(p, kIntelPentium);
    } else if (family == 6) {
        ReadCacheDescriptors(p);
        const std::int32_t l2 = L2SizeFromDescriptors(p);
        switch (p.model) {
            case 1:
                std::snprintf(p.name, 48, "%s", "Intel Pentium Pro");
                break;
            case 3:
                SetName(p, kIntelPentiumII);
                break;
            case 5:
                // Model 5 is told apart by its cache: 0 means Celeron, 1000 or 2000 means Xeon,
                // and the rest, such as 512 or the 1 for an unknown size, means plain Pentium II.
                SetName(p, l2 == 0 ? kIntelCeleron : l2 >= 1000 ? kIntelPentiumIIXeon : kIntelPentiumII);
                break;
            case 6:
                SetName(p, kIntelCeleron);
                break;
            case 7:
                SetName(p, l2 >= 1000 ? kIntelPentiumIIIXeon : kIntelPentiumIII);
                break;
            case 8:
                switch (ReadBrandIndex()) {
                    case 1:
                        SetName(p, kIntelCeleron);
                        break;
                    case 2:
                        SetName(p, kIntelPentiumIII);
                        break;
                    case 3:
                        SetName(p, kIntelPentiumIIIXeon);
                        break;
                    case 8:
                        SetName(p, kIntelPentium4);
                        break;
                    default:
                        SetName(p, kIntelProcessor);
                        break;
                }
                break;
            case 10:
                SetName(p, kIntelPentiumIIIXeon);
                break;
            case 11: {
                const std::uint32_t index = ReadBrandIndex();
                SetName(p, index == 3 || index == 7 ? kIntelCeleron : kIntelPentiumIII);
                break;
            }
            default:
                // Later family-6 processors all carry a brand string; one that
                // does not is still named.
                SetName(p, kIntelProcessor);
                break;
        }
    } else if (family == 15) {
        SetName(p, ReadBrandIndex() >= 8 ? kIntelPentium4 : kIntelProcessor);
    } else {
        SetName(p, kIntelProcessor);
    }
}

// The opening shared by the AMD, Centaur, Cyrix and Transmeta rules: the
// basic decoding; family 4 or less is named by the vendor's format and ends
// the rules (false); otherwise the 3DNow! flags are read where extended
// leaves are present (true).
bool BeginBasicVendorRules(ProcessorInfo& p, const char* smallFamilyFormat) {
    // The basic decoding leaves out the extended fields, so the family here is at most 15. A
    // signature of 0x800F11 gives family 15, model 1, and so passes the callers' family tests to
    // reach their brand string.
    ApplySignature(p, DecodeSignatureBasic(ReadSignature()), false);
    if (p.family <= 4) {
        FormatFamilyName(p, smallFamilyFormat, p.family);
        return false;
    }
    if (HasExtendedLeaves(ReadMaxExtendedLeaf())) Read3DNowFlags(p);
    return true;
}

void AmdRules(ProcessorInfo& p) {
    if (!BeginBasicVendorRules(p, "AMD 80%d86 Processor")) return;
    if (p.family == 5) {
        // Sixteen entries, one for each value of the four-bit model, so the masked index stays
        // inside the table. Model 8 gives K6-2, model 9 K6-III, and models 10 to 15 the general
        // name.
        static constexpr NameIndex byModel[16] = {
            kAmdK5,        kAmdK5,        kAmdK5,        kAmdK5,        kAmdProcessor, kAmdProcessor,
            kAmdK6,        kAmdK6,        kAmdK6_2,      kAmdK6_III,    kAmdProcessor, kAmdProcessor,
            kAmdProcessor, kAmdProcessor, kAmdProcessor, kAmdProcessor,
        };
        SetName(p, byModel[p.model & 0xF]);
        return;
    }
    ReadBrandString(p);
}

void CentaurRules(ProcessorInfo& p) {
    if (!BeginBasicVendorRules(p, "WinChip 80%d86 Processor")) return;
    if (p.family == 5) {
        SetName(p, kIdtWinChip);
    } else if (p.family == 6) {
        if (p.model <= 5)
            SetName(p, kIdtWinChip);
        else if (p.model == 6)
            SetName(p, kViaC3Samuel);
        else if (p.model == 7)
            SetName(p, p.stepping <= 7 ? kViaC3Samuel2 : kViaC3Ezra);
        else
            ReadBrandString(p);
    } else {
        ReadBrandString(p);
    }
}

void CyrixRules(ProcessorInfo& p) {
    if (!BeginBasicVendorRules(p, "Cyrix 80%d86 Processor")) return;
    if (p.family == 5)
        SetName(p, kCyrixMI);
    else if (p.family == 6)
        SetName(p, kCyrixMII);
    else
        ReadBrandString(p);
}

void TransmetaRules(ProcessorInfo& p) {
    if (!BeginBasicVendorRules(p, "Transmeta 80%d86 Processor")) return;
    if (p.family == 5)
        SetName(p, kTransmetaCrusoe);
    else
        ReadBrandString(p);
}

void GenericRule(ProcessorInfo& p) {
    ApplySignature(p, DecodeSignatureBasic(ReadSignature()), false);
    // 12 vendor bytes + " 80" + at most two digits + "86 Processor" + zero:
    // at most 30 bytes. A zero inside the vendor ends its text there.
    std::snprintf(p.name, 48, "%.12s 80%d86 Processor", p.vendor, static_cast<int>(p.family));
    if (p.family > 4 && HasExtendedLeaves(ReadMaxExtendedLeaf())) Read3DNowFlags(p);
}

// Thirteen characters take in the zero after the twelve of the vendor, so the whole text must
// match and not just its start.
bool VendorIs(const ProcessorInfo& p, const char* known) { return std::strncmp(p.vendor, known, 13) == 0; }

// First occurrence of unit in text[0..length), or -1.
long Find(const char* text, std::size_t length, const char* unit) {
    const std::size_t n = std::strlen(unit);
    if (length < n) return -1;
    for (std::size_t i = 0; i + n <= length; ++i)
        if (std::memcmp(text + i, unit, n) == 0) return static_cast<long>(i);
    return -1;
}

bool IsDigitOrPoint(char c) { return (c >= '0' && c <= '9') || c == '.'; }

}  // namespace

void ChooseProcessorName(ProcessorInfo& p) {
    if (VendorIs(p, "GenuineIntel"))
        IntelRules(p);
    else if (VendorIs(p, "AuthenticAMD"))
        AmdRules(p);
    else if (VendorIs(p, "CentaurHauls"))
        CentaurRules(p);
    else if (VendorIs(p, "CyrixInstead"))
        CyrixRules(p);
    else if (VendorIs(p, "GenuineTMx86"))
        TransmetaRules(p);
    else
        GenericRule(p);
}

std::int32_t L2SizeFromDescriptors(const ProcessorInfo& p) {
    std::int32_t size = 1;
    const std::uint8_t* bytes = p.cacheDescriptors;
    // Byte 0 is the low byte of EAX, which in leaf 2 holds a call count and no descriptor, so the
    // scan starts at 1. A later match replaces an earlier one: 0x7A followed by 0x7C ends as 1000.
    for (int i = 1; i < 16; ++i) {
        for (const L2Descriptor& d : kL2Descriptors)
            if (bytes[i] == d.byte) size = d.kilobytes;
    }
    return size;
}

void CleanName(char* name, std::size_t capacity) {
    if (!name || capacity == 0) return;
    std::size_t length = 0;
    while (length < capacity && name[length] != 0) ++length;
    if (length == capacity) {
        // No zero inside the buffer: the last byte becomes the terminator.
        length = capacity - 1;
        name[length] = 0;
    }

    // Leading spaces.
    std::size_t skip = 0;
    while (skip < length && name[skip] == ' ') ++skip;
    if (skip > 0) {
        std::memmove(name, name + skip, length - skip + 1);
        length -= skip;
    }

    // A trailing frequency: work from whichever unit occurs first.
    const long mhz = Find(name, length, "MHz");
    const long ghz = Find(name, length, "GHz");
    long unit = mhz;
    // A missing unit is -1, so a plain minimum would pick the absent one. With both absent, unit
    // stays -1 and the name is left as it is.
    if (unit < 0 || (ghz >= 0 && ghz < unit)) unit = ghz;
    if (unit < 0) return;

    // Nothing but digits, points and spaces before the unit: there is no
    // name apart from the frequency, and nothing is left.
    bool onlyNumber = true;
    for (long i = 0; i < unit && onlyNumber; ++i) onlyNumber = IsDigitOrPoint(name[i]) || name[i] == ' ';
    if (onlyNumber) {
        name[0] = 0;
        return;
    }

    // Step back over the number, then over spaces before it; the text holds
    // something else, so the steps stop inside it.
    long at = unit - 1;
    while (at >= 0 && IsDigitOrPoint(name[at])) --at;
    while (at >= 0 && name[at] == ' ') --at;
    // Cuts everything from the number on, including text after the unit. In "Intel Pentium III
    // 1000MHz" the unit is at 22, the steps go back over the digits and the space to 16, and the
    // zero goes to 17.
    name[at + 1] = 0;
}

// The capacity is the whole name field, not the 48 bytes the rules write, so a brand string that
// fills all 48 is still taken complete.
void CleanProcessorName(ProcessorInfo& p) { CleanName(p.name, sizeof p.name); }

}  // namespace hostcaps::cpu
