// The thermal zone counters' instances as PDH gives them: the one call that
// fills a caller's buffer with a wildcard counter's instances
// (PdhGetFormattedCounterArrayW), made bounded, apart from the query so that
// tests can put a fake in its place.
#pragma once

#include <vector>

#include "platform/windows/sdk.h"
#include "platform/windows/thermal_zones.h"

namespace hostcaps::platform {

using PdhCounterArrayFn = ::PDH_STATUS(WINAPI*)(::PDH_HCOUNTER, DWORD, DWORD*, DWORD*, ::PDH_FMT_COUNTERVALUE_ITEM_W*);

// The most bytes an instance array may take, the tries at a buffer while the
// instances grow between the calls, the longest instance name read.
constexpr DWORD kMostCounterArrayBytes = 1u << 20;
constexpr int kCounterArrayTries = 3;
constexpr std::size_t kMostInstanceNameChars = 256;

// The counter's instances with a valid value, as doubles without the
// counter's scale, at most kMostThermalZones; none when the call fails, asks
// for more than kMostCounterArrayBytes or keeps asking for more.
std::vector<InstanceValue> ReadCounterArray(PdhCounterArrayFn array, ::PDH_HCOUNTER counter);

}  // namespace hostcaps::platform
