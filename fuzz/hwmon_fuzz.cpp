// The hwmon and thermal zone readers and the temperature facts over a tree
// made from the input (fuzz/tree.h): hwmon/ is read as the hwmon class
// folder, thermal/ as the thermal one, cpu/ as the cpufreq folder and
// cpuinfo as /proc/cpuinfo. Whatever
// the files hold, every sensor has a name, a kind of the six, names and
// labels of clean UTF-8 that cleaning leaves as they are, and readings of
// plausible degrees; every clock is plausible.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/clocks/clocks.h"
#include "core/thermal/temperatures.h"
#include "platform/linux/sysfs/cpufreq.h"
#include "platform/linux/sysfs/hwmon.h"
#include "tree.h"

using namespace hostcaps;
using namespace hostcaps::platform;

namespace {

void CheckDegrees(const std::optional<double>& c) {
    if (c && !(*c >= -273.15 && *c <= 1000)) std::abort();
}

void CheckMhz(const std::optional<double>& m) {
    if (m && !(*m > 0 && *m <= 100000)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::FileTree tree;
    const std::string& root = tree.Build(std::string_view(reinterpret_cast<const char*>(data), size));
    ThermalReading reading;
    reading.hwmon = ReadHwmon(root + "/hwmon");
    reading.zones = ReadThermalZones(root + "/thermal");
    if (reading.hwmon.size() > kMostHwmonDevices || reading.zones.size() > kMostThermalZones) std::abort();
    for (const thermal::Sensor& s : thermal::SensorsFromReading(reading)) {
        if (s.name.empty() || thermal::CleanText(s.name) != s.name) std::abort();
        if (s.label && thermal::CleanText(*s.label) != s.label) std::abort();
        static const char* const kKinds[] = {"cpu", "gpu", "nvme", "battery", "board", "other"};
        bool known = false;
        for (const char* k : kKinds) known = known || s.kind == k;
        if (!known) std::abort();
        CheckDegrees(s.celsius);
        CheckDegrees(s.high_c);
        CheckDegrees(s.critical_c);
    }
    const clocks::Clocks c = clocks::ClocksFromReading(ReadCpufreq(root + "/cpu", root + "/cpuinfo"), nullptr);
    CheckMhz(c.base_mhz);
    CheckMhz(c.max_mhz);
    CheckMhz(c.min_mhz);
    for (const clocks::CpuClock& cpu : c.per_cpu) {
        CheckMhz(cpu.current_mhz);
        CheckMhz(cpu.min_mhz);
        CheckMhz(cpu.max_mhz);
        if (cpu.min_mhz && cpu.max_mhz && *cpu.min_mhz > *cpu.max_mhz) std::abort();
    }
    return 0;
}
