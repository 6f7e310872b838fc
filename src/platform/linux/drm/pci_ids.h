// Vendor and device names from the PCI ID database as Debian's pci.ids
// package installs it (/usr/share/misc/pci.ids), read at run time.
//
// The file is never held in memory: the first lookup streams it once into
// an index of its vendor sections (id and file offsets, kept for the
// process while the file stays the same: device, inode, size and time of
// change); the first lookup in a vendor's section streams that section into
// an index of its device lines; each name is then read from its line in the
// file. A line counts only when it ends with a newline, so a truncated file
// gives the names it still holds; a missing or unreadable file, one that is
// not a regular file or is larger than kPciIdsLimit, gives none.
#pragma once

#include <cstdint>
#include <string>

namespace hostcaps::platform {

constexpr const char* kPciIdsPath = "/usr/share/misc/pci.ids";
constexpr std::uint64_t kPciIdsLimit = 64u << 20;  // bytes; the database is about 1.4 MB

struct PciNames {
    std::string vendor;  // "Advanced Micro Devices, Inc. [AMD/ATI]"; empty: not in the database
    std::string device;  // "Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]"; empty: not in the database
};

// One use of the database: the file is opened (without blocking, a regular
// file only) for the lifetime of the object.
class PciIdDatabase {
public:
    explicit PciIdDatabase(const std::string& path = kPciIdsPath);
    ~PciIdDatabase();
    PciIdDatabase(const PciIdDatabase&) = delete;
    PciIdDatabase& operator=(const PciIdDatabase&) = delete;

    bool usable() const { return fd_ >= 0; }
    PciNames Lookup(std::uint32_t vendorId, std::uint32_t deviceId);

private:
    int fd_ = -1;
};

}  // namespace hostcaps::platform
