/*
 * Decodes buffers of variable-length processor records into lists of processors and caches.
 * ForEach walks a buffer and checks each record's bounds, Members reads the group masks of a core
 * or package record, and AddGroupMask turns a mask into processor numbers for cores, packages and
 * caches alike. The same bases must be passed for topology and caches, or their processor numbers
 * will not match. Both builders work on local containers and write the caller's output only on
 * success.
 */
#include "platform/windows/processor_information.h"

#include <cstddef>
#include <cstring>
#include <map>
#include <set>

#include "platform/windows/sdk.h"

namespace hostcaps::platform::windows_info {

namespace {

constexpr std::size_t kHeader = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor);
// Ends where the first group mask begins. ForEach demands this much, so the subtraction in Members
// cannot wrap.
constexpr std::size_t kCoreFixed = kHeader + offsetof(PROCESSOR_RELATIONSHIP, GroupMask);
constexpr std::size_t kCacheFixed = kHeader + sizeof(CACHE_RELATIONSHIP);

// Calls f(record, size) for each record of the relation in the buffer whose
// size covers `fixed` bytes, until a record that does not fit.
template <typename F>
void ForEach(const std::vector<std::uint8_t>& buffer, LOGICAL_PROCESSOR_RELATIONSHIP relation, std::size_t fixed, F f) {
    std::size_t at = 0;
    // at never passes the buffer's end, because each size is checked before it is added, so the
    // subtraction cannot wrap. A tail shorter than a header is ignored.
    while (buffer.size() - at >= kHeader) {
        DWORD size = 0;
        LOGICAL_PROCESSOR_RELATIONSHIP kind{};
        // Fields are copied out because the byte buffer promises no alignment for the structures.
        std::memcpy(&kind, buffer.data() + at + offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Relationship),
                    sizeof kind);
        std::memcpy(&size, buffer.data() + at + offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Size), sizeof size);
        // A size below the header would also stall the walk: with 0, at would never advance.
        if (size < kHeader || size > buffer.size() - at) return;
        if (kind == relation) {
            if (size < fixed) return;
            f(buffer.data() + at, static_cast<std::size_t>(size));
        }
        at += size;
    }
}

void AddMask(const std::vector<std::int32_t>& bases, const GROUP_AFFINITY& g, std::vector<std::int32_t>* cpus) {
    AddGroupMask(bases, g.Group, g.Mask, cpus);
}

// The processors of a core or package record, and its efficiency class
// (the byte after Flags: EfficiencyClass in the SDK, Reserved[0] in
// headers older than Windows 10).
std::vector<std::int32_t> Members(const std::uint8_t* record, std::size_t size, const std::vector<std::int32_t>& bases,
                                  BYTE* efficiencyClass) {
    const std::uint8_t* relation = record + kHeader;
    static_assert(offsetof(PROCESSOR_RELATIONSHIP, Flags) == 0, "Flags is the first byte");
    if (efficiencyClass) *efficiencyClass = relation[1];
    WORD groupCount = 0;
    std::memcpy(&groupCount, relation + offsetof(PROCESSOR_RELATIONSHIP, GroupCount), sizeof groupCount);
    // How many masks the record's bytes really hold. In a 64-bit build a 64-byte record has (64 -
    // 32) / 16 = 2, so a GroupCount of 3 still reads two.
    const std::size_t fit = (size - kCoreFixed) / sizeof(GROUP_AFFINITY);
    std::vector<std::int32_t> out;
    for (std::size_t i = 0; i < groupCount && i < fit; ++i) {
        GROUP_AFFINITY g{};
        std::memcpy(&g, relation + offsetof(PROCESSOR_RELATIONSHIP, GroupMask) + i * sizeof(GROUP_AFFINITY), sizeof g);
        AddMask(bases, g, &out);
    }
    return out;
}

}  // namespace

void AddGroupMask(const std::vector<std::int32_t>& bases, std::uint16_t group, std::uint64_t mask,
                  std::vector<std::int32_t>* cpus) {
    if (group >= bases.size()) return;
    // KAFFINITY is as wide as a pointer, so 32 or 64 bits are tested. With bases {0, 64}, group 1
    // and mask 0b101, the numbers 64 and 66 are added.
    for (unsigned bit = 0; bit < sizeof(KAFFINITY) * 8; ++bit)
        if (mask & (std::uint64_t{1} << bit)) cpus->push_back(bases[group] + static_cast<std::int32_t>(bit));
}

