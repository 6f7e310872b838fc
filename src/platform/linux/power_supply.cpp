#include "platform/linux/power_supply.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace hostcaps::platform {

namespace {

// An attribute file as read: its text, absent (no such file, or the driver
// has no value for it now), or unreadable (it exists but cannot be read:
// permissions, no free descriptor, an I/O error, a value that is not a
// finite number). An unreadable attribute makes the whole status unreadable:
// leaving the supply out would report a state the machine is not in.
struct Attribute {
    enum State { kText, kAbsent, kUnreadable } state = kAbsent;
    std::string text;
    bool absent() const { return state == kAbsent; }
    bool unreadable() const { return state == kUnreadable; }
};

// The errors that mean "no value" rather than "cannot read": the file is not
// there, the entry is not a folder, or the driver has no value now (ACPI
// batteries answer ENODEV for a rate they do not know, others ENODATA).
bool MeansAbsent(int error) { return error == ENOENT || error == ENOTDIR || error == ENODATA || error == ENODEV; }

Attribute ReadAttribute(const std::string& folder, const char* name) {
    Attribute a;
    const std::string path = folder + "/" + name;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        a.state = MeansAbsent(errno) ? Attribute::kAbsent : Attribute::kUnreadable;
        return a;
    }
    char buf[256];
    std::size_t n = 0;
    for (;;) {
        const ssize_t r = ::read(fd, buf + n, sizeof buf - n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            const int error = errno;
            ::close(fd);
            a.state = MeansAbsent(error) ? Attribute::kAbsent : Attribute::kUnreadable;
            return a;
        }
        if (r == 0) break;
        n += static_cast<std::size_t>(r);
        if (n == sizeof buf) break;  // no attribute used here is that long
    }
    ::close(fd);
    a.state = Attribute::kText;
    a.text.assign(buf, n);
    while (!a.text.empty() &&
           (a.text.back() == '\n' || a.text.back() == ' ' || a.text.back() == '\t' || a.text.back() == '\r'))
        a.text.pop_back();
    return a;
}

// A numeric attribute: its value, absent also when the text is empty or not
// a number, unreadable when the file is or when the number is not finite
// ("nan", "inf", or beyond the range of a double).
struct Number {
    Attribute::State state = Attribute::kAbsent;
    double value = 0;
    bool known() const { return state == Attribute::kText; }
};

Number ReadNumber(const std::string& folder, const char* name) {
    const Attribute a = ReadAttribute(folder, name);
    Number out;
    if (a.state != Attribute::kText) {
        out.state = a.state;
        return out;
    }
    if (a.text.empty()) return out;
    char* end = nullptr;
    const double v = std::strtod(a.text.c_str(), &end);
    if (end == a.text.c_str() || *end != 0) return out;
    if (!std::isfinite(v)) {  // "nan", "inf", or a number past the range of a double
        out.state = Attribute::kUnreadable;
        return out;
    }
    out.state = Attribute::kText;
    out.value = v;
    return out;
}

struct Battery {
    std::optional<double> now, full;  // energy (uWh) or charge (uAh), one unit per battery
    std::optional<double> draw;       // power (uW) or current (uA), same family as now/full
    std::optional<double> capacity;   // percent
    bool usesEnergy = false;
    bool discharging = false;
};

std::optional<double> Known(const Number& n) { return n.known() ? std::optional<double>(n.value) : std::nullopt; }

// False when an attribute of the battery cannot be read.
bool ReadBattery(const std::string& folder, Battery* b) {
    const Attribute status = ReadAttribute(folder, "status");
    if (status.unreadable()) return false;
    b->discharging = status.state == Attribute::kText && status.text == "Discharging";
    const Number en = ReadNumber(folder, "energy_now"), ef = ReadNumber(folder, "energy_full");
    const Number pn = ReadNumber(folder, "power_now");
    const Number cn = ReadNumber(folder, "charge_now"), cf = ReadNumber(folder, "charge_full");
    const Number cur = ReadNumber(folder, "current_now");
    const Number cap = ReadNumber(folder, "capacity");
    for (const Number* n : {&en, &ef, &pn, &cn, &cf, &cur, &cap})
        if (n->state == Attribute::kUnreadable) return false;
    if (en.known() && ef.known()) {
        b->now = en.value;
        b->full = ef.value;
        b->draw = Known(pn);
        b->usesEnergy = true;
    } else if (cn.known() && cf.known()) {
        b->now = cn.value;
        b->full = cf.value;
        b->draw = Known(cur);
    }
    b->capacity = Known(cap);
    return true;
}

constexpr std::uint32_t kNoEstimate = 0xFFFFFFFFu;

// Whole seconds to go through amount at draw per hour; no estimate without a
// draw, or when the time is not finite or does not fit below kNoEstimate.
std::uint32_t Seconds(double amount, double draw) {
    if (!(draw > 0) || !(amount >= 0)) return kNoEstimate;
    const double s = std::floor(amount / draw * 3600.0);
    if (!(s < static_cast<double>(kNoEstimate))) return kNoEstimate;  // also NaN (inf / inf)
    return static_cast<std::uint32_t>(s);
}

}  // namespace

int ReadPowerSupplyStatus(const std::string& root, SYSTEM_POWER_STATUS* status) {
    DIR* dir = opendir(root.c_str());
    if (!dir) return 0;
    int lineSupplies = 0, lineOnline = 0, lineUnknown = 0;
    std::vector<Battery> batteries;
    // A supply that is there but cannot be read fails the whole status.
    bool unreadable = false;
    for (;;) {
        errno = 0;
        const dirent* e = readdir(dir);
        if (!e) {
            unreadable = errno != 0;
            break;
        }
        if (e->d_name[0] == '.') continue;
        const std::string folder = root + "/" + e->d_name;
        const Attribute type = ReadAttribute(folder, "type");
        if (type.unreadable()) {
            unreadable = true;
            break;
        }
        if (type.absent()) continue;  // not a supply folder
        if (type.text == "Mains" || type.text == "USB" || type.text == "Wireless") {
            ++lineSupplies;
            const Number online = ReadNumber(folder, "online");
            if (online.state == Attribute::kUnreadable) {
                unreadable = true;
                break;
            }
            if (!online.known())
                ++lineUnknown;
            else if (online.value == 1)
                ++lineOnline;
        } else if (type.text == "Battery") {
            const Number present = ReadNumber(folder, "present");
            if (present.state == Attribute::kUnreadable) {
                unreadable = true;
                break;
            }
            if (present.known() && present.value == 0) continue;
            Battery b;
            if (!ReadBattery(folder, &b)) {
                unreadable = true;
                break;
            }
            batteries.push_back(b);
        }
    }
    closedir(dir);
    if (unreadable) return 0;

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
        // Sums of huge finite values can overflow to a percentage that is
        // not a number: no figure then.
        if (percent && std::isfinite(*percent)) {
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
