// The processor facts of Windows: GetLogicalProcessorInformationEx buffers
// over fakes (hybrid cores, lying sizes and group counts, truncated records),
// and the sources themselves as Wine reports them, against Windows' other
// views of the same facts (GetLogicalProcessorInformation, the affinity
// mask, IsProcessorFeaturePresent, XGETBV).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "core/cpu/cpu_features.h"
#include "core/cpu/processor_facts.h"
#include "platform/cpu_sources.h"
#include "platform/processor.h"
#include "platform/windows/processor_information.h"
#include "platform/windows/sdk.h"

namespace hostcaps::platform {
namespace {

using windows_info::CachesFromRecords;
using windows_info::TopologyFromRecords;

// Builds processor information buffers byte by byte and checks what the record parsers make of
// them, then compares the live sources with other Windows calls. Processor and Cache make record
// bodies, Append puts a header before each, and the finished buffer goes to TopologyFromRecords or
// CachesFromRecords with a list of group bases. The damaged buffers share one pattern: a good
// record comes first, so a test can tell a walk that stopped early from one that failed outright.
// The live tests read the native sources and count the same things through OlderView, the affinity
// mask, a job object or the feature queries. Two of them change the process itself, its affinity
// or its job.
constexpr std::size_t kHeader = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor);

// Appends one record: the header, then `body` (Size: the header and body,
// or `size` when given).
void Append(std::vector<std::uint8_t>* buffer, LOGICAL_PROCESSOR_RELATIONSHIP relation,
            const std::vector<std::uint8_t>& body, DWORD size = 0) {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX header{};
    header.Relationship = relation;
    // A size of 0 means "work it out", so a caller can't get a stored size of 0 this way and has
    // to patch the bytes afterwards.
    header.Size = size ? size : static_cast<DWORD>(kHeader + body.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&header);
    // Only the header bytes are copied. The structure also holds a union of relation bodies, and
    // copying it whole would put stray bytes between the header and `body`.
    buffer->insert(buffer->end(), bytes, bytes + kHeader);
    buffer->insert(buffer->end(), body.begin(), body.end());
}

// A core or package: its class, the group count it claims, and its masks.
std::vector<std::uint8_t> Processor(BYTE efficiencyClass, WORD groupCount,
                                    const std::vector<std::pair<WORD, KAFFINITY>>& masks) {
    // The masks follow the fixed part directly, and the vector starts zeroed, so flags and
    // reserved bytes are 0. The body's length comes from the masks really held, not from
    // `groupCount`, which lets a test claim more groups than it stores.
    std::vector<std::uint8_t> body(offsetof(PROCESSOR_RELATIONSHIP, GroupMask) + masks.size() * sizeof(GROUP_AFFINITY));
    // Byte 1 is EfficiencyClass, straight after the one-byte Flags.
    body[1] = efficiencyClass;
    std::memcpy(body.data() + offsetof(PROCESSOR_RELATIONSHIP, GroupCount), &groupCount, sizeof groupCount);
    for (std::size_t i = 0; i < masks.size(); ++i) {
        GROUP_AFFINITY g{};
        g.Group = masks[i].first;
        g.Mask = masks[i].second;
        // Copied as bytes because the vector's storage is a plain byte array, not a GROUP_AFFINITY
        // array.
        std::memcpy(body.data() + offsetof(PROCESSOR_RELATIONSHIP, GroupMask) + i * sizeof g, &g, sizeof g);
    }
    return body;
}

// A cache body with a 64-byte line and one mask. The group number stays 0 from the value
// initialization, so the mask's bits count from the base of group 0.
std::vector<std::uint8_t> Cache(BYTE level, PROCESSOR_CACHE_TYPE type, DWORD size, BYTE ways, KAFFINITY mask) {
    CACHE_RELATIONSHIP c{};
    c.Level = level;
    c.Associativity = ways;
    c.LineSize = 64;
    c.CacheSize = size;
    c.Type = type;
    c.GroupMask.Mask = mask;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&c);
    return std::vector<std::uint8_t>(bytes, bytes + sizeof c);
}

// The index is the group and the value is the number of that group's first processor. With this
// list, bit 2 of group 0 is processor 2.
const std::vector<std::int32_t> kOneGroup{0};

