// The process-wide processor record and the snapshot that fills it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/records.h"

namespace hostcaps::cpu {

// The one process-wide record; the same address for the life of the process.
CPUState* ProcessCPUState();

// Runs the whole identification, refills the process-wide record and returns
// its address (never null).
CPUState* SnapshotCPUState();

// Capacities, in the 16-bit units Windows counts a path in
// (platform::Utf16UnitCount) with the terminating zero, of the parts of the
// path that locates the feature-probe library.
constexpr std::size_t kModulePathCapacity = 260;
constexpr std::size_t kDriveCapacity = 3;
constexpr std::size_t kDirectoryCapacity = 256;
constexpr std::size_t kLibraryPathCapacity = 260;

// The full path of the feature-probe library in the directory of the module
// whose path is given: drive, directory and library name. Empty when the
// path has no directory or a part does not fit its capacity.
std::string FeatureProbePath(std::string_view modulePath);

}  // namespace hostcaps::cpu
