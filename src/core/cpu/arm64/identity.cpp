/*
 * Builds the identity of an ARM64 system in stages. IdentifyArm64 reads the hardware capabilities,
 * which also decide whether ReadLogicalCpus may fall back to the emulated register read;
 * ClassifyCores then groups the processors by kind. The vendor, register and design come from the
 * first group, so the order of the groups matters. The display name is settled last, because its
 * fallbacks use those results.
 */
#include "core/cpu/arm64/identity.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "core/cpu/arm64/hardware_caps.h"
#include "core/cpu/arm64/main_id.h"

namespace hostcaps::cpu::arm64 {

namespace {

// A cpu_capacity text: a plain decimal number (a line end after it at most)
// from 0 to 2^31 - 1, else none.
std::optional<std::int64_t> ParseCapacity(std::string_view text) {
    // Just one line end is removed: "1024\n" gives 1024, while "1024\n\n" fails at the digit
    // check.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    // Ten digits are enough for 2147483647, and even 9999999999 fits in 64 bits, so the loop
    // cannot overflow before the range check after it.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 0x7FFFFFFF) return std::nullopt;
    return value;
}

// The implementer and part: what tells one design from another.
std::optional<std::uint32_t> DesignKey(const LogicalCpu& cpu) {
    if (!cpu.midr) return std::nullopt;
    const MainId id = DecodeMainId(*cpu.midr);
    // The part has 12 bits, so the shift keeps the two fields apart: implementer 0x41 with part
    // 0xD0B gives 0x41D0B. Variant and revision are left out, so two revisions of one design have
    // the same key.
    return (id.implementer << 12) | id.part;
}

const CoreDesign* DesignOf(const LogicalCpu& cpu) {
    if (!cpu.midr) return nullptr;
    const MainId id = DecodeMainId(*cpu.midr);
    return FindCoreDesign(id.implementer, id.part);
}

bool IsEfficiencyDesign(const LogicalCpu& cpu) {
    const CoreDesign* design = DesignOf(cpu);
    // A design the table does not know, or a processor without a register, counts as not an
    // efficiency design.
    return design && design->efficiency;
}

// The processor of greatest capacity among those given whose register is
// known (the first of them; capacities not known count as 0), else the
// first one.
const LogicalCpu* Leading(const std::vector<const LogicalCpu*>& members) {
    const LogicalCpu* best = nullptr;
    for (const LogicalCpu* c : members) {
        if (!c->midr) continue;
        // The strict comparison keeps the earlier processor on a tie, so the order of members
        // decides between equal capacities.
        if (!best || c->capacity.value_or(0) > best->capacity.value_or(0)) best = c;
    }
    // The fallback has no register, so callers must still check midr; null comes back only for an
    // empty list.
    return best ? best : (members.empty() ? nullptr : members.front());
}

}  // namespace

std::vector<LogicalCpu> ReadLogicalCpus(platform::Arm64SystemSource& system, platform::Arm64ProcessorServices& cpu,
                                        const platform::Arm64HardwareCaps& caps) {
    std::vector<std::int32_t> numbers = system.ListCpus();
    if (numbers.empty()) numbers.push_back(0);
    std::vector<LogicalCpu> cpus;
    cpus.reserve(numbers.size());
    bool anyFile = false;
    for (std::int32_t n : numbers) {
        LogicalCpu c;
        c.cpu = n;
        std::string text;
        if (system.ReadCpuFile(n, platform::kArm64MainIdFile, &text)) {
            // Set as soon as a file can be read, even if its text does not parse: one such file is
            // enough to rule out the emulated read below.
            anyFile = true;
            c.midr = ParseMainIdText(text);
        }
        if (system.ReadCpuFile(n, platform::kArm64CapacityFile, &text)) c.capacity = ParseCapacity(text);
        cpus.push_back(std::move(c));
    }
    // Where sysfs has no register file at all, the emulated read: that of
    // the processor the read runs on, for each of them. (Where it has some,
    // a processor without one is offline or its file unreadable: not known.)
    if (!anyFile && (caps.hwcap & kHwcapCpuid) != 0) {
        // The capability bit must be tested first: without the kernel's emulation, reading
        // MIDR_EL1 at EL0 is an illegal instruction. The mask keeps the 32 bits that
        // DecodeMainId's fields come from.
        const std::uint64_t midr = cpu.ReadMainId() & 0xFFFFFFFFu;
        for (LogicalCpu& c : cpus) c.midr = midr;
    }
    return cpus;
}

std::vector<CoreType> ClassifyCores(const std::vector<LogicalCpu>& cpus) {
    // The code below dereferences min_element and front(), which need at least one processor.
    if (cpus.empty()) return {};
    // One processor without a capacity is enough to set the capacities aside, and the optionals
    // are dereferenced below only when all are known.
    const bool capacitiesKnown =
        std::all_of(cpus.begin(), cpus.end(), [](const LogicalCpu& c) { return c.capacity.has_value(); });
    std::vector<bool> efficiency(cpus.size(), false);
    if (capacitiesKnown) {
        const auto least = std::min_element(cpus.begin(), cpus.end(), [](const LogicalCpu& a, const LogicalCpu& b) {
                               return *a.capacity < *b.capacity;
                           })->capacity;
        const auto most = std::max_element(cpus.begin(), cpus.end(), [](const LogicalCpu& a, const LogicalCpu& b) {
                              return *a.capacity < *b.capacity;
                          })->capacity;
        // Only the lowest capacity counts as efficiency: with 446, 871 and 1024, the 446 cores are
        // efficiency cores and the other two groups are both performance cores. Equal capacities
        // mark none and leave the decision to the designs.
        if (*least != *most)
            for (std::size_t i = 0; i < cpus.size(); ++i) efficiency[i] = *cpus[i].capacity == *least;
    }
    const bool split = std::find(efficiency.begin(), efficiency.end(), true) != efficiency.end();
    if (!split) {
        const auto first = DesignKey(cpus.front());
        // An unknown register compares as a value of its own: none equals none, but differs from
        // any known design.
        const bool designsDiffer =
            std::any_of(cpus.begin(), cpus.end(), [&first](const LogicalCpu& c) { return DesignKey(c) != first; });
        // Requires at least one processor that is not of an efficiency design. A system mixing
        // only Cortex-A53 and Cortex-A55 therefore keeps all its cores as performance cores, and
        // the performance group is never empty.
        const bool anyOther =
            std::any_of(cpus.begin(), cpus.end(), [](const LogicalCpu& c) { return !IsEfficiencyDesign(c); });
        if (designsDiffer && anyOther)
            for (std::size_t i = 0; i < cpus.size(); ++i) efficiency[i] = IsEfficiencyDesign(cpus[i]);
    }

    std::vector<CoreType> types;
    // Performance comes first because IdentifyArm64 takes the front entry as the performance
    // cores.
    for (const CoreKind kind : {CoreKind::Performance, CoreKind::Efficiency}) {
        std::vector<const LogicalCpu*> members;
        for (std::size_t i = 0; i < cpus.size(); ++i)
            if (efficiency[i] == (kind == CoreKind::Efficiency)) members.push_back(&cpus[i]);
        if (members.empty()) continue;
        // Sorting before Leading also makes the lowest processor number win among equal
        // capacities.
        std::sort(members.begin(), members.end(),
                  [](const LogicalCpu* a, const LogicalCpu* b) { return a->cpu < b->cpu; });
        CoreType type;
        type.kind = kind;
        for (const LogicalCpu* c : members) type.cpus.push_back(c->cpu);
        if (const CoreDesign* design = DesignOf(*Leading(members))) type.microarchitecture = design->name;
        types.push_back(std::move(type));
    }
    return types;
}

std::string CleanModelName(const std::string& raw) {
    std::string_view text(raw);
    const std::size_t zero = text.find('\0');
    // The cut comes before the control character check, which would otherwise reject the text for
    // its terminating zero.
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    for (char c : text) {
        // Where char is signed, bytes above 0x7F would be negative and count as control characters
        // without this cast.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return {};
    }
    return std::string(text);
}

Identity IdentifyArm64(platform::Arm64SystemSource& system, platform::Arm64ProcessorServices& cpu) {
    Identity identity;
    const platform::Arm64HardwareCaps caps = system.ReadHardwareCaps();
    identity.features = HardwareCapNames(caps.hwcap, caps.hwcap2);
    const std::vector<LogicalCpu> cpus = ReadLogicalCpus(system, cpu, caps);
    identity.coreTypes = ClassifyCores(cpus);

    // The vendor and register of the performance cores' leading processor.
    if (!identity.coreTypes.empty()) {
        // This group holds performance cores whenever there is one, since ClassifyCores never
        // marks every processor as efficiency.
        const std::vector<std::int32_t>& numbers = identity.coreTypes.front().cpus;
        std::vector<const LogicalCpu*> members;
        for (const LogicalCpu& c : cpus)
            if (std::find(numbers.begin(), numbers.end(), c.cpu) != numbers.end()) members.push_back(&c);
        const LogicalCpu* leading = Leading(members);
        if (leading && leading->midr) {
            identity.midr = leading->midr;
            if (const char* vendor = ImplementerName(DecodeMainId(*leading->midr).implementer))
                identity.vendor = vendor;
        }
        identity.microarchitecture = identity.coreTypes.front().microarchitecture;
    }

    std::string model;
    if (system.ReadModel(&model)) identity.name = CleanModelName(model);
    // Reached with an empty name both when no model could be read and when CleanModelName rejected
    // it. Vendor "ARM" and design "Cortex-A76" give "ARM Cortex-A76"; without a known design the
    // vendor stands alone.
    if (identity.name.empty() && identity.vendor) {
        identity.name = *identity.vendor;
        if (identity.microarchitecture) identity.name += " " + *identity.microarchitecture;
    }
    if (identity.name.empty()) {
        // An implementer the table does not know (QEMU's "max" reports 0):
        // what the register says, as an unknown x86 processor is named.
        identity.name = "AArch64 processor";
        // With no register known, the general name stays without codes. Implementer 0 and part
        // 0x51 add " (implementer 0x00, part 0x051)", which fits the buffer with room to spare.
        if (identity.midr) {
            const MainId id = DecodeMainId(*identity.midr);
            char codes[64];
            std::snprintf(codes, sizeof codes, " (implementer 0x%02x, part 0x%03x)", id.implementer, id.part);
            identity.name += codes;
        }
    }
    return identity;
}

}  // namespace hostcaps::cpu::arm64
