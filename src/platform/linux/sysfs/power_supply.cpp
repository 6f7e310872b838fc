#include "platform/linux/sysfs/power_supply.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/linux/sysfs/attribute_file.h"
#include "platform/posix/local_file.h"

namespace hostcaps::platform {

namespace {

// A supply's attributes: from its uevent file where that can be used, else
// from the attribute files one by one.
class SupplyAttributes {
public:
    SupplyAttributes(int dir, const std::string& name) : dir_(dir), name_(name) {
        FileText uevent = ReadRegularFileAt(dir_, (name_ + "/uevent").c_str(), kUeventBytes);
        // A uevent read whole that names this supply is the kernel's; an
        // empty one, one cut at the bound (its later lines would read as
        // absent) or one naming another supply is not used.
        if (uevent.read() && !uevent.truncated) {
            uevent_ = std::move(uevent.text);
            const Attribute named = Find("POWER_SUPPLY_NAME=");
            useUevent_ = named.state == Attribute::kText && named.text == name_;
        }
    }

    Attribute Get(const char* attribute) const {
        if (!useUevent_) return ReadAttributeAt(dir_, (name_ + "/" + attribute).c_str(), kAttributeBytes);
        char key[64] = "POWER_SUPPLY_";
        std::size_t n = std::strlen(key);
        for (const char* c = attribute; *c && n + 2 < sizeof key; ++c)
            key[n++] = static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
        key[n++] = '=';
        return Find(std::string_view(key, n));
    }

private:
    // The value of the uevent's first line that starts with wanted (the key
    // and its '='), or absent.
    Attribute Find(std::string_view wanted) const {
        const std::string_view text(uevent_);
        Attribute a;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view line = text.substr(at, end - at);
            if (line.substr(0, wanted.size()) == wanted) {
                a.state = Attribute::kText;
                a.text = TrimTrailingSpace(std::string(line.substr(wanted.size())));
                return a;
            }
            at = end + 1;
        }
        return a;  // absent
    }

    // Real uevents hold a few hundred bytes (the kernel writes them into a
    // page); one cut at this bound is not used.
    static constexpr std::size_t kUeventBytes = 8192, kAttributeBytes = 256;
    int dir_;
    const std::string& name_;
    bool useUevent_ = false;
    std::string uevent_;
};

// Whether a number may be below zero: a rate or a current has a sign (the
// direction of the flow); an amount, a voltage or a percentage below zero is
// no reading.
enum class Sign { kSigned, kNotNegative };

// Reads one number into *out; marks the reading unreadable where it cannot.
void ReadNumberInto(const SupplyAttributes& supply, const char* attribute, std::optional<double>* out,
                    PowerReading* reading, Sign sign = Sign::kSigned) {
    const AttributeNumber n = ParseAttributeNumber(supply.Get(attribute));
    if (n.state == Attribute::kUnreadable) reading->unreadable = true;
    const bool usable = n.known() && (sign == Sign::kSigned || n.value >= 0);
    *out = usable ? std::optional<double>(n.value) : std::nullopt;
}

BatteryStatus StatusOf(const Attribute& a) {
    if (a.state != Attribute::kText) return BatteryStatus::kUnknown;
    if (a.text == "Charging") return BatteryStatus::kCharging;
    if (a.text == "Discharging") return BatteryStatus::kDischarging;
    if (a.text == "Full") return BatteryStatus::kFull;
    if (a.text == "Not charging") return BatteryStatus::kNotCharging;
    return BatteryStatus::kUnknown;  // "Unknown", and what later kernels may add
}

// False when the battery is not present (ACPI keeps a folder for an empty
// bay).
bool ReadBattery(const SupplyAttributes& supply, BatteryReading* b, PowerReading* reading) {
    std::optional<double> present;
    ReadNumberInto(supply, "present", &present, reading);
    if (present && *present == 0) return false;
    const Attribute status = supply.Get("status");
    if (status.state == Attribute::kUnreadable) reading->unreadable = true;
    b->status = StatusOf(status);
    const struct {
        const char* attribute;
        std::optional<double>* out;
        Sign sign;
    } numbers[] = {
        {"energy_now", &b->energyUwh, Sign::kNotNegative},
        {"energy_full", &b->fullUwh, Sign::kNotNegative},
        {"energy_full_design", &b->designUwh, Sign::kNotNegative},
        {"charge_now", &b->chargeUah, Sign::kNotNegative},
        {"charge_full", &b->fullUah, Sign::kNotNegative},
        {"charge_full_design", &b->designUah, Sign::kNotNegative},
        {"power_now", &b->powerUw, Sign::kSigned},
        {"current_now", &b->currentUa, Sign::kSigned},
        {"voltage_now", &b->voltageUv, Sign::kNotNegative},
        {"voltage_min_design", &b->designVoltageUv, Sign::kNotNegative},
        {"capacity", &b->percent, Sign::kNotNegative},
    };
    for (const auto& n : numbers) ReadNumberInto(supply, n.attribute, n.out, reading, n.sign);
    std::optional<double> cycles;
    ReadNumberInto(supply, "cycle_count", &cycles, reading);
    // Drivers without a count report 0 or -1.
    if (cycles && *cycles > 0 && *cycles < 1e15) b->cycleCount = static_cast<std::int64_t>(*cycles);
    return true;
}

}  // namespace

