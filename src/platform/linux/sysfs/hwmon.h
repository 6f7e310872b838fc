// Temperatures on Linux: the hwmon class folder (/sys/class/hwmon: each
// hwmonN's name, the device it belongs to and its tempN_input, _label, _max
// and _crit; drivers of old kept them in the device folder instead) and the
// thermal zones (/sys/class/thermal: each thermal_zoneN's type, temp and
// trip points). Every file is read as the other sysfs attributes
// (attribute_file.h): a FIFO, a folder, garbage or a missing file is no value
// for that figure; the numbers of devices, channels and trip points read are
// bounded.
#pragma once

#include <optional>
#include <string>

#include "platform/thermal_source.h"

namespace hostcaps::platform {

constexpr const char* kHwmonRoot = "/sys/class/hwmon";
constexpr const char* kThermalRoot = "/sys/class/thermal";

// At most this many devices, zones, channels of a device and trip points of
// a zone are read.
constexpr int kMostHwmonDevices = 256;
constexpr int kMostThermalZones = 256;
constexpr int kMostChannels = 64;
constexpr int kMostTripPoints = 32;

std::vector<HwmonReading> ReadHwmon(const std::string& root);
std::vector<ThermalZoneReading> ReadThermalZones(const std::string& root);

// A temperature in millidegrees as the kernel writes it (an optional minus
// and decimal digits, at most 12 of them); empty for anything else.
std::optional<double> ParseMillidegrees(const std::string& text);

}  // namespace hostcaps::platform

namespace hostcaps::platform {

// The first temperature of a device's hwmon folder (<device>/hwmon): the
// lowest-numbered tempN_input of its lowest-numbered hwmonN, in
// millidegrees; empty where there is none or it cannot be read.
std::optional<double> ReadFirstTemperature(const std::string& hwmonFolder);

}  // namespace hostcaps::platform
