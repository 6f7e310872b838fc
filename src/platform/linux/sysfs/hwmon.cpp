/*
 * Collects temperatures, in the kernel's millidegrees, from numbered sysfs entries. Numbered lists
 * a folder and returns the numbers found in ascending order; the readers rebuild each name from
 * its number, open that folder and read its attributes relative to it. ReadHwmon leaves out a
 * device without temperature channels, while ReadThermalZones keeps a zone whose temperature is
 * missing. No state is kept between calls, so each Read lists the folders anew.
 */
#include "platform/linux/sysfs/hwmon.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/linux/sysfs/attribute_file.h"

#include "platform/posix/local_file.h"

namespace hostcaps::platform {

namespace {

// The longest figure ParseMillidegrees accepts has 13 characters, a minus and 12 digits.
constexpr std::size_t kNumberLimit = 32;
constexpr std::size_t kTextLimit = 128;

std::optional<std::string> Text(int dir, const char* name) {
    Attribute a = ReadAttributeAt(dir, name, kTextLimit);
    if (a.state != Attribute::kText) return std::nullopt;
    return std::move(a.text);
}

std::optional<double> Milli(int dir, const std::string& name) {
    Attribute a = ReadAttributeAt(dir, name.c_str(), kNumberLimit);
    if (a.state != Attribute::kText) return std::nullopt;
    return ParseMillidegrees(a.text);
}

// N of an entry "<prefix>N<suffix>" (N decimal, at most 6 digits), else -1.
int NumberOf(const char* name, const char* prefix, const char* suffix) {
    const std::size_t p = std::strlen(prefix), s = std::strlen(suffix), n = std::strlen(name);
    // The length test demands at least one character for N and keeps prefix and suffix from
    // overlapping: "temp_input" has 10 characters, 4 + 6, and is refused. In "temp12_input" the
    // digits are at 4 and 5, giving 12. An empty suffix matches any ending.
    if (n <= p + s || std::strncmp(name, prefix, p) != 0 || std::strcmp(name + n - s, suffix) != 0) return -1;
    // Six digits make at most 999999, so the sum below cannot overflow an int.
    if (n - p - s > 6) return -1;
    int value = 0;
    for (std::size_t i = p; i < n - s; ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        value = value * 10 + (name[i] - '0');
    }
    return value;
}

// The numbers of the entries "<prefix>N<suffix>" of the folder, ascending,
// at most `most` of them (the lowest).
std::vector<int> Numbered(int at, const char* path, const char* prefix, const char* suffix, int most) {
    std::vector<int> numbers;
    // Opening "." again gives a descriptor with its own position, so listing does not move the
    // caller's.
    const int fd = ::openat(at, path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        // fdopendir takes over the descriptor only when it succeeds; after that closedir closes
        // it.
        if (fd >= 0) ::close(fd);
        return numbers;
    }
    // A folder of millions of entries is not one sysfs makes; stop listing
    // well before.
    for (int seen = 0; seen < 65536; ++seen) {
        const dirent* e = readdir(dir);
        if (!e) break;
        const int n = NumberOf(e->d_name, prefix, suffix);
        if (n >= 0) numbers.push_back(n);
    }
    closedir(dir);
    // readdir promises no order. Sorting must come before unique, which only drops neighbours, and
    // before the cut, which is to keep the lowest numbers. Duplicates can arise from leading
    // zeros, as "temp1_input" and "temp01_input" both give 1.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    if (numbers.size() > static_cast<std::size_t>(most)) numbers.resize(static_cast<std::size_t>(most));
    return numbers;
}

// The last component of a link's target, or empty.
std::string LinkName(int at, const char* path) {
    char target[1024];
    const ssize_t n = ::readlinkat(at, path, target, sizeof target);
    // A target that fills the buffer may have been cut, and its last component would then be
    // wrong.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return {};
    std::string text(target, static_cast<std::size_t>(n));
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::size_t slash = text.find_last_of('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// A channel exists because its _input entry is listed, not because it could be read: an unreadable
// input leaves inputMilli empty but keeps the channel.
std::vector<HwmonChannel> ReadChannels(int dir) {
    std::vector<HwmonChannel> channels;
    for (const int n : Numbered(dir, ".", "temp", "_input", kMostChannels)) {
        const std::string base = "temp" + std::to_string(n);
        HwmonChannel c;
        c.index = n;
        c.label = Text(dir, (base + "_label").c_str());
        c.inputMilli = Milli(dir, base + "_input");
        c.maxMilli = Milli(dir, base + "_max");
        c.critMilli = Milli(dir, base + "_crit");
        channels.push_back(std::move(c));
    }
    return channels;
}

}  // namespace

std::optional<double> ParseMillidegrees(const std::string& text) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) i = 1;
    // Refuses an empty text and a lone minus. Twelve digits stay below 2^53, so the double holds
    // the value exactly; "-5500" gives -5500, which is -5.5 degrees.
    if (i >= text.size() || text.size() - i > 12) return std::nullopt;
    double value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

std::vector<HwmonReading> ReadHwmon(const std::string& root) {
    std::vector<HwmonReading> devices;
    const Folder folder(AT_FDCWD, root.c_str());
    if (folder.fd() < 0) return devices;
    for (const int n : Numbered(folder.fd(), ".", "hwmon", "", kMostHwmonDevices)) {
        const Folder hwmon(folder.fd(), ("hwmon" + std::to_string(n)).c_str());
        if (hwmon.fd() < 0) continue;
        HwmonReading d;
        d.number = n;
        d.channels = ReadChannels(hwmon.fd());
        auto name = Text(hwmon.fd(), "name");
        // Drivers of old kept their attributes in the device folder.
        if (d.channels.empty()) {
            const Folder device(hwmon.fd(), "device");
            if (device.fd() >= 0) {
                d.channels = ReadChannels(device.fd());
                // The name found in the hwmon folder itself goes first.
                if (!name) name = Text(device.fd(), "name");
            }
        }
        // A device with no temperature input in either place, such as one with fans only, is left
        // out.
        if (d.channels.empty()) continue;
        d.name = name.value_or(std::string());
        d.deviceName = LinkName(hwmon.fd(), "device");
        // The path goes through the device link and reads the subsystem link behind it; a target
        // ending in "/power_supply" gives "power_supply", which is what makes the supply's type
        // worth reading.
        if (!d.deviceName.empty()) d.subsystem = LinkName(hwmon.fd(), "device/subsystem");
        if (d.subsystem == "power_supply") d.supplyType = Text(hwmon.fd(), "device/type").value_or(std::string());
        devices.push_back(std::move(d));
    }
    return devices;
}

std::vector<ThermalZoneReading> ReadThermalZones(const std::string& root) {
    std::vector<ThermalZoneReading> zones;
    const Folder folder(AT_FDCWD, root.c_str());
    if (folder.fd() < 0) return zones;
    for (const int n : Numbered(folder.fd(), ".", "thermal_zone", "", kMostThermalZones)) {
        const Folder zone(folder.fd(), ("thermal_zone" + std::to_string(n)).c_str());
        if (zone.fd() < 0) continue;
        ThermalZoneReading z;
        z.number = n;
        z.type = Text(zone.fd(), "type").value_or(std::string());
        z.tempMilli = Milli(zone.fd(), "temp");
        for (const int t : Numbered(zone.fd(), ".", "trip_point_", "_type", kMostTripPoints)) {
            const std::string base = "trip_point_" + std::to_string(t);
            auto type = Text(zone.fd(), (base + "_type").c_str());
            const auto milli = Milli(zone.fd(), base + "_temp");
            // A trip point needs both its type and its temperature; one without the other is
            // dropped.
            if (type && milli) z.trips.push_back({std::move(*type), *milli});
        }
        zones.push_back(std::move(z));
    }
    return zones;
}

std::optional<double> ReadFirstTemperature(const std::string& hwmonFolder) {
    const Folder folder(AT_FDCWD, hwmonFolder.c_str());
    if (folder.fd() < 0) return std::nullopt;
    // Numbered sorts before it cuts to one, so this is the lowest number and not the first listed.
    // Unlike ReadHwmon, this function does not look in the device folder, and it tries no second
    // channel when the first cannot be read.
    const std::vector<int> devices = Numbered(folder.fd(), ".", "hwmon", "", 1);
    if (devices.empty()) return std::nullopt;
    const Folder hwmon(folder.fd(), ("hwmon" + std::to_string(devices[0])).c_str());
    if (hwmon.fd() < 0) return std::nullopt;
    const std::vector<int> channels = Numbered(hwmon.fd(), ".", "temp", "_input", 1);
    if (channels.empty()) return std::nullopt;
    return Milli(hwmon.fd(), "temp" + std::to_string(channels[0]) + "_input");
}

namespace {

class LinuxThermalSource final : public ThermalSource {
public:
    ThermalReading Read() override {
        ThermalReading r;
        r.hwmon = ReadHwmon(kHwmonRoot);
        r.zones = ReadThermalZones(kThermalRoot);
        return r;
    }
};

}  // namespace

ThermalSource& NativeThermalSource() {
    static LinuxThermalSource source;
    return source;
}

}  // namespace hostcaps::platform