TEST(ProcessorInformation, HybridCoresAndPackages) {
    std::vector<std::uint8_t> cores;
    // Mask 0x3 covers processors 0 and 1, 0x4 covers 2 and 0x8 covers 3. The higher class, 1,
    // should come out as Performance and class 0 as Efficiency.
    Append(&cores, RelationProcessorCore, Processor(1, 1, {{0, 0x3}}));  // a performance core of two threads
    Append(&cores, RelationProcessorCore, Processor(0, 1, {{0, 0x4}}));
    Append(&cores, RelationProcessorCore, Processor(0, 1, {{0, 0x8}}));
    std::vector<std::uint8_t> packages;
    Append(&packages, RelationProcessorPackage, Processor(0, 1, {{0, 0xF}}));
    std::vector<LogicalCpu> cpus;
    ASSERT_TRUE(TopologyFromRecords(cores, packages, kOneGroup, &cpus));
    ASSERT_EQ(cpus.size(), 4u);
    // Two threads of one record share a core number, and the next record gets another. The numbers
    // themselves are not fixed by the test.
    EXPECT_EQ(cpus[0].core, cpus[1].core);
    EXPECT_NE(cpus[1].core, cpus[2].core);
    EXPECT_EQ(cpus[0].kind, CoreClass::Performance);
    EXPECT_EQ(cpus[2].kind, CoreClass::Efficiency);
    EXPECT_EQ(cpus[3].kind, CoreClass::Efficiency);
    for (const LogicalCpu& c : cpus) EXPECT_EQ(c.package, 0);

    // One class: no kind is claimed; a second group follows the first.
    cores.clear();
    Append(&cores, RelationProcessorCore, Processor(0, 1, {{0, 0x1}}));
    Append(&cores, RelationProcessorCore, Processor(0, 1, {{1, 0x1}}));
    Append(&cores, RelationProcessorCore, Processor(0, 1, {{2, 0x1}}));  // a group without a base
    // Group 1 has base 64, so its bit 0 is processor 64. Group 2 has no entry in the list and its
    // processor is dropped, leaving two of three. The empty package buffer does not make the call
    // fail, and the four processors from the first call are replaced, not added to.
    ASSERT_TRUE(TopologyFromRecords(cores, {}, {0, 64}, &cpus));
    ASSERT_EQ(cpus.size(), 2u);
    EXPECT_EQ(cpus[1].cpu, 64);
    EXPECT_EQ(cpus[1].kind, CoreClass::Unknown);
}

TEST(ProcessorInformation, BuffersThatLieEndTheWalk) {
    std::vector<std::uint8_t> good;
    Append(&good, RelationProcessorCore, Processor(0, 1, {{0, 0x1}}));
    const std::size_t oneRecord = good.size();
    struct Case {
        const char* label;
        std::vector<std::uint8_t> second;
        // Processors expected in all, counting the one from the good record in front.
        std::size_t cpus;
    };
    std::vector<Case> cases;
    {
        std::vector<std::uint8_t> b;
        Append(&b, RelationProcessorCore, Processor(0, 1, {{0, 0x2}}), 0);
        // Append would replace a size of 0, so it is cleared here. One byte is enough: the real
        // size is below 256 and little-endian, so the other three bytes are already 0. A walk that
        // advanced by this size would never move on.
        b[offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Size)] = 0;  // a size of 0
        cases.push_back({"size 0", b, 1});
    }
    {
        std::vector<std::uint8_t> b;
        // The record's bytes are all there, but its size claims 4096, far more than the buffer has
        // left.
        Append(&b, RelationProcessorCore, Processor(0, 1, {{0, 0x2}}), 4096);
        cases.push_back({"size past the buffer", b, 1});
    }
    {
        std::vector<std::uint8_t> b;
        // Here the size is too small: 4 bytes of body cannot reach GroupCount or the masks, though
        // the bytes themselves are present.
        Append(&b, RelationProcessorCore, Processor(0, 1, {{0, 0x2}}), static_cast<DWORD>(kHeader + 4));
        cases.push_back({"size below the relation's fixed part", b, 1});
    }
    {
        std::vector<std::uint8_t> b;
        Append(&b, RelationProcessorCore, Processor(0, 1, {{0, 0x2}}));
        // The size field still names the full length, so the record now ends 3 bytes past the
        // buffer.
        b.resize(b.size() - 3);
        cases.push_back({"a record cut short", b, 1});
    }
    {
        std::vector<std::uint8_t> b(kHeader - 1, 0xFF);
        cases.push_back({"less than a header left", b, 1});
    }
    {
        // Sixty thousand groups claimed, one mask held: one mask read.
        std::vector<std::uint8_t> b;
        Append(&b, RelationProcessorCore, Processor(0, 60000, {{0, 0x2}}));
        cases.push_back({"a group count past the record", b, 2});
    }
    {
        std::vector<std::uint8_t> b;
        // The body is all ones, so reading it as a core would add many processors. Stepping over
        // it by its size must still reach the core record behind it, giving processors 0 and 2.
        Append(&b, RelationNumaNode, std::vector<std::uint8_t>(40, 0xFF));
        Append(&b, RelationProcessorCore, Processor(0, 1, {{0, 0x4}}));
        cases.push_back({"another relation's record is passed over", b, 2});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::uint8_t> buffer = good;
        buffer.insert(buffer.end(), c.second.begin(), c.second.end());
        std::vector<LogicalCpu> cpus;
        // A bad tail does not turn the result into a failure: what was read before it is kept.
        ASSERT_TRUE(TopologyFromRecords(buffer, {}, kOneGroup, &cpus));
        EXPECT_EQ(cpus.size(), c.cpus);
        EXPECT_EQ(cpus[0].cpu, 0);
    }
    std::vector<LogicalCpu> cpus;
    // Failure is reported when no processor at all was found: for an empty buffer, and for a lone
    // record that is one byte short.
    EXPECT_FALSE(TopologyFromRecords({}, {}, kOneGroup, &cpus));
    EXPECT_FALSE(TopologyFromRecords(std::vector<std::uint8_t>(good.begin(), good.begin() + oneRecord - 1), {},
                                     kOneGroup, &cpus));
}

