// The processors the kernel has online, as its list file names them ("0-3,8").
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostcaps::platform {

constexpr const char* kOnlineCpuList = "/sys/devices/system/cpu/online";

struct CpuList {
    std::uint64_t mask = 0;  // the processors below 64, one bit each
    std::size_t count = 0;   // how many the list names, those past 63 too
};

// A list such as "0-3,8\n", read up to its first malformed entry.
CpuList ParseCpuList(const char* text, std::size_t length);

// The list file at path; no processors when it cannot be read (missing, or
// a FIFO or device where the file should be: never waited on). The C
// library's count of online processors reads the same file with a plain
// open(), which a FIFO holds forever: this is the one to ask.
CpuList ReadOnlineCpus(const char* path);

}  // namespace hostcaps::platform
