#include "platform/linux/power_supply.h"

#include <dirent.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace hostcaps::platform {

namespace {

std::optional<std::string> ReadAttribute(const std::string& folder, const char* name) {
    const std::string path = folder + "/" + name;
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return std::nullopt;
    char buf[256];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::string text(buf, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::optional<double> ReadNumber(const std::string& folder, const char* name) {
    const auto text = ReadAttribute(folder, name);
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text->c_str(), &end);
    if (errno != 0 || end == text->c_str() || *end != 0) return std::nullopt;
    return v;
}

struct Battery {
    std::optional<double> now, full;  // energy (uWh) or charge (uAh), one unit per battery
    std::optional<double> draw;       // power (uW) or current (uA), same family as now/full
    std::optional<double> capacity;   // percent
    bool usesEnergy = false;
    bool discharging = false;
};

Battery ReadBattery(const std::string& folder) {
    Battery b;
    const auto status = ReadAttribute(folder, "status");
    b.discharging = status && *status == "Discharging";
    auto en = ReadNumber(folder, "energy_now"), ef = ReadNumber(folder, "energy_full");
    if (en && ef) {
        b.now = en;
        b.full = ef;
        b.draw = ReadNumber(folder, "power_now");
        b.usesEnergy = true;
    } else {
        auto cn = ReadNumber(folder, "charge_now"), cf = ReadNumber(folder, "charge_full");
        if (cn && cf) {
            b.now = cn;
            b.full = cf;
            b.draw = ReadNumber(folder, "current_now");
        }
    }
    b.capacity = ReadNumber(folder, "capacity");
    return b;
}

constexpr std::uint32_t kNoEstimate = 0xFFFFFFFFu;

std::uint32_t Seconds(double amount, double draw) {
    if (!(draw > 0) || !(amount >= 0)) return kNoEstimate;
    const double s = std::floor(amount / std::fabs(draw) * 3600.0);
    if (s >= static_cast<double>(kNoEstimate)) return kNoEstimate - 1;
    return static_cast<std::uint32_t>(s);
}

}  // namespace

int ReadPowerSupplyStatus(const std::string& root, SYSTEM_POWER_STATUS* status) {
    DIR* dir = opendir(root.c_str());
    if (!dir) return 0;
    int lineSupplies = 0, lineOnline = 0, lineUnknown = 0;
    std::vector<Battery> batteries;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string folder = root + "/" + e->d_name;
        const auto type = ReadAttribute(folder, "type");
        if (!type) continue;
        if (*type == "Mains" || *type == "USB" || *type == "Wireless") {
            ++lineSupplies;
            const auto online = ReadNumber(folder, "online");
            if (!online)
                ++lineUnknown;
            else if (*online == 1)
                ++lineOnline;
        } else if (*type == "Battery") {
            const auto present = ReadNumber(folder, "present");
            if (present && *present == 0) continue;
            batteries.push_back(ReadBattery(folder));
        }
    }
    closedir(dir);

    bool anyDischarging = false;
    for (const Battery& b : batteries) anyDischarging = anyDischarging || b.discharging;

    SYSTEM_POWER_STATUS s{};
    if (lineOnline > 0)
        s.ACLineStatus = 1;
    else if (lineSupplies > 0 && lineUnknown == 0)
        s.ACLineStatus = 0;
    else if (lineSupplies == 0 && anyDischarging)
        s.ACLineStatus = 0;
    else if (lineSupplies == 0 && batteries.empty())
        s.ACLineStatus = 1;
    else
        s.ACLineStatus = 255;

    // Charge of all batteries together: one sum when every battery reports in
    // the same unit, else the mean of their own percentages.
    s.BatteryLifePercent = 255;
    s.BatteryLifeTime = kNoEstimate;
    s.BatteryFullLifeTime = kNoEstimate;
    if (!batteries.empty()) {
        bool allEnergy = true, allCharge = true;
        double now = 0, full = 0, draw = 0;
        bool drawKnown = true;
        for (const Battery& b : batteries) {
            if (!b.now) {
                allEnergy = allCharge = false;
                continue;
            }
            if (b.usesEnergy)
                allCharge = false;
            else
                allEnergy = false;
            now += *b.now;
            full += *b.full;
            if (b.draw)
                draw += std::fabs(*b.draw);
            else
                drawKnown = false;
        }
        std::optional<double> percent;
        if ((allEnergy || allCharge) && full > 0) {
            percent = now / full * 100.0;
        } else {
            double sum = 0;
            int n = 0;
            for (const Battery& b : batteries) {
                if (b.now && b.full && *b.full > 0) {
                    sum += *b.now / *b.full * 100.0;
                    ++n;
                } else if (b.capacity) {
                    sum += *b.capacity;
                    ++n;
                }
            }
            if (n > 0) percent = sum / n;
        }
        if (percent) {
            double p = std::floor(*percent + 0.5);
            if (p < 0) p = 0;
            if (p > 100) p = 100;
            s.BatteryLifePercent = static_cast<std::uint8_t>(p);
        }
        if (anyDischarging && (allEnergy || allCharge) && drawKnown) {
            s.BatteryLifeTime = Seconds(now, draw);
            s.BatteryFullLifeTime = Seconds(full, draw);
        }
    }
    *status = s;
    return 1;
}

}  // namespace hostcaps::platform
