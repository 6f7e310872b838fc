/*
 * Fills an adapter's live fields from sysfs, with one branch for each of the drivers amdgpu, xe
 * and i915; another driver leaves the record as it was. Count reads a plain number, and Mhz and
 * Temperature add range checks on top, so an implausible figure becomes no value. amdgpu's clocks
 * come from a table that ParseDpmTable reads line by line, while xe's memory is added up over its
 * tiles. Paths are resolved from a folder that must open first, otherwise nothing is written.
 */
#include "platform/linux/drm/gpu_live.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/cpu_list.h"
#include "platform/linux/sysfs/attribute_file.h"
#include "platform/linux/sysfs/hwmon.h"

#include "platform/posix/local_file.h"

namespace hostcaps::platform {

namespace {

// Limits on what is read and believed: the sizes passed for a number and for a table, the table
// lines and tile numbers tried, and the highest clock accepted.
constexpr std::size_t kNumberLimit = 32;
constexpr std::size_t kTableLimit = 4096;
constexpr int kMostLines = 64;
constexpr int kMostTiles = 16;
constexpr double kMostMhz = 100000;

std::optional<std::uint64_t> Count(int dir, const std::string& name) {
    const Attribute a = ReadAttributeAt(dir, name.c_str(), kNumberLimit);
    std::uint64_t v = 0;
    if (a.state != Attribute::kText || !ParseDecimal(a.text, &v)) return std::nullopt;
    return v;
}

// Zero is no clock here, so a driver that writes 0 gives an empty field and not a clock of 0 MHz.
std::optional<double> Mhz(int dir, const std::string& name) {
    const auto v = Count(dir, name);
    if (!v || *v == 0 || static_cast<double>(*v) > kMostMhz) return std::nullopt;
    return static_cast<double>(*v);
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// "<level>: <digits>Mhz[ *]": the clock and whether it is marked.
bool ParseLevel(std::string_view line, double* mhz, bool* marked) {
    // "1: 1200Mhz *" splits into the level "1" and "1200Mhz *"; the star is noted and removed, the
    // digits give 1200, and "Mhz" must be all that remains.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 8) return false;
    for (char c : line.substr(0, colon))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
    std::string_view rest = Trim(line.substr(colon + 1));
    *marked = !rest.empty() && rest.back() == '*';
    if (*marked) rest = Trim(rest.substr(0, rest.size() - 1));
    std::size_t digits = 0;
    double v = 0;
    // At most seven digits are taken, which bounds the loop. An eighth stays in the unit, and the
    // line is then refused.
    while (digits < rest.size() && digits < 7 && rest[digits] >= '0' && rest[digits] <= '9')
        v = v * 10 + (rest[digits++] - '0');
    if (digits == 0) return false;
    const std::string_view unit = rest.substr(digits);
    if (unit != "Mhz" && unit != "MHz") return false;
    if (!(v > 0) || v > kMostMhz) return false;
    *mhz = v;
    return true;
}

// xe's tiles, tile0 .. tile15, those there.
template <typename F>
void ForEachTile(int device, F f) {
    // A missing number is passed over and does not end the search, so gaps are allowed. The
    // descriptor is closed as soon as f returns, so f must not keep it.
    for (int n = 0; n < kMostTiles; ++n) {
        const std::string tile = "tile" + std::to_string(n);
        const int fd = ::openat(device, tile.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        f(fd);
        ::close(fd);
    }
}

std::optional<double> Temperature(const std::string& device) {
    const auto milli = ReadFirstTemperature(device + "/hwmon");
    if (!milli) return std::nullopt;
    // hwmon gives thousandths of a degree: 65000 is 65.0. Values below absolute zero or above 1000
    // degrees are dropped.
    const double c = *milli / 1000.0;
    if (c < -273.15 || c > 1000.0) return std::nullopt;
    return c;
}

}  // namespace

DpmClocks ParseDpmTable(std::string_view text) {
    DpmClocks out;
    // Lines that do not parse count towards the limit too, so a table of garbage also ends the
    // loop.
    for (int line = 0; line < kMostLines && !text.empty(); ++line) {
        const std::size_t end = text.find('\n');
        const std::string_view one = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        double mhz = 0;
        bool marked = false;
        if (!ParseLevel(Trim(one), &mhz, &marked)) continue;
        // The first marked level wins if several are marked. The maximum is compared over every
        // parsed level, so the table need not be sorted.
        if (marked && !out.currentMhz) out.currentMhz = mhz;
        if (!out.maxMhz || mhz > *out.maxMhz) out.maxMhz = mhz;
    }
    return out;
}

void ReadGpuLive(const std::string& cardFolder, const std::string& driver, std::optional<std::uint64_t> vramUsed,
                 AdapterRecord* a) {
    const std::string devicePath = cardFolder + "/device";
    if (driver == "amdgpu") {
        const Folder device(devicePath);
        if (device.fd() < 0) return;
        a->vramUsedBytes = vramUsed;
        // A percentage above 100 is dropped, not clamped.
        if (const auto busy = Count(device.fd(), "gpu_busy_percent"); busy && *busy <= 100)
            a->busyPercent = static_cast<double>(*busy);
        const Attribute table = ReadAttributeAt(device.fd(), "pp_dpm_sclk", kTableLimit);
        if (table.state == Attribute::kText) {
            const DpmClocks clocks = ParseDpmTable(table.text);
            a->clockMhz = clocks.currentMhz;
            a->maxClockMhz = clocks.maxMhz;
        }
        a->temperatureC = Temperature(devicePath);
    } else if (driver == "xe") {
        const Folder device(devicePath);
        if (device.fd() < 0) return;
        // Memory of every tile; the clocks of the first GT of the first tile.
        std::optional<std::uint64_t> used;
        // Cleared at the first tile that opens, even if its clock files give nothing; a later
        // tile's clock is not used in its place.
        bool first = true;
        ForEachTile(device.fd(), [&](int tile) {
            if (const auto bytes = Count(tile, "vram_used")) {
                const std::uint64_t before = used.value_or(0);
                // The sum stops at the maximum instead of wrapping to a small figure. It stays
                // empty if no tile reports.
                used = before + *bytes < before ? UINT64_MAX : before + *bytes;
            }
            if (first) {
                first = false;
                a->clockMhz = Mhz(tile, "gt0/freq0/cur_freq");
                a->maxClockMhz = Mhz(tile, "gt0/freq0/max_freq");
            }
        });
        a->vramUsedBytes = used;
        a->temperatureC = Temperature(devicePath);
    } else if (driver == "i915") {
        // i915's clock files sit in the card folder itself, not under device, but the temperature
        // is still looked for under device.
        const Folder card(cardFolder);
        if (card.fd() < 0) return;
        a->clockMhz = Mhz(card.fd(), "gt_cur_freq_mhz");
        a->maxClockMhz = Mhz(card.fd(), "gt_max_freq_mhz");
        a->temperatureC = Temperature(devicePath);
    }
}

}  // namespace hostcaps::platform
