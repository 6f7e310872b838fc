/*
 * Joins the supply, profile and throttle readers into one PowerReading. One mutex covers both
 * kinds of read and guards the choices the profile reader keeps between calls. Read puts the other
 * two readers between the throttle watch's Begin and End, so that order must stay.
 */
#include "platform/linux/sysfs/power_linux.h"

#include "platform/deadline.h"

namespace hostcaps::platform {

namespace {

double MonotonicSeconds() { return static_cast<double>(MonotonicNanoseconds()) * 1e-9; }

}  // namespace

LinuxPowerSource::LinuxPowerSource(PowerSupplyFolder& supplies, std::string acpiRoot, std::string cpuRoot)
    : supplies_(supplies), profile_(std::move(acpiRoot)), throttle_(std::move(cpuRoot)) {}

PowerReading LinuxPowerSource::Read() {
    std::lock_guard<std::mutex> lock(mutex_);
    PowerReading reading;
    // The throttle counters are read before and after the rest.
    throttle_.Begin(MonotonicSeconds());
    supplies_.Read(&reading);
    profile_.Read(&reading);
    reading.throttled = throttle_.End(MonotonicSeconds());
    return reading;
}

PowerReading LinuxPowerSource::ReadSupplies() {
    std::lock_guard<std::mutex> lock(mutex_);
    PowerReading reading;
    supplies_.Read(&reading);
    return reading;
}

PowerSource& NativePowerSource() {
    // Nothing deletes it, so it outlives static objects destroyed at exit.
    static LinuxPowerSource* source = new LinuxPowerSource(SystemPowerSupplies(), kAcpiRoot, kCpuRoot);  // kept
    return *source;
}

}  // namespace hostcaps::platform
