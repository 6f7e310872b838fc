// Power supplies and batteries from the kernel's power-supply class folder.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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
// There, each line supply's and system battery's uevent file is kept open
// too and read again from its start on every read (the kernel makes its text
// afresh for each read): a supply's files are its own for its life, and one
// that goes away leaves the listing, which is read on every call.
// A descriptor the program closed, whose number another file may have taken
// since, is never closed, moved or read as ours: the folder's is known by
// its listing's "." and ".." (a file that is not a folder cannot be listed,
// and the descriptor is moved back to the start only after), a uevent's by
// the supply it names (and, when it names none, by asking the descriptor);
// it is given up and the file opened again.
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
    // A file kept open, and which file it is.
    struct KeptFile {
        int fd = -1;
        dev_t device = 0;
        ino_t inode = 0;
    };
    struct Known {
        std::string name;
        ino_t inode;
        Kind kind;
        KeptFile uevent;    // line supplies and system batteries, up to kMaxKeptFiles
        unsigned seen = 0;  // the number of the last listing that had it
    };
    // An entry of the listing: its name at [at, at + length) of listing_.
    struct Entry {
        std::size_t at, length;
        ino_t inode;
    };
    bool Open();
    // The folder's entries but "." and "..", by name and inode, into
    // entries_.
    enum class Listed { kListed, kFailed, kNotTheFolder };
    Listed List();
    bool StillTheFolder() const;
    std::string_view NameOf(const Entry& e) const { return std::string_view(listing_.data() + e.at, e.length); }
    // The kind of the supply, or false when it cannot be read; *kept is the
    // index of its entry in known_ (in memory: sysfs, tmpfs), else kNotKept.
    bool Classify(std::string_view name, ino_t inode, Kind* kind, std::size_t* kept);
    static constexpr std::size_t kNotKept = static_cast<std::size_t>(-1);
    // The supply's uevent text where it can be used (read whole, naming the
    // supply), else empty; read through the kept descriptor of known where
    // there is one (known may be null).
    std::optional<std::string_view> Uevent(std::string_view name, Known* known);
    // Whether the kept file's descriptor still refers to that file.
    static bool StillOurs(const KeptFile& file);
    // Gives the kept file up, closing it where its descriptor is still ours.
    void Release(KeptFile* file);
    void ForgetAll();

    std::mutex mutex_;
    std::string root_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    ino_t parent_ = 0;  // the inode of its ".." entry
    static constexpr long kSysfsMagic = 0x62656572, kTmpfsMagic = 0x01021994;
    static constexpr std::size_t kListingBytes = 32768;
    // Real uevents hold a few hundred bytes (the kernel writes them into a
    // page); one cut at this bound is not used.
    static constexpr std::size_t kUeventBytes = 8192;
    static constexpr int kMaxKeptFiles = 64;
    bool inMemory_ = false;  // sysfs or tmpfs
    unsigned listings_ = 0;
    int keptFiles_ = 0;
    std::vector<char> listing_;
    std::vector<Entry> entries_;
    std::vector<Known> known_;
    std::vector<char> uevent_;  // kUeventBytes + 1
};

// The system's folder (kPowerSupplyRoot), made at the first use and kept.
PowerSupplyFolder& SystemPowerSupplies();

}  // namespace hostcaps::platform
