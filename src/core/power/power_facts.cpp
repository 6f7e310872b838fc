/*
 * Converts raw power readings into facts in everyday units, with an empty figure staying empty
 * through each conversion. Each battery is converted on its own, with charge, power and time left
 * taken from the shared power rules, and the results are gathered beside the system-wide facts.
 */
#include "core/power/power_facts.h"

#include "core/power/power_rules.h"

#include <cmath>

namespace hostcaps::power {

namespace {

std::optional<double> Scaled(const std::optional<double>& v, double factor) {
    return v ? std::optional<double>(*v * factor) : std::nullopt;
}

std::optional<double> Ratio(const std::optional<double>& a, const std::optional<double>& b) {
    // The negated test turns away a zero, negative or NaN divisor.
    if (!a || !b || !(*b > 0)) return std::nullopt;
    return *a / *b;
}

}  // namespace

const char* StateName(platform::BatteryStatus status) {
    switch (status) {
        case platform::BatteryStatus::kCharging:
            return "charging";
        case platform::BatteryStatus::kDischarging:
            return "discharging";
        case platform::BatteryStatus::kFull:
            return "full";
        case platform::BatteryStatus::kNotCharging:
            return "not charging";
        case platform::BatteryStatus::kUnknown:
            break;
    }
    return "unknown";
}

Battery BatteryFromReading(const platform::BatteryReading& r) {
    Battery b;
    b.name = r.name;
    b.state = StateName(r.status);
    b.charge = BatteryCharge(r);
    // Micro-units to whole ones: 50,000,000 uWh becomes 50 Wh. The charges below go to milli-units
    // instead, hence 1e-3.
    b.energy_wh = Scaled(r.energyUwh, 1e-6);
    b.full_wh = Scaled(r.fullUwh, 1e-6);
    b.design_wh = Scaled(r.designUwh, 1e-6);
    b.charge_mah = Scaled(r.chargeUah, 1e-3);
    b.full_mah = Scaled(r.fullUah, 1e-3);
    b.design_mah = Scaled(r.designUah, 1e-3);
    b.power_w = Scaled(BatteryPowerUw(r), 1e-6);
    b.voltage_v = Scaled(r.voltageUv, 1e-6);
    // The bounds also drop NaN and infinity, and keep the value well within what llround can
    // return. Part seconds are cut: 90.7 gives 90.
    if (const auto s = BatterySecondsLeft(r); s && *s >= 0 && *s < 1e15) b.seconds_left = std::llround(std::floor(*s));
    // Health in the unit the battery reports both figures in.
    b.health = Ratio(r.fullUwh, r.designUwh);
    // Not clamped, so a battery holding more than its design figure shows above 1.
    if (!b.health) b.health = Ratio(r.fullUah, r.designUah);
    b.cycle_count = r.cycleCount;
    return b;
}

PowerFacts FactsFromReading(const platform::PowerReading& reading) {
    PowerFacts f;
    // Without this check, a reading with no line supply and no batteries would count as mains even
    // when supplies is not set.
    f.on_mains = reading.supplies ? OnMains(reading) : std::nullopt;
    for (const platform::BatteryReading& b : reading.batteries) f.batteries.push_back(BatteryFromReading(b));
    f.saver = reading.saver;
    f.profile = reading.profile;
    f.profiles = reading.profiles;
    f.throttled = reading.throttled;
    return f;
}

PowerFacts ReadPowerFacts() { return FactsFromReading(platform::Power().Read()); }

}  // namespace hostcaps::power
