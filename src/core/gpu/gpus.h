// The display adapters capability: every GPU of the machine with its name,
// vendor, PCI ids, driver, memory in full 64-bit byte counts, and the one the
// firmware booted the console on first. (RenderCap keeps its 32-bit memory
// fields; this is where the whole figure is.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/adapters.h"

namespace hostcaps::gpu {

// One adapter. Empty optionals are unknown.
struct Gpu {
    std::string name;                          // UTF-8: the database's or the system's name, else "1002:73bf",
                                               // else the driver's name, else "unknown"
    std::optional<std::string> vendor;         // "AMD", "NVIDIA", "Intel", ..., else the source's vendor name
    std::optional<std::uint32_t> vendorId;     // PCI vendor id
    std::optional<std::uint32_t> deviceId;     // PCI device id
    std::optional<std::string> driver;         // "amdgpu", "i915", "nvidia", ...
    std::optional<bool> integrated;            // part of the processor or its chipset
    std::optional<std::uint64_t> vramBytes;    // dedicated video memory, bytes
    std::optional<std::uint64_t> sharedBytes;  // system memory the adapter may use, bytes
    bool boot = false;                         // the adapter the firmware started the console on
};

// The fields in the package's order, each with its key there (GPU's field,
// the JSON report's key): X(member, "key").
#define HOSTCAPS_GPU_FIELDS(X)     \
    X(name, "name")                \
    X(vendor, "vendor")            \
    X(vendorId, "vendor_id")       \
    X(deviceId, "device_id")       \
    X(driver, "driver")            \
    X(integrated, "integrated")    \
    X(vramBytes, "vram_bytes")     \
    X(sharedBytes, "shared_bytes") \
    X(boot, "boot")

// The short name of a display adapter vendor by PCI vendor id, or null for
// one the table does not know.
const char* ShortVendorName(std::uint32_t vendorId);

// The adapters as the source reports them, made into the capability's
// records: the boot adapter first, the rest in the source's order. One
// adapter is the boot one: of several that say so, the first.
std::vector<Gpu> GpusFrom(std::vector<platform::AdapterRecord> adapters);

// The adapters of the source in use (platform::Adapters()).
std::vector<Gpu> ListGpus();

}  // namespace hostcaps::gpu
