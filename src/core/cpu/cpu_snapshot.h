// The process-wide processor record and the snapshot that fills it.
#pragma once

#include <cstddef>

#include "core/records.h"
#include "platform/kernel.h"

namespace hostcaps::cpu {

// The one process-wide record; the same address for the life of the process.
CPUState* ProcessCPUState();

// Runs the whole identification, refills the process-wide record and returns
// its address (never null).
CPUState* SnapshotCPUState();

// Capacities, in wide characters with the terminating zero, of the buffers
// that locate the feature-probe library.
constexpr std::size_t kModulePathCapacity = 260;
constexpr std::size_t kDriveCapacity = 3;
constexpr std::size_t kDirectoryCapacity = 256;
constexpr std::size_t kLibraryPathCapacity = 260;

// The full path of the feature-probe library in the directory of the module
// whose path is given: drive, directory and library name. False, with the
// output empty, when the path has no directory or a part does not fit its
// buffer.
bool ComposeFeatureProbePath(const platform::WCHAR* modulePath, platform::WCHAR (&libraryPath)[kLibraryPathCapacity]);

}  // namespace hostcaps::cpu
