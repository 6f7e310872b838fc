// The temperature seam: the sensors the system reports, as plain readings in
// the kernel's millidegrees Celsius: hwmon devices' temperature channels and
// thermal zones on Linux, the ACPI thermal zones' performance counters on
// Windows. Each system fills the readings from its own
// natural source (platform/<os>/); the rules that make them into sensors
// (their kinds, a sensor seen twice listed once, plausible values) are in
// core/thermal. Tests install a fake with ScopedThermalSource.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/scoped_override.h"

namespace hostcaps::platform {

// One temperature channel of a hwmon device (tempN_*).
struct HwmonChannel {
    int index = 0;                     // N of tempN_input
    std::optional<std::string> label;  // tempN_label
    std::optional<double> inputMilli;  // tempN_input
    std::optional<double> maxMilli;    // tempN_max
    std::optional<double> critMilli;   // tempN_crit
};

// One hwmon device (hwmonN) with its temperature channels.
struct HwmonReading {
    int number = 0;          // N of hwmonN
    std::string name;        // its name file ("k10temp"), raw
    std::string subsystem;   // the subsystem of the device it belongs to ("pci", "thermal", "power_supply"),
                             // empty when it has no device
    std::string deviceName;  // the last component of its device link ("thermal_zone0", "BAT0", "0000:00:18.3")
    std::string supplyType;  // a power supply's type file ("Battery", "Mains") when subsystem is power_supply
    std::vector<HwmonChannel> channels;  // by index
};

// A trip point of a thermal zone (trip_point_N_type, trip_point_N_temp).
struct TripPoint {
    std::string type;  // "critical", "hot", "passive", "active"
    double milli = 0;
};

// One thermal zone (thermal_zoneN).
struct ThermalZoneReading {
    int number = 0;                   // N of thermal_zoneN
    std::string type;                 // its type file ("acpitz", "x86_pkg_temp"), raw
    std::optional<double> tempMilli;  // its temp file
    std::vector<TripPoint> trips;     // the readable trip points, by number
    std::string kind;                 // the kind the system gives the zone ("board" for an ACPI
                                      // thermal zone on Windows); empty: by its type
};

struct ThermalReading {
    std::vector<HwmonReading> hwmon;        // by number
    std::vector<ThermalZoneReading> zones;  // by number
};

class ThermalSource {
public:
    virtual ~ThermalSource() = default;
    virtual ThermalReading Read() = 0;
};

// The source of the build platform; the source in use (a test's, else the
// native one).
ThermalSource& NativeThermalSource();
ThermalSource& Thermal();
using ScopedThermalSource = ScopedOverride<ThermalSource>;

}  // namespace hostcaps::platform
