// The temperatures a program deciding whether to back off asks for: every
// sensor the system reports, with its chip's name, its label, the reading
// and its high and critical marks in degrees Celsius, and its kind ("cpu",
// "gpu", "nvme", "battery", "board" or "other"). Read afresh from the
// thermal source on every call. A sensor that is both a hwmon device and a
// thermal zone (the hwmon device the thermal subsystem makes for its zones,
// such as acpitz's) is listed once, as the zone with its trip points; a
// power supply seen as its zone and as its own hwmon device once, as the
// hwmon device.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/field_table.h"
#include "platform/thermal_source.h"

namespace hostcaps::thermal {

// The record's field table (core/field_table.h), in the order
// the package and the report show them: the chip's name ("k10temp") or the
// zone's type ("acpitz"); the channel's label ("Package id 0", "Tctl"),
// empty where it has none; the reading now, the high mark (tempN_max, a
// zone's "hot" trip point) and the critical mark (tempN_crit, a zone's
// "critical" trip point), degrees Celsius; the kind, "cpu", "gpu", "nvme",
// "battery", "board" or "other".
// clang-format off
#define HOSTCAPS_SENSOR_FIELDS(X)                                      \
    X(name, name, std::string, {})                                     \
    X(label, label, std::optional<std::string>, {})                    \
    X(celsius, celsius, std::optional<double>, {})                     \
    X(high_c, high_c, std::optional<double>, {})                       \
    X(critical_c, critical_c, std::optional<double>, {})               \
    X(kind, kind, std::string, {})
// clang-format on
struct Sensor {
    HOSTCAPS_SENSOR_FIELDS(HOSTCAPS_FIELD_MEMBER)
};

// The kind of a chip or zone by its name; battery for a power supply's
// battery (supplyType "Battery") whatever its name.
const char* KindOf(const std::string& name, const std::string& supplyType);

// A name or label as the facts give it: without surrounding white space, at
// most 64 bytes of valid UTF-8 with no control character; empty for
// anything else (or an empty text).
std::optional<std::string> CleanText(const std::string& text);

// Millidegrees as degrees, where plausible (-273.15 to 1000 degrees).
std::optional<double> Celsius(const std::optional<double>& milli);

std::vector<Sensor> SensorsFromReading(const platform::ThermalReading& reading);

// The hottest sensor of each kind that has a reading, in the kinds' order
// ("cpu", "gpu", "nvme", "battery", "board", "other"): the text report's
// line.
std::vector<Sensor> HottestOfEachKind(const std::vector<Sensor>& sensors);

// The sensors of the thermal source in use now.
std::vector<Sensor> ReadTemperatures();

}  // namespace hostcaps::thermal
