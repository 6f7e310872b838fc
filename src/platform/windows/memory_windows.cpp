// The memory and load sources of Windows: GlobalMemoryStatusEx for the
// physical memory and the page file, the job object's process and job
// memory limits (JOBOBJECT_EXTENDED_LIMIT_INFORMATION) with what this
// process (K32GetProcessMemoryInfo) and the job have committed, the NUMA
// nodes (GetNumaHighestNodeNumber, GetNumaNodeProcessorMaskEx,
// GetNumaAvailableMemoryNodeEx), the large page size (GetLargePageMinimum);
// GetSystemTimes for the processors' times, NtQuerySystemInformation's
// per-processor times where ntdll offers it, the job's CPU time.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/memory_source.h"
#include "platform/windows/memory_windows.h"
#include "platform/windows/processor_information.h"
#include "platform/windows/sdk.h"

namespace hostcaps::platform {

namespace windows_memory {

// The flags decide, not the values: a zero in a field whose flag is clear would otherwise read as
// a limit of no memory at all.
JobMemoryReading JobLimits(const JOBOBJECT_EXTENDED_LIMIT_INFORMATION& limits) {
    JobMemoryReading job;
    const DWORD flags = limits.BasicLimitInformation.LimitFlags;
    if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) job.processLimit = limits.ProcessMemoryLimit;
    if (flags & JOB_OBJECT_LIMIT_JOB_MEMORY) job.jobLimit = limits.JobMemoryLimit;
    return job;
}

}  // namespace windows_memory

namespace {

// Joins the halves into one count of 100 ns units. The cast comes before the shift because a
// 32-bit value cannot be shifted by 32; high 1 and low 5 give 4294967301.
std::uint64_t Ticks(const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The first flat processor number of each group, as a running sum of the group sizes: groups of 64
// and 32 processors give 0 and 64, so bit 3 of group 1 stands for processor 67. The result holds
// at least one base, even when the system reports no groups.
std::vector<std::int32_t> GroupBases() {
    std::vector<std::int32_t> bases;
    const WORD groups = ::GetActiveProcessorGroupCount();
    std::int32_t next = 0;
    for (WORD g = 0; g < groups; ++g) {
        bases.push_back(next);
        next += static_cast<std::int32_t>(::GetActiveProcessorCount(g));
    }
    if (bases.empty()) bases.push_back(0);
    return bases;
}

// JobObjectMemoryUsageInformation (Windows 10): the job's committed memory.
struct JobMemoryUsage {
    ULONG64 JobMemory;
    ULONG64 PeakJobMemoryUsed;
};
constexpr int kJobObjectMemoryUsageInformation = 28;

class WindowsMemorySource final : public MemorySource {
public:
    // The sources are asked one after another and independently: a call that fails leaves its own
    // figures unset and the rest are still read.
    MemoryReading Read() override {
        MemoryReading r;
        MEMORYSTATUSEX status{};
        // The call refuses a structure whose length is not filled in beforehand.
        status.dwLength = sizeof status;
        if (::GlobalMemoryStatusEx(&status)) {
            r.total = status.ullTotalPhys;
            r.available = status.ullAvailPhys;
            // The page file beyond physical memory is Windows' swap.
            if (status.ullTotalPageFile >= status.ullTotalPhys)
                r.swapTotal = status.ullTotalPageFile - status.ullTotalPhys;
            // The difference of the two available figures can exceed the swap itself, hence the
            // cap. With 16 GB physical, a 20 GB page file total, 9 GB and 15 GB available, swap is
            // 4 GB and the difference 6 GB, so 4 GB is reported as free.
            if (status.ullAvailPageFile >= status.ullAvailPhys && r.swapTotal)
                r.swapFree = std::min<std::uint64_t>(status.ullAvailPageFile - status.ullAvailPhys, *r.swapTotal);
        }
        SYSTEM_INFO info{};
        ::GetSystemInfo(&info);
        if (info.dwPageSize) r.pageSize = info.dwPageSize;

        BOOL inJob = FALSE;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        DWORD returned = 0;
        // A null job handle means the job this process runs in, so membership is settled first.
        if (::IsProcessInJob(::GetCurrentProcess(), nullptr, &inJob) && inJob &&
            ::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits,
                                        &returned)) {
            JobMemoryReading job = windows_memory::JobLimits(limits);
            PROCESS_MEMORY_COUNTERS_EX counters{};
            counters.cb = sizeof counters;
            // The size passed tells the call that the longer structure is meant, which is what
            // gets PrivateUsage filled. That is committed memory, the same measure the process
            // limit applies to.
            if (::K32GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                          sizeof counters))
                job.processUsed = counters.PrivateUsage;
            JobMemoryUsage usage{};
            // A system that does not know this class fails the call; the job's usage then stays
            // unset while its limits are still reported.
            if (::QueryInformationJobObject(nullptr, static_cast<JOBOBJECTINFOCLASS>(kJobObjectMemoryUsageInformation),
                                            &usage, sizeof usage, &returned))
                job.jobUsed = usage.JobMemory;
            // A job that limits neither kind of memory is left out, whatever usage was read.
            if (job.processLimit || job.jobLimit) r.job = job;
        }

        // Zero means the processor has no large pages, and no entry is added.
        if (const SIZE_T large = ::GetLargePageMinimum()) {
            HugePageReading h;
            h.size = large;  // Windows allocates large pages on demand: no pool to count
            r.hugePages.push_back(h);
        }

        ULONG highest = 0;
        // This is the highest node number, not a count, so the loop includes it. The bound keeps
        // the loop short and the node numbers within USHORT.
        if (::GetNumaHighestNodeNumber(&highest) && highest < 1024) {
            const std::vector<std::int32_t> bases = GroupBases();
            for (ULONG node = 0; node <= highest; ++node) {
                GROUP_AFFINITY affinity{};
                // Node numbers may have gaps; one the system does not answer for is skipped and
                // the walk goes on.
                if (!::GetNumaNodeProcessorMaskEx(static_cast<USHORT>(node), &affinity)) continue;
                NumaNodeReading n;
                n.node = static_cast<std::int32_t>(node);
                windows_info::AddGroupMask(bases, affinity.Group, affinity.Mask, &n.cpus);
                ULONGLONG free = 0;
                if (::GetNumaAvailableMemoryNodeEx(static_cast<USHORT>(node), &free)) n.free = free;
                r.nodes.push_back(std::move(n));
            }
        }
        return r;
    }
};

