// The power facts a program deciding how hard to work asks for: on mains or
// not, every system battery with its state and figures, the power-saver
// profile and processor throttling. Read afresh from the power source on
// every call; unknown figures are empty, never a guess.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/power_source.h"

namespace hostcaps::power {

// The fields of a battery, in the order in which they reach Python and the
// report: X(field, Kind), Kind one of Text, Real (a double or unknown), Count
// (an integer or unknown).
// clang-format off
#define HOSTCAPS_BATTERY_FIELDS(X) \
    X(name, Text)                  \
    X(state, Text)                 \
    X(charge, Real)                \
    X(energy_wh, Real)             \
    X(full_wh, Real)               \
    X(design_wh, Real)             \
    X(charge_mah, Real)            \
    X(full_mah, Real)              \
    X(design_mah, Real)            \
    X(power_w, Real)               \
    X(voltage_v, Real)             \
    X(seconds_left, Count)         \
    X(health, Real)                \
    X(cycle_count, Count)
// clang-format on

#define HOSTCAPS_BATTERY_FIELD_Text(field) std::string field;
#define HOSTCAPS_BATTERY_FIELD_Real(field) std::optional<double> field;
#define HOSTCAPS_BATTERY_FIELD_Count(field) std::optional<std::int64_t> field;
#define HOSTCAPS_BATTERY_FIELD(field, Kind) HOSTCAPS_BATTERY_FIELD_##Kind(field)

struct Battery {
    HOSTCAPS_BATTERY_FIELDS(HOSTCAPS_BATTERY_FIELD)
};

struct PowerFacts {
    std::optional<bool> on_mains;
    std::vector<Battery> batteries;
    std::optional<bool> saver;
    std::optional<std::string> profile;
    std::vector<std::string> profiles;
    std::optional<bool> throttled;
};

// The state's name: "charging", "discharging", "full", "not charging" or
// "unknown".
const char* StateName(platform::BatteryStatus status);

// The facts of a reading, and of the power source in use now.
Battery BatteryFromReading(const platform::BatteryReading& reading);
PowerFacts FactsFromReading(const platform::PowerReading& reading);
PowerFacts ReadPowerFacts();

}  // namespace hostcaps::power
