// The cards of the kernel's DRM class folder (/sys/class/drm): each cardN
// entry that has a device (connectors such as card0-DP-1 and render nodes
// are left out), with what its device folder says of it. Every attribute is
// read through sysfs_file.h: a FIFO, a device or a folder in an attribute's
// place is no value and never waited for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hostcaps::platform {

struct DrmCard {
    unsigned long number = 0;                // N of cardN
    std::string pciAddress;                  // "0000:01:00.0" when the device is a PCI function, else empty
    std::optional<std::uint32_t> vendorId;   // device/vendor (16 bits; beyond them unknown)
    std::optional<std::uint32_t> deviceId;   // device/device (16 bits; beyond them unknown)
    std::string driver;                      // the device/driver link's name ("amdgpu"), else device/uevent's DRIVER=
    bool boot = false;                       // device/boot_vga is 1
    std::optional<std::uint64_t> vramTotal;  // bytes: mem_info_vram_total (amdgpu), tile*/physical_vram_size_bytes (xe)
    std::optional<std::uint64_t> vramUsed;   // bytes: mem_info_vram_used (amdgpu)
    std::optional<std::uint64_t> sharedTotal;  // bytes of system memory it may map: mem_info_gtt_total (amdgpu)
};

// The cards under root, by number. Empty when root cannot be read.
std::vector<DrmCard> ReadDrmCards(const std::string& root);

// Whether the card is the processor's own graphics: known for Intel's, which
// sit at PCI device 00:02.0 of the first bus (and no other Intel display
// adapter does); unknown for the rest.
std::optional<bool> IsIntegrated(const DrmCard& card);

// A plain count as sysfs writes it: decimal digits, or 0x and hex digits
// when allowHex; nothing before or after but the trailing white space.
std::optional<std::uint64_t> ParseCount(const std::string& text, bool allowHex);

}  // namespace hostcaps::platform