// NtQuerySystemInformation's SystemProcessorPerformanceInformation.
struct ProcessorTimes {
    // Order and sizes follow what the system writes. The number of entries is the returned length
    // divided by this structure's size, so a changed field would shift the readings.
    LARGE_INTEGER IdleTime, KernelTime, UserTime, DpcTime, InterruptTime;
    ULONG InterruptCount;
};
using QuerySystemInformation = LONG(WINAPI*)(int, void*, ULONG, ULONG*);
constexpr int kSystemProcessorPerformanceInformation = 8;

// The processor times are running totals, so a load comes from the difference between two readings
// with a wait between them.
class WindowsLoadSource final : public LoadSource {
public:
    LoadReading Read() override {
        LoadReading r;
        FILETIME idle, kernel, user;
        if (::GetSystemTimes(&idle, &kernel, &user)) {
            // The kernel time holds the idle time.
            CpuTimesReading t;
            t.idle = Ticks(idle);
            const std::uint64_t all = Ticks(kernel) + Ticks(user);
            // With idle 70, kernel 80 and user 20, all is 100 and busy 30. The comparison keeps
            // the unsigned subtraction from wrapping to a huge figure.
            t.busy = all >= t.idle ? all - t.idle : 0;
            r.total = t;
        }
        if (const QuerySystemInformation query = Query()) {
            // Room for one full processor group, which holds at most 64 logical processors.
            std::vector<ProcessorTimes> times(64);
            ULONG length = 0;
            // The result is an NTSTATUS: negative values are failures, and then no per-processor
            // times are given.
            if (query(kSystemProcessorPerformanceInformation, times.data(),
                      static_cast<ULONG>(times.size() * sizeof(ProcessorTimes)), &length) >= 0) {
                // Only entries the system wrote are read, and no more than the buffer holds.
                const std::size_t count = std::min<std::size_t>(length / sizeof(ProcessorTimes), times.size());
                for (std::size_t i = 0; i < count; ++i) {
                    CpuTimesReading t;
                    t.idle = static_cast<std::uint64_t>(times[i].IdleTime.QuadPart);
                    const std::uint64_t all = static_cast<std::uint64_t>(times[i].KernelTime.QuadPart) +
                                              static_cast<std::uint64_t>(times[i].UserTime.QuadPart);
                    t.busy = all >= t.idle ? all - t.idle : 0;
                    r.perCpu.push_back(t);
                }
            }
        }
        ULONGLONG unbiased = 0;  // 100 ns since boot, not counting sleep
        if (::QueryUnbiasedInterruptTime(&unbiased)) r.sinceBootNs = static_cast<std::int64_t>(unbiased) * 100;
        BOOL inJob = FALSE;
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        DWORD returned = 0;
        // These totals cover the whole job, including its processes that have already ended, in
        // 100 ns units; the factor 100 makes them nanoseconds.
        if (::IsProcessInJob(::GetCurrentProcess(), nullptr, &inJob) && inJob &&
            ::QueryInformationJobObject(nullptr, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                        &returned))
            r.groupUsageNs =
                static_cast<std::uint64_t>(accounting.TotalUserTime.QuadPart + accounting.TotalKernelTime.QuadPart) *
                100;
        return r;
    }

    // Rounds to the nearest millisecond, so 0.0016 seconds waits 2 ms. Zero or a negative time
    // returns at once.
    void Wait(double seconds) override {
        if (seconds > 0) ::Sleep(static_cast<DWORD>(seconds * 1000.0 + 0.5));
    }

private:
    static QuerySystemInformation Query() {
        // Looked up once, and a null result is kept too. ntdll is already mapped in the process,
        // so its handle is taken without adding a reference and nothing has to be freed.
        static const QuerySystemInformation query = [] {
            const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
            return ntdll ? reinterpret_cast<QuerySystemInformation>(::GetProcAddress(ntdll, "NtQuerySystemInformation"))
                         : nullptr;
        }();
        return query;
    }
};

}  // namespace

// One instance, built at the first call and shared by later callers; it has no fields, so a
// reading leaves nothing behind for the next.
MemorySource& NativeMemorySource() {
    static WindowsMemorySource source;
    return source;
}

LoadSource& NativeLoadSource() {
    static WindowsLoadSource source;
    return source;
}

}  // namespace hostcaps::platform