TEST(ProcessorInformation, CacheRecords) {
    std::vector<std::uint8_t> b;
    Append(&b, RelationCache, Cache(1, CacheData, 32768, 8, 0x3));
    Append(&b, RelationCache, Cache(1, CacheTrace, 12288, 8, 0x3));  // no cache the facts count
    // CACHE_FULLY_ASSOCIATIVE is a marker and not a number of ways, so it is expected back as 0.
    // The size is 8 << 20, or 8388608 bytes.
    Append(&b, RelationCache, Cache(3, CacheUnified, 8u << 20, CACHE_FULLY_ASSOCIATIVE, 0xF));
    std::vector<CacheInstance> caches;
    ASSERT_TRUE(CachesFromRecords(b, kOneGroup, &caches));
    // Three records go in and two come out, because the trace cache is left out.
    ASSERT_EQ(caches.size(), 2u);
    EXPECT_EQ(caches[0].type, CacheType::Data);
    EXPECT_EQ(caches[0].ways, 8u);
    EXPECT_EQ(caches[0].cpus, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(caches[1].ways, 0u);  // fully associative
    EXPECT_EQ(caches[1].size, 8u << 20);
    // A cache record whose size does not hold the relation ends the walk.
    std::vector<std::uint8_t> cut;
    Append(&cut, RelationCache, Cache(1, CacheData, 32768, 8, 0x3));
    Append(&cut, RelationCache, Cache(2, CacheUnified, 1u << 20, 8, 0x3), static_cast<DWORD>(kHeader + 8));
    // `caches` still holds two entries from above. A size of 1 shows both that the cut record was
    // refused and that the output was replaced.
    ASSERT_TRUE(CachesFromRecords(cut, kOneGroup, &caches));
    EXPECT_EQ(caches.size(), 1u);
    EXPECT_FALSE(CachesFromRecords({}, kOneGroup, &caches));
}

TEST(ProcessorInformation, OnlyAHardCapIsAQuota) {
    constexpr DWORD kEnable = JOB_OBJECT_CPU_RATE_CONTROL_ENABLE;
    constexpr DWORD kHard = JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP;
    // The rate is in parts of 10000: 2500 / 10000 * 8 processors = 2.0, and 10000 gives all 8.
    EXPECT_EQ(windows_info::JobCpuRateQuota(kEnable | kHard, 2500, 8), 2.0);
    // A rate of 0 under a hard cap is still a quota, of 0.0, and differs from having none.
    EXPECT_EQ(windows_info::JobCpuRateQuota(kEnable | kHard, 0, 8), 0.0);
    EXPECT_EQ(windows_info::JobCpuRateQuota(kEnable | kHard, 10000, 8), 8.0);
    EXPECT_FALSE(windows_info::JobCpuRateQuota(kHard, 2500, 8));    // not enabled
    EXPECT_FALSE(windows_info::JobCpuRateQuota(kEnable, 2500, 8));  // a soft cap
    EXPECT_FALSE(windows_info::JobCpuRateQuota(kEnable | JOB_OBJECT_CPU_RATE_CONTROL_WEIGHT_BASED, 5, 8));
    // With the weight flag set the number is a weight and not a rate, so even the hard cap flag
    // must not make it a quota.
    EXPECT_FALSE(windows_info::JobCpuRateQuota(kEnable | kHard | JOB_OBJECT_CPU_RATE_CONTROL_WEIGHT_BASED, 5, 8));
}

// Windows' older view: GetLogicalProcessorInformation's records.
std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> OlderView() {
    // The first call has no buffer and only fills in the length needed. The second may return
    // fewer bytes, so the vector is cut to the length it reports. A failure gives an empty list.
    DWORD length = 0;
    ::GetLogicalProcessorInformation(nullptr, &length);
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> out(length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
    if (out.empty() || !::GetLogicalProcessorInformation(out.data(), &length)) return {};
    out.resize(length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
    return out;
}

int Bits(ULONG_PTR mask) {
    int n = 0;
    // Each step clears the lowest set bit, so the loop runs once per bit set: 1011, 1010, 1000, 0
    // makes 3.
    for (; mask; mask &= mask - 1) ++n;
    return n;
}

TEST(WindowsProcessorFacts, TopologyAsWindowsCountsIt) {
    std::vector<LogicalCpu> cpus;
    ASSERT_TRUE(NativeTopology().ReadTopology(&cpus));
    EXPECT_EQ(cpus.size(), static_cast<std::size_t>(::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)));
    // A set, so the threads of one core count once.
    std::set<std::int32_t> cores;
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        cores.insert(cpus[i].core);
        if (i) {
            // Strictly rising numbers prove both the order and that no processor is listed twice.
            EXPECT_LT(cpus[i - 1].cpu, cpus[i].cpu);
        }
    }
    int olderCores = 0;
    int olderThreads = 0;
    for (const auto& r : OlderView()) {
        if (r.Relationship != RelationProcessorCore) continue;
        // The older view has one record per core, with a mask bit for each of its threads.
        ++olderCores;
        olderThreads += Bits(r.ProcessorMask);
    }
    EXPECT_EQ(static_cast<int>(cores.size()), olderCores);
    EXPECT_EQ(static_cast<int>(cpus.size()), olderThreads);
}

TEST(WindowsProcessorFacts, CachesAsWindowsListsThem) {
    std::vector<CacheInstance> caches;
    ASSERT_TRUE(NativeCaches().ReadCaches(&caches));
    using Key = std::tuple<int, int, std::uint64_t, std::uint32_t, std::vector<std::int32_t>>;
    // Multisets ignore the order of the two listings but still notice a cache that one side
    // reports twice.
    std::multiset<Key> ours;
    for (const CacheInstance& c : caches)
        ours.insert(Key{c.level, static_cast<int>(c.type), c.size, c.lineSize, c.cpus});
    std::multiset<Key> older;
    for (const auto& r : OlderView()) {
        // Trace caches are skipped here because the parser under test leaves them out as well.
        if (r.Relationship != RelationCache || r.Cache.Type == CacheTrace) continue;
        std::vector<std::int32_t> members;
        for (int bit = 0; bit < static_cast<int>(sizeof(ULONG_PTR) * 8); ++bit)
            if (r.ProcessorMask & (ULONG_PTR{1} << bit)) members.push_back(bit);
        // These numbers have to match the values of CacheType, which the other side casts to int:
        // data 0, instruction 1, the rest 2.
        const int type = r.Cache.Type == CacheData ? 0 : r.Cache.Type == CacheInstruction ? 1 : 2;
        older.insert(Key{r.Cache.Level, type, r.Cache.Size, r.Cache.LineSize, members});
    }
    EXPECT_FALSE(ours.empty());
    EXPECT_EQ(ours, older);
}

TEST(WindowsProcessorFacts, AffinityAndOnlineProcessors) {
    const CpuLimits limits = NativeCpuLimits().ReadCpuLimits();
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &processMask, &systemMask));
    // The source lists processors one by one while Windows gives a mask, so the list's length is
    // compared with the number of bits set.
    EXPECT_EQ(static_cast<int>(limits.affinity.size()), Bits(processMask));
    EXPECT_EQ(limits.online.size(), static_cast<std::size_t>(::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)));
    EXPECT_FALSE(limits.quota.has_value());  // no job object caps the tests
    // A narrower mask is seen at once, and the whole one after.
    const DWORD_PTR lowest = processMask & (~processMask + 1);
    ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), lowest));
    const CpuLimits one = NativeCpuLimits().ReadCpuLimits();
    // The full mask is put back before anything is checked, so a failed check cannot leave the
    // process on one processor.
    ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), processMask));
    EXPECT_EQ(one.affinity.size(), 1u);
    const cpu::UsableCpus usable = cpu::CombineCpuLimits(one);
    EXPECT_EQ(usable.count, 1);
    EXPECT_EQ(usable.limitedBy, cpu::CpuLimit::Affinity);
}