PowerSupplyFolder::PowerSupplyFolder(std::string root) : root_(std::move(root)) {}

PowerSupplyFolder::~PowerSupplyFolder() {
    if (fd_ >= 0) close(fd_);
}

bool PowerSupplyFolder::Open() {
    if (fd_ >= 0) {
        struct stat st;
        if (fstat(fd_, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) return true;
        // The descriptor is not the folder's any more: the program closed it,
        // and it may be another file's now, which is not ours to close.
        fd_ = -1;
        known_.clear();
    }
    const int fd = OpenDirectory(root_.c_str());
    if (fd < 0) return false;
    struct stat st;
    struct statfs fs;
    if (fstat(fd, &st) != 0 || fstatfs(fd, &fs) != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    // Only where a new entry never takes a recent entry's inode number, and
    // where a listing fills the buffer while entries remain.
    inMemory_ = fs.f_type == kSysfsMagic || fs.f_type == kTmpfsMagic;
    return true;
}

bool PowerSupplyFolder::List(std::vector<std::pair<std::string, ino_t>>* entries) {
    if (lseek(fd_, 0, SEEK_SET) != 0) return false;
    listing_.resize(kListingBytes);
    for (;;) {
        const ssize_t n = getdents64(fd_, listing_.data(), listing_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(listing_.data() + at);
            if (e->d_reclen == 0) return false;
            if (e->d_name[0] != '.') entries->emplace_back(e->d_name, e->d_ino);
            at += e->d_reclen;
        }
        // sysfs and tmpfs fill the buffer while entries remain: with room
        // left for a longest entry, this was the last part.
        if (inMemory_ && static_cast<std::size_t>(n) + sizeof(dirent64) <= listing_.size()) return true;
    }
}

bool PowerSupplyFolder::Classify(const std::string& name, ino_t inode, Kind* kind) {
    for (const Known& k : known_) {
        if (k.inode == inode && k.name == name) {
            *kind = k.kind;
            return true;
        }
    }
    const int dir = fd_;
    const Attribute type = ReadAttributeAt(dir, (name + "/type").c_str(), 64);
    if (type.state == Attribute::kUnreadable) return false;
    *kind = Kind::kOther;  // no type: not a supply folder
    if (type.state == Attribute::kText) {
        if (type.text == "Mains" || type.text == "USB" || type.text == "Wireless")
            *kind = Kind::kLine;
        else if (type.text == "Battery")
            *kind = Kind::kBattery;
    }
    if (*kind != Kind::kOther) {
        // A device's own supply (a mouse's battery) is not the system's.
        const Attribute scope = ReadAttributeAt(dir, (name + "/scope").c_str(), 64);
        if (scope.state == Attribute::kUnreadable) return false;
        if (scope.state == Attribute::kText && scope.text == "Device") *kind = Kind::kOther;
    }
    if (inMemory_) known_.push_back({name, inode, *kind});
    return true;
}

void PowerSupplyFolder::Read(PowerReading* reading) {
    std::lock_guard<std::mutex> lock(mutex_);
    reading->supplies = false;
    if (!Open()) return;
    std::vector<std::pair<std::string, ino_t>> entries;
    if (!List(&entries)) return;
    std::sort(entries.begin(), entries.end());
    reading->supplies = true;
    int lines = 0, online = 0, unknown = 0;
    for (const auto& [name, inode] : entries) {
        Kind kind;
        if (!Classify(name, inode, &kind)) {
            reading->unreadable = true;
            continue;
        }
        if (kind == Kind::kOther) continue;
        const SupplyAttributes supply(fd_, name);
        if (kind == Kind::kLine) {
            ++lines;
            std::optional<double> value;
            ReadNumberInto(supply, "online", &value, reading);
            if (!value)
                ++unknown;
            else if (*value == 1)
                ++online;
            continue;
        }
        BatteryReading b;
        b.name = name;
        if (ReadBattery(supply, &b, reading)) reading->batteries.push_back(std::move(b));
    }
    // Forget the supplies that went away.
    known_.erase(std::remove_if(known_.begin(), known_.end(),
                                [&](const Known& k) {
                                    return !std::binary_search(entries.begin(), entries.end(),
                                                               std::make_pair(k.name, k.inode));
                                }),
                 known_.end());
    reading->line = online > 0     ? LineState::kOnline
                    : lines == 0   ? LineState::kNoLineSupply
                    : unknown == 0 ? LineState::kOffline
                                   : LineState::kUnknown;
}

PowerSupplyFolder& SystemPowerSupplies() {
    static PowerSupplyFolder* folder = new PowerSupplyFolder(kPowerSupplyRoot);  // kept for the process
    return *folder;
}

}  // namespace hostcaps::platform
