// PerfCounterQuery: one query of the Performance Data Helper library, loaded
// by name at run time, with its counters and a ring of the last 20 raw
// samples of each since its last reading without a value, over which the
// library computes minimum, maximum and mean.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/windows/perfdata.h"

namespace hostcaps::platform::pdh {

constexpr int kRingSize = 20;
constexpr std::int32_t kFailedValue = -999;
constexpr std::size_t kCounterPathCapacity = 1024;
constexpr std::size_t kNameCapacity = 2048;

struct CounterSlot {
    std::int32_t id = 0;
    std::int32_t lastValue = 0;
    platform::PDH_HCOUNTER counterHandle = nullptr;
    std::int32_t nextIndex = 0;    // where the next raw sample goes
    std::int32_t oldestIndex = 0;  // the oldest raw sample held
    std::int32_t sampleCount = 0;  // 0 to kRingSize
    platform::PDH_RAW_COUNTER rawSamples[kRingSize] = {};
};

class PerfCounterQuery {
public:
    PerfCounterQuery() = default;
    ~PerfCounterQuery();
    PerfCounterQuery(const PerfCounterQuery&) = delete;
    PerfCounterQuery& operator=(const PerfCounterQuery&) = delete;

    // Loads "PDH.dll", finds the nine entry points and opens the query.
    bool Initialize();

    // The new counter's id (0 or more), or -1.
    std::int32_t AddCounter(const platform::WCHAR* counterPath);
    // The "% Processor Time" counter of a process instance; as AddCounter.
    std::int32_t AddProcessTimeCounter(const platform::WCHAR* instanceName);

    CounterSlot* FindCounter(std::int32_t id);
    bool RemoveCounter(std::int32_t id);

    bool Collect();
    // The counter's value, or kFailedValue; a good value also takes a raw
    // sample into the ring, a reading without a value empties the ring (the
    // samples before it may be of another process of the instance name).
    std::int32_t GetFormattedValue(std::int32_t id);
    bool TakeRawSample(CounterSlot& slot);
    // Empties the ring: the next sample is its first.
    static void RestartRing(CounterSlot& slot);
    // Minimum, maximum and mean over the ring; the outputs are written only
    // when it returns true.
    bool GetStatistics(std::int32_t id, std::int32_t* minimum, std::int32_t* maximum, std::int32_t* mean);

    // Removes the counters, closes the query and frees the library. Releases
    // only what Initialize acquired; a second call does nothing more.
    void Shutdown();

    // Entry points, null until found.
#define HOSTCAPS_PDH_MEMBER(Export, Declared, member, ...) platform::Export##Fn member = nullptr;
    HOSTCAPS_PDH_FUNCTIONS(HOSTCAPS_PDH_MEMBER)
#undef HOSTCAPS_PDH_MEMBER

    platform::PDH_HQUERY queryHandle = nullptr;
    std::vector<std::unique_ptr<CounterSlot>> counters;
    std::int32_t nextId = 0;
    platform::LibraryHandle library = nullptr;

    // True while the query is open: all nine entry points were found and
    // PdhOpenQuery succeeded.
    bool IsReady() const { return queryOpen_; }

private:
    bool queryOpen_ = false;
};

// The index of the object "Process" and of the counter "% Processor Time" in
// a "Counter 009" table of byteCount bytes, -1 for a name not found. Never
// reads past the data, whether or not it ends with the empty string.
void FindProcessTimeIndexes(const platform::WCHAR* table, std::size_t byteCount, std::int32_t* objectIndex,
                            std::int32_t* counterIndex);

}  // namespace hostcaps::platform::pdh
