// The power rules every system shares: on mains or not, a battery's charge,
// rate and time, and the system's batteries as one, over the readings of
// the power source (platform/power_source.h).
#pragma once

#include <optional>

#include "platform/power_source.h"

namespace hostcaps::power {

using platform::BatteryReading;
using platform::PowerReading;

// The classic power status, as the system keeps it or as composed here.
using SystemPowerStatus = platform::PowerStatusReading;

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
int ComposeSystemPowerStatus(const PowerReading& reading, SystemPowerStatus* status);

}  // namespace hostcaps::power
