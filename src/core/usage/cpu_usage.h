// CPUUsage: the processor time of one named process instance, from the
// system's process-time source (platform/process_time.h), as a mean over a
// ring of the last 20 readings.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process_time.h"

namespace hostcaps::usage {

constexpr int kRingSize = 20;
// The longest instance name measured, in UTF-16 code units: the classic
// interface's counter path "\Process(<name>)\% Processor Time" held at most
// 1023 of them.
constexpr std::size_t kInstanceNameLimit = 996;

// The number of UTF-16 code units of an instance name as the process-time
// seam writes it (platform/process_time.h): two for a character beyond
// U+FFFF, one for any other character or unpaired surrogate.
std::size_t Utf16Length(std::string_view instance);

class CPUUsage {
public:
    // name: the instance name as the process-time seam takes it; none, an
    // empty one or one longer than kInstanceNameLimit measures nothing.
    // Throws std::bad_alloc when memory runs out.
    explicit CPUUsage(std::optional<std::string_view> name);
    virtual ~CPUUsage() = default;
    CPUUsage(const CPUUsage&) = delete;
    CPUUsage& operator=(const CPUUsage&) = delete;

    // The usage as a fraction of one processor (1.0 is 100 percent), or -1.0
    // when no value can be had: the mean of the rates between consecutive
    // readings in the ring, each capped at 100 percent and the mean rounded
    // to a whole percent; the latest rate alone while the ring holds one
    // reading. A reading that gives no rate (the first, a missing process,
    // the first of a process that took the name over) empties the ring.
    double GetCPUUsage();

    // The processor time since the previous call of Read, in processors
    // (1.0 one processor fully busy; not capped, so four busy threads read
    // about 4.0), or none when there is no value: the first call, no process
    // answering to the name, the first call after the process was replaced.
    // Its baseline is its own: GetCPUUsage's ring is untouched, and calls of
    // GetCPUUsage do not move it.
    std::optional<double> Read();

    // Whether a source measures the name.
    bool Measures() const { return source_ != nullptr; }

private:
    void RestartRing();

    std::unique_ptr<platform::ProcessTimeSource> source_;
    platform::ProcessTimeReading previous_{};
    platform::ProcessTimeReading current_{};
    platform::ProcessTimeReading readBaseline_{};  // Read's previous reading
    platform::ProcessTimeReading ring_[kRingSize] = {};
    int next_ = 0;    // where the next reading goes
    int oldest_ = 0;  // the oldest reading held
    int count_ = 0;   // 0 to kRingSize
};

// The percentage of processor time between two readings, or false when they
// cannot be paired: both valid, of one process, time moving forward and the
// processor time not back.
bool Rate(const platform::ProcessTimeReading& a, const platform::ProcessTimeReading& b, double* percent);

}  // namespace hostcaps::usage
