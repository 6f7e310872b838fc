// The power rules every system shares, over the power source's readings.
#include "core/power/power_rules.h"

#include <cmath>

namespace hostcaps::power {

using platform::BatteryReading;
using platform::BatteryStatus;
using platform::LineState;
using platform::PowerReading;

namespace {

constexpr std::uint32_t kNoEstimate = 0xFFFFFFFFu;

bool Positive(const std::optional<double>& v) { return v && *v > 0; }

std::optional<double> Fraction(const std::optional<double>& now, const std::optional<double>& full) {
    if (!now || !Positive(full)) return std::nullopt;
    return *now / *full;
}

std::optional<double> Clamped(std::optional<double> v) {
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return *v < 0 ? 0.0 : *v > 1 ? 1.0 : *v;
}

// The voltage that turns the battery's charge into energy.
std::optional<double> EnergyVoltage(const BatteryReading& b) {
    if (Positive(b.designVoltageUv)) return b.designVoltageUv;
    if (Positive(b.voltageUv)) return b.voltageUv;
    return std::nullopt;
}

std::optional<double> AsEnergy(const std::optional<double>& energy, const std::optional<double>& charge,
                               const BatteryReading& b) {
    if (energy) return energy;
    const std::optional<double> volts = EnergyVoltage(b);
    if (charge && volts) return *charge * *volts / 1e6;
    return std::nullopt;
}

// Whole seconds to go through amount at rate per hour; no estimate without a
// positive rate, or when the time does not fit below kNoEstimate.
std::uint32_t StatusSeconds(double amount, double rate) {
    if (!(rate > 0) || !(amount >= 0)) return kNoEstimate;
    const double s = std::floor(amount / rate * 3600.0);
    if (!(s < static_cast<double>(kNoEstimate))) return kNoEstimate;  // also NaN (inf / inf)
    return static_cast<std::uint32_t>(s);
}

}  // namespace

std::optional<bool> OnMains(const PowerReading& reading) {
    if (reading.line == LineState::kOnline) return true;
    bool charging = false;
    for (const BatteryReading& b : reading.batteries) {
        if (b.status == BatteryStatus::kDischarging) return false;
        charging = charging || b.status == BatteryStatus::kCharging;
    }
    if (reading.line == LineState::kOffline) return false;
    if (charging) return true;
    if (reading.line == LineState::kNoLineSupply && reading.batteries.empty()) return true;
    return std::nullopt;
}

std::optional<double> BatteryCharge(const BatteryReading& b) {
    if (auto f = Fraction(b.energyUwh, b.fullUwh)) return Clamped(f);
    if (auto f = Fraction(b.chargeUah, b.fullUah)) return Clamped(f);
    if (b.percent) return Clamped(*b.percent / 100.0);
    return std::nullopt;
}

std::optional<double> BatteryPowerUw(const BatteryReading& b) {
    if (b.powerUw) return std::fabs(*b.powerUw);
    if (b.currentUa && b.voltageUv) return std::fabs(*b.currentUa * *b.voltageUv / 1e6);
    return std::nullopt;
}

std::optional<double> BatteryEnergyNowUwh(const BatteryReading& b) { return AsEnergy(b.energyUwh, b.chargeUah, b); }
std::optional<double> BatteryEnergyFullUwh(const BatteryReading& b) { return AsEnergy(b.fullUwh, b.fullUah, b); }

std::optional<double> BatterySecondsLeft(const BatteryReading& b) {
    const bool discharging = b.status == BatteryStatus::kDischarging;
    if (!discharging && b.status != BatteryStatus::kCharging) return std::nullopt;
    if (discharging && b.secondsLeft) return b.secondsLeft;
    // In energy where the battery reports it, else in charge.
    std::optional<double> now = b.energyUwh, full = b.fullUwh, rate = BatteryPowerUw(b);
    if (!now || !full || !rate) {
        now = b.chargeUah;
        full = b.fullUah;
        rate = b.currentUa ? std::optional<double>(std::fabs(*b.currentUa)) : std::nullopt;
    }
    if (!now || !Positive(rate)) return std::nullopt;
    if (discharging) return *now / *rate * 3600.0;
    if (!full) return std::nullopt;
    const double toGo = *full - *now;
    return toGo > 0 ? toGo / *rate * 3600.0 : 0.0;
}

namespace {

// The batteries as one in one unit (energy or charge): the sums, and whether
// every battery gave each figure.
struct Combined {
    double now = 0, full = 0, rate = 0;
    bool allNow = true, allFull = true, allRate = true;
    void Add(const std::optional<double>& n, const std::optional<double>& f, const std::optional<double>& r) {
        if (n) now += *n;
        if (f) full += *f;
        if (r) rate += *r;
        allNow = allNow && n;
        allFull = allFull && f;
        allRate = allRate && r;
    }
    std::optional<double> Charge() const {
        if (allNow && allFull && full > 0) return now / full;
        return std::nullopt;
    }
};

}  // namespace

int ComposeSystemPowerStatus(const PowerReading& reading, SystemPowerStatus* status) {
    if (!reading.supplies || reading.unreadable) return 0;
    const std::optional<bool> onMains = OnMains(reading);
    SystemPowerStatus s{};
    s.ACLineStatus = onMains ? (*onMains ? 1 : 0) : 255;
    s.BatteryLifePercent = 255;
    s.BatteryLifeTime = kNoEstimate;
    s.BatteryFullLifeTime = kNoEstimate;
    if (reading.batteries.empty()) {
        *status = s;
        return 1;
    }

    // The batteries as one: in energy where each one's is known, else in
    // charge where each one reports it, else the mean of their charges.
    Combined energy, charge;
    bool discharging = false, reportsCharge = false;
    double sum = 0;
    int counted = 0;
    for (const BatteryReading& b : reading.batteries) {
        discharging = discharging || b.status == BatteryStatus::kDischarging;
        energy.Add(BatteryEnergyNowUwh(b), BatteryEnergyFullUwh(b), BatteryPowerUw(b));
        charge.Add(b.chargeUah, b.fullUah, b.currentUa ? std::optional<double>(std::fabs(*b.currentUa)) : std::nullopt);
        if (const auto c = BatteryCharge(b)) {
            sum += *c;
            ++counted;
            reportsCharge = true;
        }
    }
    std::optional<double> fraction = energy.Charge();
    if (!fraction) fraction = charge.Charge();
    if (!fraction && counted > 0) fraction = sum / counted;
    // Sums of huge finite values can overflow to a charge that is not a
    // number: no figure then.
    if (fraction && std::isfinite(*fraction)) {
        double p = std::floor(*fraction * 100.0 + 0.5);
        p = p < 0 ? 0 : p > 100 ? 100 : p;
        s.BatteryLifePercent = static_cast<std::uint8_t>(p);
    }
    // On batteries none of which reports its charge there is no status to
    // give: a full charge would be a guess.
    if (onMains == false && !reportsCharge) return 0;
    // Times while discharging, in the first unit in which every battery
    // gives its figures and rate; a full charge of 0 is no figure.
    if (discharging) {
        const Combined* unit = energy.allNow && energy.allRate   ? &energy
                               : charge.allNow && charge.allRate ? &charge
                                                                 : nullptr;
        if (unit) {
            s.BatteryLifeTime = StatusSeconds(unit->now, unit->rate);
            if (unit->allFull && unit->full > 0) s.BatteryFullLifeTime = StatusSeconds(unit->full, unit->rate);
        }
    }
    *status = s;
    return 1;
}

}  // namespace hostcaps::power
