// The power seam: what a system reports about its power supplies, its
// batteries, the power profile the user chose and processor throttling, as
// plain readings in the kernel's micro-units (uWh, uAh, uW, uA, uV), and the policy every system shares for turning
// those readings into facts (on mains or not, a battery's charge, its rate,
// the system's batteries as one). Each system's source fills the readings
// from its own natural source (platform/<os>/); tests install a fake with
// ScopedPowerSource.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/scoped_override.h"

namespace hostcaps::platform {

enum class BatteryStatus { kUnknown, kCharging, kDischarging, kFull, kNotCharging };

// One of the system's batteries (a peripheral's battery, such as a mouse's,
// is never one of them). Every figure is what the system reported, or empty
// where it reported nothing (or nothing that could be read).
struct BatteryReading {
    std::string name;
    BatteryStatus status = BatteryStatus::kUnknown;
    std::optional<double> energyUwh, fullUwh, designUwh;  // energy now, when full, full as designed
    std::optional<double> chargeUah, fullUah, designUah;  // the same as electric charge
    std::optional<double> powerUw;                        // the present rate, either sign
    std::optional<double> currentUa;                      // the present current, either sign
    std::optional<double> voltageUv;                      // the present voltage
    std::optional<double> designVoltageUv;                // the nominal (minimum design) voltage
    std::optional<double> percent;                        // the battery's own charge figure, 0..100
    std::optional<double> secondsLeft;                    // the system's own estimate of the time to empty
    std::optional<std::int64_t> cycleCount;
};

// What the line supplies (mains, USB, wireless chargers) say by themselves.
enum class LineState { kNoLineSupply, kOnline, kOffline, kUnknown };

struct PowerReading {
    bool supplies = false;    // the supplies could be listed at all
    bool unreadable = false;  // a supply there could not be read (the status query fails then)
    LineState line = LineState::kUnknown;
    std::vector<BatteryReading> batteries;  // present system batteries, in the system's order
    std::optional<std::string> profile;     // the power profile's own name
    std::vector<std::string> profiles;      // the profiles the system offers
    std::optional<bool> saver;              // the system's own power-saver flag, where it has one
    std::optional<bool> throttled;          // the processor held back for heat or power now
};

// Reads the power facts of the system.
class PowerSource {
public:
    virtual ~PowerSource() = default;
    virtual PowerReading Read() = 0;
};

// The source of the build platform; the source in use (a test's, else the
// native one).
PowerSource& NativePowerSource();
PowerSource& Power();
using ScopedPowerSource = ScopedOverride<PowerSource>;

// The shared policy.

// On mains: a line supply online says yes; a system battery discharging, or
// line supplies that all say offline, say no; a charging battery says yes;
// no supply and no battery at all (a desktop or virtual machine) reads as
// mains; anything else cannot be told.
std::optional<bool> OnMains(const PowerReading& reading);

// The battery's charge as a fraction of its present full capacity: energy,
// else electric charge, else its own percentage; clamped to 0..1. Empty
// when it reports no figure (or a full capacity of 0).
std::optional<double> BatteryCharge(const BatteryReading& battery);

// The present rate in uW, positive: the reported power, else current times
// voltage.
std::optional<double> BatteryPowerUw(const BatteryReading& battery);

// Energy now and when full, in uWh: reported as energy, or as charge times
// the nominal voltage (else the present voltage).
std::optional<double> BatteryEnergyNowUwh(const BatteryReading& battery);
std::optional<double> BatteryEnergyFullUwh(const BatteryReading& battery);

// Seconds to empty while discharging, to full while charging, empty
// otherwise or when the rate is not known (or 0).
std::optional<double> BatterySecondsLeft(const BatteryReading& battery);

// The system power status of the reading, the system's batteries combined as
// one by energy (where every battery's energy is known, else by charge where
// every one reports charge, else the mean of their charges). Returns 0,
// leaving status as it was, when the reading is not a status: the supplies
// could not be listed or read, or the machine runs on batteries none of
// which reports its charge. Unknown figures are the status's own unknown values (255,
// all bits set).
int ComposeSystemPowerStatus(const PowerReading& reading, SYSTEM_POWER_STATUS* status);

}  // namespace hostcaps::platform
