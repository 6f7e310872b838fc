// The process-wide processor record and the snapshot that fills it.
#pragma once

#include "binding/records.h"

namespace hostcaps {

// The one process-wide record; the same address for the life of the process.
CPUState* ProcessCPUState();

// Runs the whole identification, refills the process-wide record and returns
// its address (never null).
CPUState* SnapshotCPUState();

}  // namespace hostcaps
