// The Windows memory and load sources as the system (or Wine) reports them:
// the physical memory agrees with the host's, a job object with a process
// memory limit made by the test reads as the limit, the processors' times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/load/load_facts.h"
#include "core/memory/memory_facts.h"
#include "platform/memory_source.h"
#include "platform/windows/memory_windows.h"
#include "platform/windows/sdk.h"

namespace hostcaps::platform {
namespace {

bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Under Wine, the host's MemTotal (its root is drive Z:), in bytes.
std::uint64_t HostMemTotal() {
    std::FILE* f = std::fopen("Z:\\proc\\meminfo", "r");
    if (!f) return 0;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "MemTotal: %llu kB", &kib) == 1) break;
    std::fclose(f);
    return kib * 1024;
}

TEST(WindowsMemory, ThePhysicalMemoryIsTheHosts) {
    const memory::Memory m = memory::MemoryFromReading(NativeMemorySource().Read());
    ASSERT_TRUE(m.total_bytes);
    ASSERT_TRUE(m.available_bytes);
    EXPECT_LE(*m.available_bytes, *m.total_bytes);
    EXPECT_GT(m.page_size, 0u);
    if (!UnderWine()) return;
    const std::uint64_t host = HostMemTotal();
    if (host == 0) GTEST_SKIP() << "the host's /proc/meminfo is not at Z:";
    // Wine counts the memory in pages of its own and may leave out the last.
    EXPECT_LE(*m.total_bytes, host);
    EXPECT_GE(*m.total_bytes, host - 64 * 1024);
}

TEST(WindowsMemory, AJobsProcessMemoryLimitIsTheLimit) {
    // This test's own process goes into the job (each test runs in a
    // process of its own); the job ends with the process.
    const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.ProcessMemoryLimit = 768u * 1024 * 1024;
    ASSERT_TRUE(::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
    if (!::AssignProcessToJobObject(job, ::GetCurrentProcess())) {
        ::CloseHandle(job);
        GTEST_SKIP() << "this process cannot be put in a job here";
    }
    // Wine keeps the job but not its extended limits (it answers the query
    // with none set): there the structure is checked below instead.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION seen{};
    DWORD returned = 0;
    if (UnderWine() &&
        (!::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &seen, sizeof seen, &returned) ||
         seen.ProcessMemoryLimit == 0)) {
        ::CloseHandle(job);
        GTEST_SKIP() << "Wine keeps no job memory limits";
    }
    const memory::Memory m = memory::MemoryFromReading(NativeMemorySource().Read());
    ::CloseHandle(job);
    ASSERT_TRUE(m.limit_bytes);
    EXPECT_EQ(*m.limit_bytes, 768u * 1024 * 1024);
    ASSERT_TRUE(m.used_bytes);
    EXPECT_GT(*m.used_bytes, 0u);
    ASSERT_TRUE(m.usable_bytes);
    EXPECT_LE(*m.usable_bytes, 768u * 1024 * 1024 - *m.used_bytes);
    EXPECT_EQ(m.limited_by, *m.usable_bytes < *m.available_bytes ? "job" : "physical");
}

TEST(WindowsMemory, TheJobsLimitsAreThoseItsFlagsSet) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.ProcessMemoryLimit = 1 << 20;
    limits.JobMemoryLimit = 1 << 30;
    JobMemoryReading job = windows_memory::JobLimits(limits);
    EXPECT_FALSE(job.processLimit);
    EXPECT_FALSE(job.jobLimit);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    job = windows_memory::JobLimits(limits);
    EXPECT_EQ(job.processLimit, 1u << 20);
    EXPECT_FALSE(job.jobLimit);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_JOB_MEMORY;
    job = windows_memory::JobLimits(limits);
    job.processUsed = 1 << 19;
    job.jobUsed = 1 << 29;
    MemoryReading r;
    r.available = 1ull << 40;
    r.job = job;
    const memory::Memory m = memory::MemoryFromReading(r);
    EXPECT_EQ(m.limit_bytes, 1u << 20);
    EXPECT_EQ(m.usable_bytes, 1u << 19);
    EXPECT_EQ(m.limited_by, "job");
}

TEST(WindowsLoad, TheProcessorsTimesAreRead) {
    const LoadReading r = NativeLoadSource().Read();
    ASSERT_TRUE(r.total);
    EXPECT_GT(r.total->busy + r.total->idle, 0u);
    EXPECT_TRUE(r.sinceBootNs);
    EXPECT_FALSE(r.loadAverage);
    // Each processor of the process's group (at most 64), by NtQuerySystemInformation.
    EXPECT_EQ(r.perCpu.size(), std::min<std::size_t>(64, ::GetActiveProcessorCount(0)));
    load::Load l = load::LoadBetween(load::BootReading(r), r);
    ASSERT_TRUE(l.busy);
    EXPECT_GE(*l.busy, 0.0);
    EXPECT_LE(*l.busy, 1.0);
}

}  // namespace
}  // namespace hostcaps::platform