std::optional<double> JobCpuRateQuota(std::uint32_t flags, std::uint32_t rate, std::size_t online) {
    // A weight-based control is refused even with the hard cap flag set, since its figure would
    // not be a rate.
    if (!(flags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) || !(flags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) ||
        (flags & JOB_OBJECT_CPU_RATE_CONTROL_WEIGHT_BASED))
        return std::nullopt;
    // A rate of 5000 is half the machine: with 8 processors online, 4.0.
    return static_cast<double>(rate) / 10000.0 * static_cast<double>(online);
}

bool TopologyFromRecords(const std::vector<std::uint8_t>& cores, const std::vector<std::uint8_t>& packages,
                         const std::vector<std::int32_t>& bases, std::vector<LogicalCpu>* cpus) {
    // Ordered by processor number, so the final list is ascending whatever the order of the
    // records.
    std::map<std::int32_t, LogicalCpu> byNumber;
    std::map<std::int32_t, BYTE> classOf;
    std::set<BYTE> classes;
    std::int32_t core = 0;
    ForEach(cores, RelationProcessorCore, kCoreFixed, [&](const std::uint8_t* record, std::size_t size) {
        BYTE efficiency = 0;
        const std::vector<std::int32_t> members = Members(record, size, bases, &efficiency);
        bool any = false;
        for (std::int32_t n : members) {
            if (byNumber.count(n)) continue;  // listed by an earlier core
            // The package stays 0 unless a package record claims the processor below.
            byNumber[n] = LogicalCpu{n, 0, core, CoreClass::Unknown};
            classOf[n] = efficiency;
            any = true;
        }
        // A record that added no processor contributes no class, so it cannot make a uniform
        // machine look hybrid.
        if (any) classes.insert(efficiency);
        // Advances for each record visited, even one that added nothing, so core numbers may have
        // gaps.
        ++core;
    });
    if (byNumber.empty()) return false;
    std::int32_t package = 0;
    std::set<std::int32_t> placed;
    ForEach(packages, RelationProcessorPackage, kCoreFixed, [&](const std::uint8_t* record, std::size_t size) {
        // Processors that no core record listed are ignored, and the first package to claim one
        // keeps it.
        for (std::int32_t n : Members(record, size, bases, nullptr))
            if (byNumber.count(n) && placed.insert(n).second) byNumber[n].package = package;
        ++package;
    });
    // More than one efficiency class: the highest class is the performance
    // cores', every lower one the efficiency cores'.
    if (classes.size() > 1) {
        // The set is sorted, so its last element is the highest class. With a single class the
        // kind stays Unknown.
        const BYTE top = *classes.rbegin();
        for (auto& [n, cpu] : byNumber) cpu.kind = classOf[n] == top ? CoreClass::Performance : CoreClass::Efficiency;
    }
    cpus->clear();
    for (const auto& entry : byNumber) cpus->push_back(entry.second);
    return true;
}

bool CachesFromRecords(const std::vector<std::uint8_t>& caches, const std::vector<std::int32_t>& bases,
                       std::vector<CacheInstance>* instances) {
    std::vector<CacheInstance> out;
    bool any = false;
    ForEach(caches, RelationCache, kCacheFixed, [&](const std::uint8_t* record, std::size_t) {
        // Set before the type is examined, so a buffer holding only skipped types returns true
        // with an empty list.
        any = true;
        CACHE_RELATIONSHIP r{};
        std::memcpy(&r, record + kHeader, sizeof r);
        CacheInstance c;
        switch (r.Type) {
            case CacheData:
                c.type = CacheType::Data;
                break;
            case CacheInstruction:
                c.type = CacheType::Instruction;
                break;
            case CacheUnified:
                c.type = CacheType::Unified;
                break;
            default:
                // Leaves only the lambda: this record is dropped and the walk goes on.
                return;  // the trace cache, or a type this code does not know
        }
        c.level = r.Level;
        c.size = r.CacheSize;
        c.lineSize = r.LineSize;
        // Zero ways stands for fully associative.
        c.ways = r.Associativity == CACHE_FULLY_ASSOCIATIVE ? 0 : r.Associativity;
        // If the group has no base, the cache is still listed, with no processors.
        AddMask(bases, r.GroupMask, &c.cpus);
        out.push_back(std::move(c));
    });
    if (!any) return false;
    *instances = std::move(out);
    return true;
}

}  // namespace hostcaps::platform::windows_info