// A job object's hard CPU rate cap (a quarter of the machine) is a quota of
// a quarter of the processors online. The process stays in the job: each
// test runs in a process of its own.
TEST(WindowsProcessorFacts, AJobsCpuRateCapIsAQuota) {
    const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
    rate.ControlFlags = JOB_OBJECT_CPU_RATE_CONTROL_ENABLE | JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP;
    rate.CpuRate = 2500;  // 1/100 of a percent
    if (!::SetInformationJobObject(job, JobObjectCpuRateControlInformation, &rate, sizeof rate) ||
        !::AssignProcessToJobObject(job, ::GetCurrentProcess())) {
        ::CloseHandle(job);
        GTEST_SKIP() << "no CPU rate control here (error " << ::GetLastError() << ")";
    }
    // A null job handle asks about the job the calling process is in. If the cap cannot be read
    // back this way the test is skipped, not failed.
    JOBOBJECT_CPU_RATE_CONTROL_INFORMATION read{};
    DWORD returned = 0;
    if (!::QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &read, sizeof read, &returned)) {
        ::CloseHandle(job);
        GTEST_SKIP() << "the job's CPU rate cannot be read back here";
    }
    const CpuLimits limits = NativeCpuLimits().ReadCpuLimits();
    ::CloseHandle(job);
    ASSERT_TRUE(limits.quota.has_value());
    // 2500 of 10000 is 0.25, so with 8 processors online the quota would be 2.0.
    EXPECT_DOUBLE_EQ(*limits.quota, 0.25 * static_cast<double>(limits.online.size()));
}

