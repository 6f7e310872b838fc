// The performance-data provider that stands in for PDH.dll on Linux: the
// object "Process" with its counter "% Processor Time" over /proc, behind
// the nine PDH entry points, and the English name table that the registry's
// performance data gives as "Counter 009".
#pragma once

#include <cstdint>
#include <string>

#include "platform/loader.h"
#include "platform/perfdata.h"

namespace hostcaps::platform::pdh {

// Name indexes, as Windows numbers them.
constexpr DWORD kProcessorTimeIndex = 6;
constexpr DWORD kProcessIndex = 230;

// A counter whose instance name no process has (yet, or any more) looks the
// name up in /proc at most once per this interval (100 ns units: half a
// second), so that such a counter costs little and a process that starts
// later is found within the next second.
constexpr std::int64_t kAbsentLookupInterval = 5000000;

// Where the provider looks for processes and how it reads time. A query
// takes the configuration in force when it is opened.
struct ProviderConfig {
    std::string procRoot = "/proc";
    // Read processor time from the process's CPU-time clock where permitted;
    // false reads the stat file's tick counts (trees other than /proc).
    bool useCpuClock = true;
    // Monotonic time in 100 ns units; null for the system's monotonic clock.
    std::int64_t (*monotonicNow)() = nullptr;
};

ProviderConfig CurrentConfig();

// Installs a configuration for the lifetime of the object (tests).
class ScopedProviderConfig {
public:
    explicit ScopedProviderConfig(ProviderConfig config);
    ~ScopedProviderConfig();
    ScopedProviderConfig(const ScopedProviderConfig&) = delete;
    ScopedProviderConfig& operator=(const ScopedProviderConfig&) = delete;

private:
    ProviderConfig previous_;
};

// The name table as "Counter 009" gives it: pairs of zero-terminated UTF-16
// strings, index then name, ended by an empty string. byteCount receives its
// size in bytes.
const WCHAR* EnglishNameTable(DWORD* byteCount);

// The export table registered as the built-in library "PDH.dll".
const BuiltinExport* Exports();

// The entry points, one per row of the PDH function table. Of them,
// PdhComputeCounterStatistics gives the minimum, maximum and mean of the
// rates between consecutive entries of the array, from firstEntry on and
// wrapping at its end, over the trailing run of entries of the process that
// the latest entry belongs to (their MultiCount).
#define HOSTCAPS_PDH_PROVIDER_ENTRY(Export, Declared, member, Result, Parameters) Result Export Parameters;
HOSTCAPS_PDH_FUNCTIONS(HOSTCAPS_PDH_PROVIDER_ENTRY)
#undef HOSTCAPS_PDH_PROVIDER_ENTRY

// The pid a counter is bound to now, 0 when none (tests).
int BoundPid(PDH_HCOUNTER counter);

}  // namespace hostcaps::platform::pdh
