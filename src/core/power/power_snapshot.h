// The process-wide power record and the snapshot that fills it.
#pragma once

#include "core/records.h"

namespace hostcaps {

// The one process-wide record; the same address for the life of the process.
PowerState* ProcessPowerState();

// Reads the system power status into the process-wide record and returns its
// address, or null when the status cannot be read (the record is untouched).
PowerState* SnapshotPowerState();

// The fraction stored for a BatteryLifePercent byte: n times the
// single-precision 0.01, capped at 1.0.
float BatteryFraction(unsigned n);

}  // namespace hostcaps
