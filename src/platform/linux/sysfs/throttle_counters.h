// Processor throttling from the kernel's thermal throttle counters (Intel's
// thermal_throttle/package_throttle_count, one counter per package, counting
// the times the package was held back for heat or power).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hostcaps::platform {

constexpr const char* kCpuRoot = "/sys/devices/system/cpu";

class ThrottleCounters {
public:
    explicit ThrottleCounters(std::string cpuRoot) : root_(std::move(cpuRoot)) {}

    // The counters now, one per package, or empty where the system has none
    // (or one cannot be read). The packages and their counters are found at
    // the first call; a package without one means none are read.
    std::optional<std::vector<std::uint64_t>> Sample();

private:
    std::string root_;
    bool found_ = false;
    std::vector<std::string> counters_;  // one file per package
};

// Whether the processor is being throttled: the counters rose between two
// samples. A call Begin()s and End()s its reading; the samples compared are
// the last one taken, when that is at most kRecentSeconds old, else one taken
// at Begin(). Unknown without counters.
class ThrottleWatch {
public:
    static constexpr double kRecentSeconds = 5.0;
    explicit ThrottleWatch(std::string cpuRoot) : counters_(std::move(cpuRoot)) {}
    void Begin(double now);
    std::optional<bool> End(double now);

private:
    ThrottleCounters counters_;
    std::optional<std::vector<std::uint64_t>> base_;
    double baseTime_ = 0;
};

}  // namespace hostcaps::platform
