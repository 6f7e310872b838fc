/*
 * Flattens one platform thermal reading into a list of sensors and can reduce that list to the
 * hottest of each kind. SensorsFromReading first collects the names that reveal duplicates, then
 * adds a sensor for each channel of the hwmon devices it keeps, then one for each remaining zone.
 * On the way CleanText filters names and labels, Celsius converts and checks numbers, and KindOf
 * classifies. Text or numbers that fail a check become empty or a numbered fallback name, so a bad
 * value does not drop its sensor.
 */
#include "core/thermal/temperatures.h"

#include <cmath>
#include <cstring>
#include <set>

namespace hostcaps::thermal {

namespace {

constexpr std::size_t kMostTextBytes = 64;

// A string shorter than the prefix compares unequal, so no length check is needed first.
bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// Chips and zones by name: exact names, and families by prefix.
struct KindRule {
    const char* name;
    // True when name need only begin the chip's name, as "nct6" does for "nct6775"; false asks for
    // the whole name.
    bool prefix;
    const char* kind;
};
// clang-format off
constexpr KindRule kKinds[] = {
    {"k10temp", false, "cpu"},      {"coretemp", false, "cpu"},     {"zenpower", false, "cpu"},
    {"x86_pkg_temp", false, "cpu"}, {"cpu_thermal", false, "cpu"},  {"cpu-thermal", false, "cpu"},
    {"amdgpu", false, "gpu"},       {"radeon", false, "gpu"},       {"nouveau", false, "gpu"},
    {"i915", false, "gpu"},         {"xe", false, "gpu"},           {"gpu_thermal", false, "gpu"},
    {"gpu-thermal", false, "gpu"},
    {"nvme", false, "nvme"},
    {"battery", false, "battery"},
    {"acpitz", false, "board"},     {"pch_", true, "board"},        {"nct6", true, "board"},
    {"nct7", true, "board"},        {"it87", true, "board"},        {"it86", true, "board"},
    {"f71", true, "board"},         {"w83", true, "board"},         {"asus", true, "board"},
    {"dell_smm", false, "board"},   {"thinkpad", false, "board"},   {"lm75", false, "board"},
};
// clang-format on

// "BAT0", "BAT1": the names ACPI gives batteries.
bool IsBatteryName(const std::string& name) {
    // The length check keeps out a bare "BAT", which the digit loop would otherwise accept without
    // testing anything.
    if (name.size() < 4 || !StartsWith(name, "BAT")) return false;
    for (std::size_t i = 3; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// Stricter than well-formed UTF-8: control characters fail too, both the ASCII ones with DEL and
// U+0080 to U+009F. An empty string passes, so CleanText rules that out itself.
bool ValidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        unsigned min;
        unsigned cp;
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F) return false;
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            // n counts the continuation bytes to come, min is the smallest code point that needs
            // this length, and cp starts with the lead byte's payload bits.
            n = 1, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        // The remainder includes the lead byte, so it must exceed n; this also keeps s[i + k] in
        // range.
        if (s.size() - i <= n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (d & 0x3F);
        }
        // Refuses overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF,
        // surrogates and the upper control characters.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp < 0xA0)) return false;
        i += n + 1;
    }
    return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// The supply type and the BAT names are tried before the table. The result points to a string
// literal, so it is never null and needs no freeing.
const char* KindOf(const std::string& name, const std::string& supplyType) {
    if (supplyType == "Battery" || IsBatteryName(name)) return "battery";
    for (const KindRule& rule : kKinds)
        if (rule.prefix ? StartsWith(name, rule.name) : name == rule.name) return rule.kind;
    return "other";
}

std::optional<std::string> CleanText(const std::string& text) {
    std::size_t start = 0, end = text.size();
    while (start < end && IsSpace(text[start])) ++start;
    while (end > start && IsSpace(text[end - 1])) --end;
    // The limit counts bytes after trimming. Longer text is refused rather than cut, so no
    // character is split.
    if (start == end || end - start > kMostTextBytes) return std::nullopt;
    std::string out = text.substr(start, end - start);
    // Trimming has to come first, because a trailing newline would fail here as a control
    // character; a tab inside the text still does.
    if (!ValidUtf8(out)) return std::nullopt;
    return out;
}

std::optional<double> Celsius(const std::optional<double>& milli) {
    // NaN has to be stopped here: both range comparisons below are false for it, so it would pass
    // as a temperature.
    if (!milli || !std::isfinite(*milli)) return std::nullopt;
    const double c = *milli / 1000.0;
    // Both bounds are themselves accepted; 45500 millidegrees gives 45.5, while 2000000 gives
    // none.
    if (c < -273.15 || c > 1000.0) return std::nullopt;
    return c;
}

std::vector<Sensor> SensorsFromReading(const platform::ThermalReading& reading) {
    // Both sets hold names as read, before CleanText, and are compared with names as read.
    std::set<std::string> zoneTypes;
    for (const platform::ThermalZoneReading& z : reading.zones)
        if (!z.type.empty()) zoneTypes.insert(z.type);  // an unreadable type is no one's
    // A power supply with a temperature has a zone of its name and, where
    // the kernel makes one, a hwmon device of its own: listed once, as the
    // hwmon device.
    std::set<std::string> supplies;
    for (const platform::HwmonReading& d : reading.hwmon)
        if (d.subsystem == "power_supply") supplies.insert(d.name);
    std::vector<Sensor> sensors;
    for (const platform::HwmonReading& d : reading.hwmon) {
        // The hwmon device the thermal subsystem makes for its zones of one
        // type (its parent a zone; on kernels of old no parent at all): the
        // zones themselves are listed.
        if (d.subsystem == "thermal" || (d.deviceName.empty() && zoneTypes.count(d.name))) continue;
        // Device number 3 with an unusable name becomes "hwmon3", which KindOf calls "other"
        // unless the supply type is "Battery".
        const std::string name = CleanText(d.name).value_or("hwmon" + std::to_string(d.number));
        const char* kind = KindOf(name, d.supplyType);
        for (const platform::HwmonChannel& c : d.channels) {
            Sensor s;
            s.name = name;
            if (c.label) s.label = CleanText(*c.label);
            // A channel without a plausible reading is still listed, with celsius empty.
            s.celsius = Celsius(c.inputMilli);
            s.high_c = Celsius(c.maxMilli);
            s.critical_c = Celsius(c.critMilli);
            s.kind = kind;
            sensors.push_back(std::move(s));
        }
    }
    for (const platform::ThermalZoneReading& z : reading.zones) {
        if (supplies.count(z.type)) continue;
        Sensor s;
        s.name = CleanText(z.type).value_or("thermal_zone" + std::to_string(z.number));
        s.celsius = Celsius(z.tempMilli);
        for (const platform::TripPoint& t : z.trips) {
            // The lowest of each kind: the first mark reached.
            std::optional<double>* mark = t.type == "critical" ? &s.critical_c : t.type == "hot" ? &s.high_c : nullptr;
            // Other trip types leave mark null and are ignored, as are implausible values. Hot
            // trips of 95000 and 90000 leave high_c at 90.0.
            const std::optional<double> c = Celsius(t.milli);
            if (mark && c && (!*mark || *c < **mark)) *mark = c;
        }
        // A kind supplied with the zone wins over one derived from its name.
        s.kind = z.kind.empty() ? KindOf(s.name, std::string()) : z.kind;
        sensors.push_back(std::move(s));
    }
    return sensors;
}

std::vector<Sensor> HottestOfEachKind(const std::vector<Sensor>& sensors) {
    std::vector<Sensor> out;
    for (const char* kind : {"cpu", "gpu", "nvme", "battery", "board", "other"}) {
        // Points into the caller's list until the copy below. The comparison is strict, so on a
        // tie the sensor listed first is kept.
        const Sensor* hottest = nullptr;
        for (const Sensor& s : sensors)
            if (s.kind == kind && s.celsius && (!hottest || *s.celsius > *hottest->celsius)) hottest = &s;
        // A kind with no reading adds no entry, so positions in the result do not identify kinds.
        if (hottest) out.push_back(*hottest);
    }
    return out;
}

std::vector<Sensor> ReadTemperatures() { return SensorsFromReading(platform::Thermal().Read()); }

}  // namespace hostcaps::thermal
