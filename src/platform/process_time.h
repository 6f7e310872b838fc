// The process-time seam: the processor time of the process an instance name
// stands for, as each system reports it. A system that names and follows its
// process instances itself (Windows' performance counters) opens a source of
// an instance name; one that lists its processes (Linux's /proc) gives the
// table of them (platform/process_table.h), over which the core's rules
// name and follow them (core/usage/instance_names.h). The rules that turn
// readings into usage are the core's (core/usage/cpu_usage.h). Tests install
// a fake with ScopedProcessTimes.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/process_table.h"
#include "platform/scoped_override.h"

namespace hostcaps::platform {

// One reading of the process the instance name stands for now.
struct ProcessTimeReading {
    bool valid = false;              // a process answers to the name and was read
    std::int64_t processorTime = 0;  // its processor time so far: all threads, user and system, 100 ns units
    std::int64_t time = 0;           // when it was read: a monotonic clock, 100 ns units
    std::uint32_t process = 0;       // which process: counts up with each process followed under the name
    int pid = 0;                     // its process id where the system says, else 0
};

class ProcessTimeSource {
public:
    virtual ~ProcessTimeSource() = default;
    virtual ProcessTimeReading Read() = 0;
};

// Opens sources of instance names, or gives the table of processes.
class ProcessTimes {
public:
    virtual ~ProcessTimes() = default;
    // The processes as the system lists them, when the core names them;
    // null when the system names its instances itself (Open).
    virtual ProcessTable* Table() { return nullptr; }
    // A source of the instance name: UTF-8, where a UTF-16 surrogate that no
    // character pairs with is written as its three bytes (ED A0..BF xx), and
    // one of U+DC80..U+DCFF stands for the byte it escapes. Null when the
    // system has no source (or a table: Table()) or memory ran out.
    virtual std::unique_ptr<ProcessTimeSource> Open(std::string_view instance) = 0;
};

ProcessTimes& NativeProcessTimes();
ProcessTimes& Processes();
using ScopedProcessTimes = ScopedOverride<ProcessTimes>;

}  // namespace hostcaps::platform
