// The power seam: what a system reports about its power supplies, its
// batteries, the power profile the user chose and processor throttling, as
// plain readings in the kernel's micro-units (uWh, uAh, uW, uA, uV). Each
// system's source fills the readings from its own natural source
// (platform/<os>/); the rules that turn them into facts are the core's
// (core/power/power_rules.h). Tests install a fake with ScopedPowerSource.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The system's own status of the line and its batteries as one, where it
// keeps one (Windows): 0 offline, 1 online, 255 unknown; a percentage,
// 255 unknown; seconds, all bits set for no estimate.
struct PowerStatusReading {
    std::uint8_t ACLineStatus;
    std::uint8_t BatteryFlag;
    std::uint8_t BatteryLifePercent;
    std::uint8_t SystemStatusFlag;
    std::uint32_t BatteryLifeTime;
    std::uint32_t BatteryFullLifeTime;
};

struct PowerReading {
    bool supplies = false;    // the supplies could be listed at all
    bool unreadable = false;  // a supply there could not be read (the status query fails then)
    LineState line = LineState::kUnknown;
    std::vector<BatteryReading> batteries;     // present system batteries, in the system's order
    std::optional<std::string> profile;        // the power profile's own name
    std::vector<std::string> profiles;         // the profiles the system offers
    std::optional<bool> saver;                 // the system's own power-saver flag, where it has one
    std::optional<bool> throttled;             // the processor held back for heat or power now
    std::optional<PowerStatusReading> status;  // the system's own combined status, where it keeps one
};

// Reads the power facts of the system.
class PowerSource {
public:
    virtual ~PowerSource() = default;
    virtual PowerReading Read() = 0;
    // The supplies and batteries alone (and the system's own status): what
    // the classic power status is made of, without the profile and
    // throttling.
    virtual PowerReading ReadSupplies() { return Read(); }
};

// The source of the build platform; the source in use (a test's, else the
// native one).
PowerSource& NativePowerSource();
PowerSource& Power();
using ScopedPowerSource = ScopedOverride<PowerSource>;

}  // namespace hostcaps::platform
