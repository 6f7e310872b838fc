// The process-time seam on Linux: the table of the processes /proc shows
// (their pids, names and start times, and each one's processor-time clock),
// over which the core names and follows process instances.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/process_time.h"

namespace hostcaps::platform::proc {

// The processes of one /proc tree.
class ProcProcessTimes final : public ProcessTimes, private ProcessTable {
public:
    // root: the proc file system's tree. useCpuClock: read processor time
    // from the process's CPU-time clock where permitted (false reads the
    // tree's tick counts, for trees other than the live one). monotonicNow:
    // the clock of the readings (100 ns units), null for the system's
    // monotonic clock.
    explicit ProcProcessTimes(std::string root, bool useCpuClock = true, std::int64_t (*monotonicNow)() = nullptr);
    ~ProcProcessTimes() override;
    ProcProcessTimes(const ProcProcessTimes&) = delete;
    ProcProcessTimes& operator=(const ProcProcessTimes&) = delete;

    ProcessTable* Table() override { return this; }
    // No source of its own: the core's rules name the processes.
    std::unique_ptr<ProcessTimeSource> Open(std::string_view instance) override;

private:
    std::size_t NameLimit() const override;
    void Pids(std::vector<int>* pids) override;
    bool Read(int pid, ProcessEntry* out) override;
    bool PeekName(int pid, char* buffer, std::size_t capacity, std::string_view* name) override;
    std::unique_ptr<BoundProcess> Bind(const ProcessEntry& entry) override;
    std::int64_t Now() override;

    // The tree's folder, opened at the first use and kept for the names'
    // cheap reads (-1: it could not be opened).
    int Folder();

    std::string root_;
    bool useCpuClock_;
    std::int64_t (*monotonicNow_)();
    std::atomic<int> folder_{-2};  // -2: not opened yet
};

}  // namespace hostcaps::platform::proc
