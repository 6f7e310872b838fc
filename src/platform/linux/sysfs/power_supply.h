// Power supplies and batteries from the kernel's power-supply class folder.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/power_source.h"

namespace hostcaps::platform {

constexpr const char* kPowerSupplyRoot = "/sys/class/power_supply";

// One power-supply class folder: one entry per supply, with the kernel's
// attribute files and its uevent file (every attribute as
// POWER_SUPPLY_<NAME>=value, read at once where it is a regular file that
// names its supply; else the attribute files one by one).
//
// The folder stays open from the first read on, and what each supply is (a
// line supply, a system battery, or neither: another kind, or a device's own
// battery such as a mouse's, scope Device) is kept by name and inode: a
// supply's kind never changes, and on sysfs (and tmpfs) a supply that comes
// again is a new inode number. (Elsewhere, where a new file may take the
// number of one just removed, each read asks every supply again.)
// A descriptor that no longer refers to the folder (the program closed it) is
// given up and the folder opened again.
//
// Files are opened without blocking and only regular files are read: a FIFO
// or a device where an attribute should be is an attribute that cannot be
// read.
class PowerSupplyFolder {
public:
    explicit PowerSupplyFolder(std::string root);
    ~PowerSupplyFolder();
    PowerSupplyFolder(const PowerSupplyFolder&) = delete;
    PowerSupplyFolder& operator=(const PowerSupplyFolder&) = delete;

    // Fills the reading's supplies, unreadable, line and batteries (present
    // system batteries, by name). An attribute that exists but cannot be
    // read (permissions, no free descriptor, an I/O error, not a regular
    // file, a number that is not finite) marks the reading unreadable and
    // reads as not reported; an attribute that is not there, or for which
    // the driver has no value now (ENODATA, ENODEV), is not reported.
    void Read(PowerReading* reading);

private:
    enum class Kind { kLine, kBattery, kOther };
    struct Known {
        std::string name;
        ino_t inode;
        Kind kind;
    };
    bool Open();
    // The folder's entries but "." and "..", by name and inode; false when
    // it cannot be listed.
    bool List(std::vector<std::pair<std::string, ino_t>>* entries);
    // The kind of the supply, or false when it cannot be read.
    bool Classify(const std::string& name, ino_t inode, Kind* kind);

    std::mutex mutex_;
    std::string root_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    static constexpr long kSysfsMagic = 0x62656572, kTmpfsMagic = 0x01021994;
    static constexpr std::size_t kListingBytes = 32768;
    bool inMemory_ = false;  // sysfs or tmpfs
    std::vector<char> listing_;
    std::vector<Known> known_;
};

// The system's folder (kPowerSupplyRoot), made at the first use and kept.
PowerSupplyFolder& SystemPowerSupplies();

}  // namespace hostcaps::platform
