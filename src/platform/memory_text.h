// The text forms in which Linux reports memory and processor load:
// /proc/meminfo and a NUMA node's meminfo, a control group's memory.stat and
// cpu.stat, its limit files, pressure (PSI) lines, /proc/stat's cpu lines,
// the transparent huge pages' mode, a node's distances, /proc/loadavg.
// Plain parsing of bytes (no file access), so that tests and fuzz targets
// feed them anything; each returns empty (or false) for text that is not of
// its form, never a guess.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace hostcaps::platform::memory_text {

// The fields of /proc/meminfo used here, in bytes (the file's kB are KiB).
struct Meminfo {
    std::optional<std::uint64_t> total, free, available, swapTotal, swapFree;
    // The default huge page size's pages (HugePages_Total, HugePages_Free:
    // the counters of its sysfs nr_hugepages and free_hugepages) and size.
    std::optional<std::uint64_t> hugePagesTotal, hugePagesFree, hugePageSize;
    // Hugetlb: the bytes of the pools of every huge page size.
    std::optional<std::uint64_t> hugetlb;
};
Meminfo ParseMeminfo(std::string_view text);

// A node's meminfo ("Node 0 MemTotal:  123 kB"), the lines of that node only.
struct NodeMeminfo {
    std::optional<std::uint64_t> total, free;
};
NodeMeminfo ParseNodeMeminfo(std::string_view text, std::int32_t node);

// A "key value" line's value in memory.stat or cpu.stat text ("inactive_file
// 4096"); empty when the key is missing or its value is not a number.
std::optional<std::uint64_t> StatValue(std::string_view text, std::string_view key);

// A single decimal number and white space around it (memory.current,
// cpuacct.usage, nr_hugepages).
std::optional<std::uint64_t> Number(std::string_view text);

// What a limit file says.
struct Limit {
    enum Kind { kGarbage, kMax, kValue } kind = kGarbage;
    std::uint64_t value = 0;
};
// "max" or a number (v1's limit files may also read -1 for none).
Limit ParseLimit(std::string_view text);

// A pressure file's "some" (or "full") line: its avg10 in percent.
std::optional<double> PressureAvg10(std::string_view text, std::string_view kind);

// The processor times of /proc/stat's cpu lines, in clock ticks.
struct CpuTimes {
    std::int32_t cpu = -1;  // -1: the "cpu" line of all processors
    std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    bool hasSteal = false;  // the line has the steal column (Linux 2.6.11 on)
};
// The total line and every "cpuN" line, in the file's order; false when the
// text has no well-formed total line.
bool ParseProcStat(std::string_view text, CpuTimes* total, std::vector<CpuTimes>* perCpu);

// The mode in brackets of transparent_hugepage/enabled ("always [madvise]
// never"): "always", "madvise" or "never".
std::optional<std::string_view> BracketedMode(std::string_view text);

// A node's distance line ("10 21"); false for anything but numbers.
bool ParseDistances(std::string_view text, std::vector<std::int32_t>* distances);

// The huge page size of a folder's name ("hugepages-2048kB"), in bytes.
std::optional<std::uint64_t> HugePageSize(std::string_view folderName);

// /proc/loadavg's three averages.
std::optional<std::array<double, 3>> ParseLoadAverage(std::string_view text);

}  // namespace hostcaps::platform::memory_text
