// The ACPI thermal zones as Windows' "Thermal Zone Information" performance
// counters give them, readable without administrator rights: one instance
// per zone ("\_TZ.TZ00"), its "Temperature" in kelvin and, where the system
// has it, its "High Precision Temperature" in tenths of kelvin. The counter
// set has no trip points. The reader is the seam tests replace; the
// conversion to the thermal source's readings is plain C++.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/thermal_source.h"

namespace hostcaps::platform {

// One instance of the counter set.
struct ZoneCounters {
    std::string instance;                  // its name, UTF-8
    std::optional<double> kelvin;          // "Temperature"
    std::optional<double> tenthsOfKelvin;  // "High Precision Temperature"
};

class ThermalCounterReader {
public:
    virtual ~ThermalCounterReader() = default;
    // The instances now, in the system's order; none when the counter set
    // is missing or cannot be read.
    virtual std::vector<ZoneCounters> Read() = 0;
};

// The most zones listed.
constexpr std::size_t kMostThermalZones = 64;
// A reading above this many kelvin is no temperature.
constexpr double kMostKelvin = 500.0;

// The instances as thermal zones: numbered in order, the type the instance
// name, kind "board" ("cpu" where the name's last part starts with "CPU"),
// the reading in millidegrees Celsius from the high-precision counter where
// it is plausible, else from the whole kelvins; no reading for a value not
// above 0 K, above kMostKelvin or not finite. At most kMostThermalZones.
ThermalReading ZonesFromCounters(const std::vector<ZoneCounters>& counters);

// The two counters' instances, joined by name in the order of the first
// (instances only the second has follow); each name once.
struct InstanceValue {
    std::string instance;
    double value = 0;
};
std::vector<ZoneCounters> JoinZoneCounters(const std::vector<InstanceValue>& kelvin,
                                           const std::vector<InstanceValue>& tenthsOfKelvin);

// The thermal source over a reader.
class CounterThermalSource final : public ThermalSource {
public:
    explicit CounterThermalSource(ThermalCounterReader& reader) : reader_(reader) {}
    ThermalReading Read() override { return ZonesFromCounters(reader_.Read()); }

private:
    ThermalCounterReader& reader_;
};

}  // namespace hostcaps::platform
