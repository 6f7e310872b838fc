// The adapter seam: the machine's display adapters (GPUs) as the system's
// own source lists them. The default is the native source of the build
// platform (on Linux the DRM class folder, the PCI ID database and NVIDIA's
// management library; on Windows DXGI); tests install a fake with
// ScopedAdapters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/scoped_override.h"

namespace hostcaps::platform {

// One adapter as its source reports it. Empty texts and empty optionals are
// unknown.
struct AdapterRecord {
    std::string name;                        // UTF-8: the device's name ("Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]")
    std::string vendorName;                  // UTF-8: the vendor's name as the source gives it
    std::optional<std::uint32_t> vendorId;   // PCI vendor id
    std::optional<std::uint32_t> deviceId;   // PCI device id
    std::string driver;                      // the kernel driver ("amdgpu")
    std::optional<bool> integrated;          // part of the processor or its chipset
    std::optional<std::uint64_t> vramBytes;  // dedicated video memory, bytes
    std::optional<std::uint64_t> sharedBytes;  // system memory the adapter may use, bytes
    bool boot = false;  // the adapter the firmware started the console on (Windows: DXGI's first)
    // What the adapter is doing now, read afresh on every listing; empty
    // where the driver does not report it.
    std::optional<std::uint64_t> vramUsedBytes;  // video memory in use, bytes
    std::optional<std::uint64_t> vramFreeBytes;  // where the driver gives a figure of its own (DXGI's budget
                                                 // less its use), bytes
    std::optional<double> busyPercent;           // busy over the driver's last sampling period, 0..100
    std::optional<double> temperatureC;          // the GPU's temperature, degrees Celsius
    std::optional<double> clockMhz;              // the shader (graphics) clock now, MHz
    std::optional<double> maxClockMhz;           // the highest shader (graphics) clock, MHz
};

// The local video memory of the adapter that runs the display, in bytes,
// as the classic display record gives it; zeros where nothing reports it.
struct DisplayMemory {
    std::uint64_t total = 0;
    std::uint64_t free = 0;
};

class AdapterSource {
public:
    virtual ~AdapterSource() = default;
    // The memory of the boot adapter as the system's own memory report
    // gives it (on Linux the DRM card the firmware booted the display on
    // among those that report, else the lowest numbered, else the display
    // device of NVIDIA's library). Asked once a classic record; none by
    // default.
    virtual DisplayMemory BootMemory() { return {}; }
    // Every display adapter, in the system's own order (software renderers
    // left out). Throws nothing but std::bad_alloc.
    virtual std::vector<AdapterRecord> ListAdapters() = 0;
};

using ScopedAdapters = ScopedOverride<AdapterSource>;

// The build platform's own source.
AdapterSource& NativeAdapters();

// The source in use: the native one unless a test installed another.
AdapterSource& Adapters();

}  // namespace hostcaps::platform
