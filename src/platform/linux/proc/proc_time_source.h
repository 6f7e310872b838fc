// The process-time source on Linux: an instance name resolved over /proc
// at each reading, and the processor-time clock of the process it stands
// for.
#pragma once

#include <cstdint>
#include <string>

#include "platform/process_time.h"

namespace hostcaps::platform::proc {

// A name that no process has (yet, or any more) is looked up again at most
// once per this interval (100 ns units: half a second), so that such a
// source costs little and a process that starts later is found within the
// next second.
constexpr std::int64_t kAbsentLookupInterval = 5000000;

// The sources of one /proc tree.
class ProcProcessTimes final : public ProcessTimes {
public:
    // root: the proc file system's tree. useCpuClock: read processor time
    // from the process's CPU-time clock where permitted (false reads the
    // tree's tick counts, for trees other than the live one). monotonicNow:
    // the clock of the readings (100 ns units), null for the system's
    // monotonic clock.
    explicit ProcProcessTimes(std::string root, bool useCpuClock = true, std::int64_t (*monotonicNow)() = nullptr);
    std::unique_ptr<ProcessTimeSource> Open(std::string_view instance) override;

private:
    std::string root_;
    bool useCpuClock_;
    std::int64_t (*monotonicNow_)();
};

}  // namespace hostcaps::platform::proc
