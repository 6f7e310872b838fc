// The power facts a program deciding how hard to work asks for: on mains or
// not, every system battery with its state and figures, the power-saver
// profile and processor throttling. Read afresh from the power source on
// every call; unknown figures are empty, never a guess.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/field_table.h"
#include "platform/power_source.h"

namespace hostcaps::power {

// The fields of a battery and of the facts (core/field_table.h), in the
// order in which they reach Python and the report.
// clang-format off
#define HOSTCAPS_BATTERY_FIELDS(X)                                    \
    X(name, name, std::string, {})                                    \
    X(state, state, std::string, {})                                  \
    X(charge, charge, std::optional<double>, {})                      \
    X(energy_wh, energy_wh, std::optional<double>, {})                \
    X(full_wh, full_wh, std::optional<double>, {})                    \
    X(design_wh, design_wh, std::optional<double>, {})                \
    X(charge_mah, charge_mah, std::optional<double>, {})              \
    X(full_mah, full_mah, std::optional<double>, {})                  \
    X(design_mah, design_mah, std::optional<double>, {})              \
    X(power_w, power_w, std::optional<double>, {})                    \
    X(voltage_v, voltage_v, std::optional<double>, {})                \
    X(seconds_left, seconds_left, std::optional<std::int64_t>, {})    \
    X(health, health, std::optional<double>, {})                      \
    X(cycle_count, cycle_count, std::optional<std::int64_t>, {})
// clang-format on

struct Battery {
    HOSTCAPS_BATTERY_FIELDS(HOSTCAPS_FIELD_MEMBER)
};

// clang-format off
#define HOSTCAPS_POWER_FIELDS(X)                                      \
    X(on_mains, on_mains, std::optional<bool>, {})                    \
    X(batteries, batteries, std::vector<Battery>, {})                 \
    X(saver, saver, std::optional<bool>, {})                          \
    X(profile, profile, std::optional<std::string>, {})               \
    X(profiles, profiles, std::vector<std::string>, {})               \
    X(throttled, throttled, std::optional<bool>, {})
// clang-format on

struct PowerFacts {
    HOSTCAPS_POWER_FIELDS(HOSTCAPS_FIELD_MEMBER)
};

// The state's name: "charging", "discharging", "full", "not charging" or
// "unknown".
const char* StateName(platform::BatteryStatus status);

// The facts of a reading, and of the power source in use now.
Battery BatteryFromReading(const platform::BatteryReading& reading);
PowerFacts FactsFromReading(const platform::PowerReading& reading);
PowerFacts ReadPowerFacts();

}  // namespace hostcaps::power
