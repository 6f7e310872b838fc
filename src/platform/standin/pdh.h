// The performance-data provider that stands in for PDH.dll where the system
// has none: the object "Process" with its counter "% Processor Time", behind
// the nine PDH entry points, and the English name table that the registry's
// performance data gives as "Counter 009". Handles, counter paths, rates,
// formats and statistics are PDH's and live here; the processes come from
// the system's process source (CounterProcess, made by platform/<os>/).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

// Where the process source looks for processes and how the provider reads
// time. A query takes the configuration in force when it is opened.
struct ProviderConfig {
    // The process source's tree (Linux: the proc file system).
    std::string procRoot = "/proc";
    // Read processor time from the process's CPU-time clock where permitted;
    // false reads the tree's tick counts (trees other than the live one).
    bool useCpuClock = true;
    // Monotonic time in 100 ns units; null for the system's monotonic clock.
    std::int64_t (*monotonicNow)() = nullptr;
};

ProviderConfig CurrentConfig();

// The process one counter measures, as the system's process source finds and
// follows it.
class CounterProcess {
public:
    virtual ~CounterProcess() = default;
    // Binds the process that answers to a PDH instance name now ("name",
    // "name#<k>", "name_<pid>", "_<pid>"); false when none does. A source
    // is asked for one instance name all its life; "_<pid>" binds no process
    // once the one it bound has ended.
    virtual bool Bind(std::u16string_view instance) = 0;
    // Whether the instance name still stands for the bound process: names
    // mean what they mean now (a process that took another name, or a
    // "name#1" that is the first of its name now, is not the one).
    virtual bool StandsFor(std::u16string_view instance) = 0;
    // The bound process's processor time so far (all threads, user and
    // system, 100 ns units); false when it has exited.
    virtual bool Read(std::int64_t* time100ns) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual int Pid() const = 0;
};

// A counter's process source, unbound, under the configuration; null when
// out of memory. Defined by the system's folder (platform/<os>/).
std::unique_ptr<CounterProcess> NewCounterProcess(const ProviderConfig& config);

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
