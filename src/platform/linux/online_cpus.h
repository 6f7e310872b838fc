// The processors the kernel has online, as its list file names them ("0-3,8").
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostcaps::platform {

constexpr const char* kOnlineCpuList = "/sys/devices/system/cpu/online";

// The processors below 64 that a list such as "0-3,8\n" names, one bit each;
// the list is read up to its first malformed entry.
std::uint64_t ParseCpuListMask(const char* text, std::size_t length);

// The mask of the list file at path; 0 when it cannot be read (missing, or a
// FIFO or device where the file should be: never waited on) or names none.
std::uint64_t ReadOnlineCpuMask(const char* path);

}  // namespace hostcaps::platform