// Looks for the whole name, so "avx" is not found through "avx512f".
bool Has(const cpu::Processor& p, const char* name) {
    return std::find(p.features.begin(), p.features.end(), name) != p.features.end();
}

TEST(WindowsProcessorFacts, FeaturesWithTheStatesXgetbvReports) {
    const cpu::Processor p = cpu::ReadProcessor(false);
    ASSERT_TRUE(p.vendor && !p.vendor->empty());
    ProcessorServices& native = NativeProcessor();
    // Bit 27 of leaf 1's ECX says the system has enabled XGETBV. Without it the instruction
    // faults, so XCR0 is taken as 0.
    const bool osxsave = (native.Cpuid(1).ecx >> 27) & 1u;
    const std::uint64_t xcr0 = osxsave ? native.ReadXcr0() : 0;
    if (Has(p, "avx")) {
        // Bits 1 and 2 are the SSE and AVX register states. AVX needs both saved by the system.
        EXPECT_EQ(xcr0 & 0x6u, 0x6u);
    }
    if (Has(p, "avx512f")) {
        // 0xE6 adds bits 5 to 7, the three AVX-512 states, to the two that AVX needs.
        EXPECT_EQ(xcr0 & 0xE6u, 0xE6u);
    }
    // What Windows says is usable, the facts have.
    const std::pair<DWORD, const char*> windowsSays[] = {
        {PF_XMMI64_INSTRUCTIONS_AVAILABLE, "sse2"},   {PF_SSE3_INSTRUCTIONS_AVAILABLE, "pni"},
        {PF_SSSE3_INSTRUCTIONS_AVAILABLE, "ssse3"},   {PF_SSE4_1_INSTRUCTIONS_AVAILABLE, "sse4_1"},
        {PF_SSE4_2_INSTRUCTIONS_AVAILABLE, "sse4_2"}, {PF_AVX_INSTRUCTIONS_AVAILABLE, "avx"},
        {PF_AVX2_INSTRUCTIONS_AVAILABLE, "avx2"},     {PF_AVX512F_INSTRUCTIONS_AVAILABLE, "avx512f"},
        {PF_RDRAND_INSTRUCTION_AVAILABLE, "rdrand"},
    };
    for (const auto& [feature, name] : windowsSays) {
        SCOPED_TRACE(name);
        // Checked one way only: a feature that Windows does not report may still be among the
        // facts.
        if (::IsProcessorFeaturePresent(feature)) {
            EXPECT_TRUE(Has(p, name));
        }
    }
    // A missing level becomes -1 and fails on both builds. A 64-bit build needs at least level 1,
    // while a 32-bit one accepts 0.
    EXPECT_GE(p.x86_64Level.value_or(-1), sizeof(void*) == 8 ? 1 : 0);
    EXPECT_EQ(p.threads, static_cast<std::int32_t>(::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)));
}

}  // namespace
}  // namespace hostcaps::platform
