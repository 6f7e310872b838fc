// The processor-time clock of one bound process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/linux/proc/proc_stat.h"

namespace hostcaps::platform::proc {

// Processor time of one process, all threads, user and system, in 100 ns
// units. With the CPU-time clock the reading has nanosecond precision;
// without it (not permitted, or a tree that is not the live /proc) the
// kernel's tick counts from the stat file are used. The process is followed
// by an open descriptor (pidfd or its stat file), so a pid taken over by
// another process is never read as the bound one.
class ProcessClock {
public:
    ProcessClock() = default;
    ~ProcessClock();
    ProcessClock(const ProcessClock&) = delete;
    ProcessClock& operator=(const ProcessClock&) = delete;

    // Binds the process of entry under root. False when it has gone by now.
    bool Open(const std::string& root, const ProcessEntry& entry, bool useCpuClock);

    // The processor time so far; false when the bound process has exited.
    bool Read(std::int64_t* time100ns);

    void Close();
    bool IsOpen() const { return pid_ > 0; }
    // Whether entry is the bound process: its pid and its start time.
    bool Follows(const ProcessEntry& entry) const {
        return pid_ > 0 && entry.pid == pid_ && entry.startTime == startTime_;
    }
    bool UsesCpuClock() const { return haveClock_; }
    int Pid() const { return pid_; }

private:
    bool ReadStat(StatFields* fields, char* buffer, std::size_t capacity);

    int pid_ = 0;
    std::uint64_t startTime_ = 0;
    int statFd_ = -1;
    int pidFd_ = -1;
    bool haveClock_ = false;
    int clock_ = 0;  // clockid_t
};

// Clock ticks per second of the stat file's times.
std::int64_t TicksPerSecond();

}  // namespace hostcaps::platform::proc
