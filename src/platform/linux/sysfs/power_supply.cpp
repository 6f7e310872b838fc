#include "platform/linux/sysfs/power_supply.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/linux/sysfs/attribute_file.h"
#include "platform/posix/local_file.h"

namespace hostcaps::platform {

namespace {

// The value of the uevent's first line that starts with wanted (the key and
// its '='), or absent.
Attribute FindInUevent(std::string_view text, std::string_view wanted) {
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

// A uevent read whole that names this supply is the kernel's; an empty one,
// one cut at the bound (its later lines would read as absent) or one naming
// another supply is not used.
std::optional<std::string_view> UsableUevent(std::string_view text, std::size_t bound, std::string_view name) {
    if (text.size() > bound) return std::nullopt;
    const Attribute named = FindInUevent(text, "POWER_SUPPLY_NAME=");
    if (named.state != Attribute::kText || named.text != name) return std::nullopt;
    return text;
}

// Reads the file from its start into buffer, at most capacity bytes: the
// number read, or -1. Where a short read is the end (sysfs, tmpfs), one
// read.
long ReadFromStart(int fd, char* buffer, std::size_t capacity, bool shortReadEnds) {
    std::size_t n = 0;
    while (n < capacity) {
        const ssize_t r = pread(fd, buffer + n, capacity - n, static_cast<off_t>(n));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        n += static_cast<std::size_t>(r);
        if (shortReadEnds) break;
    }
    return static_cast<long>(n);
}

// A supply's attributes: from its uevent text where that can be used, else
// from the attribute files one by one.
class SupplyAttributes {
public:
    SupplyAttributes(int dir, std::string_view name, std::optional<std::string_view> uevent)
        : dir_(dir), name_(name), useUevent_(uevent.has_value()), uevent_(uevent.value_or(std::string_view())) {}

    Attribute Get(const char* attribute) const {
        if (!useUevent_) {
            std::string path(name_);
            path += '/';
            path += attribute;
            return ReadAttributeAt(dir_, path.c_str(), kAttributeBytes);
        }
        char key[64] = "POWER_SUPPLY_";
        std::size_t n = std::strlen(key);
        for (const char* c = attribute; *c && n + 2 < sizeof key; ++c)
            key[n++] = static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
        key[n++] = '=';
        return FindInUevent(uevent_, std::string_view(key, n));
    }

private:
    static constexpr std::size_t kAttributeBytes = 256;
    int dir_;
    std::string_view name_;
    bool useUevent_;
    std::string_view uevent_;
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
    ForgetAll();
    if (fd_ >= 0) close(fd_);
}

bool PowerSupplyFolder::StillOurs(const KeptFile& file) {
    struct stat st;
    return file.fd >= 0 && fstat(file.fd, &st) == 0 && st.st_dev == file.device && st.st_ino == file.inode;
}

void PowerSupplyFolder::Release(KeptFile* file) {
    if (file->fd < 0) return;
    if (StillOurs(*file)) close(file->fd);
    file->fd = -1;
    --keptFiles_;
}

void PowerSupplyFolder::ForgetAll() {
    for (Known& k : known_) Release(&k.uevent);
    known_.clear();
}

bool PowerSupplyFolder::Open() {
    if (fd_ >= 0) return true;  // which folder it lists is checked by the listing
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
    parent_ = 0;  // from the first listing
    // Only where a new entry never takes a recent entry's inode number, and
    // where a listing fills the buffer while entries remain.
    inMemory_ = fs.f_type == kSysfsMagic || fs.f_type == kTmpfsMagic;
    return true;
}

bool PowerSupplyFolder::StillTheFolder() const {
    struct stat st;
    return fstat(fd_, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

PowerSupplyFolder::Listed PowerSupplyFolder::List() {
    entries_.clear();
    // The descriptor is left at the folder's start by the listing before:
    // a descriptor the program closed, and that another file took, is not
    // moved before it is known to be the folder's (a file that is not a
    // folder cannot be listed at all).
    std::size_t used = 0;
    ino_t dot = 0, dotDot = 0;
    Listed listed = Listed::kListed;
    for (;;) {
        if (listing_.size() < used + kListingBytes) listing_.resize(used + kListingBytes);
        const std::size_t room = listing_.size() - used;
        const ssize_t n = getdents64(fd_, listing_.data() + used, room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (!StillTheFolder()) return Listed::kNotTheFolder;
            listed = Listed::kFailed;
            break;
        }
        if (n == 0) break;
        bool broken = false;
        for (ssize_t at = 0; at < n;) {
            const std::size_t offset = used + static_cast<std::size_t>(at);
            const auto* e = reinterpret_cast<const dirent64*>(listing_.data() + offset);
            const std::size_t nameAt = offsetof(dirent64, d_name);
            if (e->d_reclen <= nameAt || e->d_reclen > n - at) {
                broken = true;
                break;
            }
            const std::size_t length = strnlen(e->d_name, e->d_reclen - nameAt);
            if (e->d_name[0] != '.')
                entries_.push_back({offset + nameAt, length, e->d_ino});
            else if (length == 1)
                dot = e->d_ino;
            else if (length == 2 && e->d_name[1] == '.')
                dotDot = e->d_ino;
            at += e->d_reclen;
        }
        if (broken) {
            listed = Listed::kFailed;
            break;
        }
        used += static_cast<std::size_t>(n);
        // sysfs and tmpfs fill the buffer while entries remain: with room
        // left for a longest entry, this was the last part.
        if (inMemory_ && static_cast<std::size_t>(n) + sizeof(dirent64) <= room) break;
    }
    // The folder's own entries name it and its parent: another folder's
    // listing is not this one's (without them, its descriptor is asked).
    if (listed == Listed::kListed) {
        const bool named = dot != 0 && dot == inode_ && dotDot != 0 && (parent_ == 0 || dotDot == parent_);
        if (!named && (dot != 0 || !StillTheFolder())) return Listed::kNotTheFolder;
        if (named) parent_ = dotDot;
    }
    if (lseek(fd_, 0, SEEK_SET) != 0) listed = Listed::kFailed;
    return listed;
}

bool PowerSupplyFolder::Classify(std::string_view name, ino_t inode, Kind* kind, std::size_t* kept) {
    *kept = kNotKept;
    for (std::size_t i = 0; i < known_.size(); ++i) {
        Known& k = known_[i];
        if (k.inode == inode && k.name == name) {
            k.seen = listings_;
            *kind = k.kind;
            *kept = i;
            return true;
        }
    }
    const int dir = fd_;
    std::string path(name);
    path += "/type";
    const Attribute type = ReadAttributeAt(dir, path.c_str(), 64);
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
        path.resize(name.size());
        path += "/scope";
        const Attribute scope = ReadAttributeAt(dir, path.c_str(), 64);
        if (scope.state == Attribute::kUnreadable) return false;
        if (scope.state == Attribute::kText && scope.text == "Device") *kind = Kind::kOther;
    }
    if (inMemory_) {
        known_.push_back({std::string(name), inode, *kind, KeptFile{}, listings_});
        *kept = known_.size() - 1;
    }
    return true;
}

std::optional<std::string_view> PowerSupplyFolder::Uevent(std::string_view name, Known* known) {
    const std::size_t capacity = kUeventBytes + 1;  // one byte past the bound tells a longer file
    if (uevent_.size() < capacity) uevent_.resize(capacity);
    char* buffer = uevent_.data();
    if (known && known->uevent.fd >= 0) {
        const long n = ReadFromStart(known->uevent.fd, buffer, capacity, inMemory_);
        if (n >= 0) {
            if (auto text = UsableUevent(std::string_view(buffer, static_cast<std::size_t>(n)), kUeventBytes, name))
                return text;
        }
        // Ours, the text is not usable now; else the descriptor is given up
        // and the file opened again.
        if (StillOurs(known->uevent)) return std::nullopt;
        known->uevent.fd = -1;
        --keptFiles_;
    }
    std::string path(name);
    path += "/uevent";
    long n;
    if (known && keptFiles_ < kMaxKeptFiles) {
        FileStatus status;
        int error;
        const int fd = OpenRegularFileAt(fd_, path.c_str(), &status, &error);
        if (fd < 0) return std::nullopt;
        struct stat st;
        if (fstat(fd, &st) != 0) {
            close(fd);
            return std::nullopt;
        }
        known->uevent = {fd, st.st_dev, st.st_ino};
        ++keptFiles_;
        n = ReadFromStart(fd, buffer, capacity, inMemory_);
    } else {
        FileStatus status;
        int error;
        n = ReadRegularFileInto(fd_, path.c_str(), buffer, capacity, &status, &error);
    }
    if (n < 0) return std::nullopt;
    return UsableUevent(std::string_view(buffer, static_cast<std::size_t>(n)), kUeventBytes, name);
}

void PowerSupplyFolder::Read(PowerReading* reading) {
    std::lock_guard<std::mutex> lock(mutex_);
    reading->supplies = false;
    if (!Open()) return;
    ++listings_;
    Listed listed = List();
    if (listed == Listed::kNotTheFolder) {
        // The program closed the descriptor, and it may be another file's
        // now, which is not ours to close.
        fd_ = -1;
        ForgetAll();
        if (!Open()) return;
        listed = List();
    }
    if (listed != Listed::kListed) return;
    std::sort(entries_.begin(), entries_.end(),
              [this](const Entry& a, const Entry& b) { return NameOf(a) < NameOf(b); });
    reading->supplies = true;
    int lines = 0, online = 0, unknown = 0;
    for (const Entry& e : entries_) {
        const std::string_view name = NameOf(e);
        Kind kind;
        std::size_t kept;
        if (!Classify(name, e.inode, &kind, &kept)) {
            reading->unreadable = true;
            continue;
        }
        if (kind == Kind::kOther) continue;
        const SupplyAttributes supply(fd_, name, Uevent(name, kept == kNotKept ? nullptr : &known_[kept]));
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
        b.name = std::string(name);
        if (ReadBattery(supply, &b, reading)) reading->batteries.push_back(std::move(b));
    }
    // Forget the supplies that went away.
    std::size_t keep = 0;
    for (std::size_t i = 0; i < known_.size(); ++i) {
        if (known_[i].seen != listings_) {
            Release(&known_[i].uevent);
            continue;
        }
        if (keep != i) known_[keep] = std::move(known_[i]);
        ++keep;
    }
    known_.erase(known_.begin() + static_cast<std::ptrdiff_t>(keep), known_.end());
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
