// The processors' clocks on Linux from cpufreq: for each online processor
// (the cpu folder's online list) its policy folder (cpuN/cpufreq, shared by
// the processors of one policy and read once for them), with the clock now
// (scaling_cur_freq, else cpuinfo_cur_freq), the hardware limits
// (cpuinfo_min_freq, cpuinfo_max_freq), the base clock (base_frequency, where
// the driver gives one) and the governor; the boost switches cpufreq/boost
// and intel_pstate/no_turbo. Where no online processor has a policy folder
// (virtual machines mostly), the clock now is /proc/cpuinfo's "cpu MHz" of
// each processor. Every file is read as the other sysfs
// attributes (attribute_file.h): a FIFO, a folder, garbage or a missing file
// is no value for that figure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock_source.h"

namespace hostcaps::platform {

constexpr const char* kCpuinfoPath = "/proc/cpuinfo";

// The readings under root (/sys/devices/system/cpu), with cpuinfo's clocks
// where no processor has cpufreq. No processors when the online list cannot
// be read.
ClockReading ReadCpufreq(const std::string& root, const std::string& cpuinfo = kCpuinfoPath);

// The "cpu MHz" of each "processor" of /proc/cpuinfo's text, by number
// (x86 gives it; other processors give none): (number, MHz) pairs in the
// text's order, at most one per processor.
std::vector<std::pair<int, double>> ParseCpuinfoMhz(std::string_view text);

// A cpufreq figure in kHz as the kernel writes it (decimal digits), in MHz;
// empty for anything else.
std::optional<double> ParseKhz(const std::string& text);

// A switch file's "0" or "1"; empty for anything else.
std::optional<bool> ParseSwitch(const std::string& text);

}  // namespace hostcaps::platform
