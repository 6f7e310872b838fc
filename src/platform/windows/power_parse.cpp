/*
 * Each function here works only on its arguments and keeps no state, so calls may come in any
 * order. Figures that Windows marks as unknown become empty optionals, which keeps them apart from
 * a real zero. BatteryOfQueries has the most steps: it settles the status first, then fills in
 * either a percentage or energy figures, and finally uses the status to decide whether a time left
 * is reported.
 */
#include "platform/windows/power_parse.h"

#include <cstdio>
#include <cstring>

namespace hostcaps::platform {

namespace {

constexpr ::GUID kSchemeMin = {0xa1841308, 0x3541, 0x4fab, {0xbc, 0x81, 0xf7, 0x15, 0x56, 0xf2, 0x0b, 0x4a}};
constexpr ::GUID kSchemeBalanced = {0x381b4222, 0xf694, 0x41f0, {0x96, 0x85, 0xff, 0x5b, 0xb2, 0x60, 0xdf, 0x2e}};
constexpr ::GUID kSchemeMax = {0x8c5e7fda, 0xe8bf, 0x4a96, {0x9a, 0x85, 0xa6, 0xe2, 0x3a, 0x8c, 0x63, 0x5c}};

// A GUID's fields add up to 16 bytes without padding, so comparing the bytes compares exactly the
// fields.
bool SameGuid(const ::GUID& a, const ::GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::optional<double> Scaled(const std::optional<double>& v, double factor) {
    return v ? std::optional<double>(*v * factor) : std::nullopt;
}

// The marker is compared with the raw value, before scaling. A voltage of 12000 mV with scale 1000
// gives 12000000 uV.
std::optional<double> Known(ULONG value, ULONG unknown, double scale) {
    if (value == unknown) return std::nullopt;
    return static_cast<double>(value) * scale;
}

}  // namespace

LineState LineOfStatus(const ::SYSTEM_POWER_STATUS& status) {
    switch (status.ACLineStatus) {
        case 0:
            return LineState::kOffline;
        case 1:
            return LineState::kOnline;
        default:
            return LineState::kUnknown;
    }
}

std::optional<bool> SaverOfStatus(const ::SYSTEM_POWER_STATUS& status) {
    // SystemStatusFlag, the fourth byte (Reserved1 in older SDKs' names).
    static_assert(sizeof status.ACLineStatus + sizeof status.BatteryFlag + sizeof status.BatteryLifePercent == 3,
                  "the flag is the fourth byte");
    const unsigned char flag = reinterpret_cast<const unsigned char*>(&status)[3];
    if (flag > 1) return std::nullopt;  // not a value Windows gives
    return flag == 1;
}

bool BatteryOfQueries(const std::string& name, const BATTERY_INFORMATION& info, const BATTERY_STATUS& status,
                      ULONG estimatedSeconds, BatteryReading* b) {
    // Leaves before *b is written, so a rejected battery does not disturb the caller's reading.
    if ((info.Capabilities & BATTERY_SYSTEM_BATTERY) == 0) return false;
    *b = BatteryReading{};
    b->name = name;
    const ULONG state = status.PowerState;
    const bool relative = (info.Capabilities & BATTERY_CAPACITY_RELATIVE) != 0;
    const std::optional<double> now = Known(status.Capacity, BATTERY_UNKNOWN_CAPACITY, 1.0);
    // A full capacity of zero counts as unknown, which also keeps the percentage below from
    // dividing by zero.
    const std::optional<double> full =
        info.FullChargedCapacity > 0 ? std::optional<double>(info.FullChargedCapacity) : std::nullopt;
    // Discharging is tested first and wins if several bits are set. On line power with neither
    // bit, 50000 of 50000 is full and 49000 of 50000 is not charging; an unknown capacity also
    // gives not charging. With none of the three bits the default status stays.
    if (state & BATTERY_DISCHARGING)
        b->status = BatteryStatus::kDischarging;
    else if (state & BATTERY_CHARGING)
        b->status = BatteryStatus::kCharging;
    else if (state & BATTERY_POWER_ON_LINE)
        b->status = now && full && *now >= *full ? BatteryStatus::kFull : BatteryStatus::kNotCharging;
    // Relative units have meaning only as a ratio: 40 of 80 gives 50 percent. Otherwise mWh become
    // uWh, and percent is left unset here.
    if (relative) {
        if (now && full) b->percent = *now / *full * 100.0;
    } else {
        b->energyUwh = Scaled(now, 1000.0);
        b->fullUwh = Scaled(full, 1000.0);
        if (info.DesignedCapacity > 0) b->designUwh = static_cast<double>(info.DesignedCapacity) * 1000.0;
        // Rate is signed, so the marker is cast to LONG for the comparison. The sign is carried
        // through to powerUw.
        if (status.Rate != static_cast<LONG>(BATTERY_UNKNOWN_RATE))
            b->powerUw = static_cast<double>(status.Rate) * 1000.0;
    }
    b->voltageUv = Known(status.Voltage, BATTERY_UNKNOWN_VOLTAGE, 1000.0);
    if (estimatedSeconds != BATTERY_UNKNOWN_TIME && b->status == BatteryStatus::kDischarging)
        b->secondsLeft = static_cast<double>(estimatedSeconds);
    if (info.CycleCount > 0) b->cycleCount = info.CycleCount;
    return true;
}

std::string ProfileOfScheme(const ::GUID& scheme, const std::string& friendlyName) {
    // The known GUIDs come before the friendly name, so these three results do not depend on how
    // the scheme is named on the system.
    if (SameGuid(scheme, kSchemeMin)) return "low-power";
    if (SameGuid(scheme, kSchemeBalanced)) return "balanced";
    if (SameGuid(scheme, kSchemeMax)) return "performance";
    if (!friendlyName.empty()) return friendlyName;
    // The braced form takes 38 characters and the terminator, 39 in all.
    char text[40];
    std::snprintf(text, sizeof text, "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned long>(scheme.Data1), scheme.Data2, scheme.Data3, scheme.Data4[0],
                  scheme.Data4[1], scheme.Data4[2], scheme.Data4[3], scheme.Data4[4], scheme.Data4[5], scheme.Data4[6],
                  scheme.Data4[7]);
    return text;
}

std::optional<bool> ThrottledOf(const ProcessorPowerInformation* processors, std::size_t count) {
    if (!processors || count == 0) return std::nullopt;
    bool known = false, throttled = false;
    for (std::size_t i = 0; i < count; ++i) {
        const ProcessorPowerInformation& p = processors[i];
        // Skipped entries do not count as unthrottled: if all are skipped the answer is unknown.
        // One processor limited to 2400 of 3600 MHz is enough for true.
        if (p.MaxMhz == 0 || p.MhzLimit == 0) continue;  // nothing reported for it
        known = true;
        throttled = throttled || p.MhzLimit < p.MaxMhz;
    }
    if (!known) return std::nullopt;
    return throttled;
}

}  // namespace hostcaps::platform
