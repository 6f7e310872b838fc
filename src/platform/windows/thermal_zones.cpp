/*
 * Turns two lists of counter values into thermal zone readings in two steps: one merges the lists
 * by instance name, the other numbers the merged entries and converts them to millidegrees
 * Celsius. Neither step keeps state between calls, and both stop at kMostThermalZones.
 */
#include "platform/windows/thermal_zones.h"

#include <cmath>

namespace hostcaps::platform {

namespace {

constexpr double kZeroCelsiusInKelvin = 273.15;

std::optional<double> PlausibleKelvin(const std::optional<double>& k) {
    if (!k || !std::isfinite(*k) || *k <= 0 || *k > kMostKelvin) return std::nullopt;
    return k;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// "\_TZ.CPUZ", "CPU0": the zone says it is the processor's.
bool NamesProcessor(const std::string& instance) {
    const std::size_t sep = instance.find_last_of(".\\");
    const std::size_t start = sep == std::string::npos ? 0 : sep + 1;
    // start is at most size(), so the subtraction cannot wrap; a name ending in a separator leaves
    // 0 characters.
    if (instance.size() - start < 3) return false;
    return Upper(instance[start]) == 'C' && Upper(instance[start + 1]) == 'P' && Upper(instance[start + 2]) == 'U';
}

}  // namespace

ThermalReading ZonesFromCounters(const std::vector<ZoneCounters>& counters) {
    ThermalReading reading;
    for (const ZoneCounters& c : counters) {
        if (reading.zones.size() >= kMostThermalZones) break;
        ThermalZoneReading z;
        z.number = static_cast<int>(reading.zones.size());
        z.type = c.instance;
        z.kind = NamesProcessor(c.instance) ? "cpu" : "board";
        std::optional<double> k;
        if (c.tenthsOfKelvin) k = PlausibleKelvin(*c.tenthsOfKelvin / 10.0);
        if (!k) k = PlausibleKelvin(c.kelvin);
        // 3010 tenths give 301.0 K, so (301.0 - 273.15) * 1000 is 27850. Without a plausible value
        // the zone is still listed, with tempMilli left unset.
        if (k) z.tempMilli = (*k - kZeroCelsiusInKelvin) * 1000.0;
        reading.zones.push_back(std::move(z));
    }
    return reading;
}

std::vector<ZoneCounters> JoinZoneCounters(const std::vector<InstanceValue>& kelvin,
                                           const std::vector<InstanceValue>& tenthsOfKelvin) {
    std::vector<ZoneCounters> out;
    // The pointer leads into out, so a later push_back may invalidate it; use it before adding.
    auto find = [&out](const std::string& name) -> ZoneCounters* {
        for (ZoneCounters& z : out)
            if (z.instance == name) return &z;
        return nullptr;
    };
    for (const InstanceValue& v : kelvin) {
        if (find(v.instance)) continue;
        if (out.size() >= kMostThermalZones) break;
        ZoneCounters z;
        z.instance = v.instance;
        z.kelvin = v.value;
        out.push_back(std::move(z));
    }
    for (const InstanceValue& v : tenthsOfKelvin) {
        ZoneCounters* z = find(v.instance);
        if (z) {
            // The first value for a name wins, as in the loop above.
            if (!z->tenthsOfKelvin) z->tenthsOfKelvin = v.value;
            continue;
        }
        if (out.size() >= kMostThermalZones) break;
        ZoneCounters n;
        n.instance = v.instance;
        n.tenthsOfKelvin = v.value;
        out.push_back(std::move(n));
    }
    return out;
}

}  // namespace hostcaps::platform
