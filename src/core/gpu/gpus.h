// The display adapters capability: every GPU of the machine with its name,
// vendor, PCI ids, driver, memory in full 64-bit byte counts, and the one the
// firmware booted the console on first. (RenderCap keeps its 32-bit memory
// fields; this is where the whole figure is.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/field_table.h"
#include "platform/adapters.h"

namespace hostcaps::gpu {

// One adapter, its field table (core/field_table.h). Empty optionals are
// unknown. name: UTF-8, the database's or the system's name, else
// "1002:73bf", else the driver's name, else "unknown"; vendor: "AMD",
// "NVIDIA", "Intel", ..., else the source's vendor name; the PCI ids;
// driver: "amdgpu", "i915", "nvidia", ...; integrated: part of the
// processor or its chipset; dedicated video memory and the system memory the
// adapter may use, bytes; boot: the adapter the firmware started the
// console on. Then what it is doing now, read afresh on every listing
// (core/gpu/live_fields.h): video memory in use and free, bytes; the busy
// fraction 0.0..1.0; its temperature, degrees Celsius; its shader clock now
// and its highest, MHz.
// clang-format off
#define HOSTCAPS_GPU_FIELDS(X)                                             \
    X(name, name, std::string, {})                                         \
    X(vendor, vendor, std::optional<std::string>, {})                      \
    X(vendor_id, vendorId, std::optional<std::uint32_t>, {})               \
    X(device_id, deviceId, std::optional<std::uint32_t>, {})               \
    X(driver, driver, std::optional<std::string>, {})                      \
    X(integrated, integrated, std::optional<bool>, {})                     \
    X(vram_bytes, vramBytes, std::optional<std::uint64_t>, {})             \
    X(shared_bytes, sharedBytes, std::optional<std::uint64_t>, {})         \
    X(boot, boot, bool, false)                                             \
    X(vram_used_bytes, vramUsedBytes, std::optional<std::uint64_t>, {})    \
    X(vram_free_bytes, vramFreeBytes, std::optional<std::uint64_t>, {})    \
    X(busy, busy, std::optional<double>, {})                               \
    X(temperature_c, temperatureC, std::optional<double>, {})              \
    X(clock_mhz, clockMhz, std::optional<double>, {})                      \
    X(max_clock_mhz, maxClockMhz, std::optional<double>, {})
// clang-format on
struct Gpu {
    HOSTCAPS_GPU_FIELDS(HOSTCAPS_FIELD_MEMBER)
};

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
