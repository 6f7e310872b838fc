// The process-wide power record and the snapshot that fills it.
#pragma once

#include <cstdint>

#include "core/records.h"

namespace hostcaps::power {

// The one process-wide record; the same address for the life of the process.
PowerState* ProcessPowerState();

// Reads the system power status into the process-wide record and returns its
// address, or null when the status cannot be read (the record is untouched).
PowerState* SnapshotPowerState();

// The signed field stored for a time in seconds: the time itself when it
// fits, else -1 (no estimate), as for the all-bits-set "no estimate" of the
// system's status. A time never wraps to a negative number.
std::int32_t BatterySeconds(std::uint32_t seconds);

// The fraction stored for a BatteryLifePercent byte: n times the
// single-precision 0.01, capped at 1.0.
float BatteryFraction(unsigned n);

}  // namespace hostcaps::power
