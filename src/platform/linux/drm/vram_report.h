// The display adapter's own report of its video memory: the DRM device's
// sysfs attributes (as amdgpu gives them) or NVIDIA's management library,
// loaded at run time where it is installed, asked through a session of
// bounded calls (nvml_session.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/drm/nvml_session.h"

namespace hostcaps::platform {

constexpr const char* kDrmClassRoot = "/sys/class/drm";

struct AdapterMemory {
    bool reported = false;    // some source gave the figures
    std::uint64_t total = 0;  // bytes of local video memory
    std::uint64_t free = 0;   // bytes of it not in use
};

// Reads <root>/card<N>/device/mem_info_vram_total and mem_info_vram_used
// (drm_cards.h).
// Of several cards that report, the one the firmware booted the display on
// (device/boot_vga 1) wins, else the lowest number. False, *out untouched,
// when no card reports.
bool ReadDrmVideoMemory(const std::string& root, AdapterMemory* out);

// Asks NVIDIA's management library (the file or soname given) for the memory
// of the device that drives a display, else of the first device. The library
// is unloaded again before the call returns. False, *out untouched, when the
// library is missing, hung or reports nothing in time.
bool ReadNvmlVideoMemory(const char* library, AdapterMemory* out, const NvmlAsk& ask = NvmlAsk());

// The memory of each device at the PCI addresses given ("0000:01:00.0"), in
// their order, from one load of the library; not reported for an address
// where the library has no device or gave no answer in time, and for all
// when the library is missing or hung.
std::vector<AdapterMemory> ReadNvmlMemoryAt(const char* library, const std::vector<std::string>& pciAddresses,
                                            const NvmlAsk& ask = NvmlAsk());

// The memory and what each device is doing now, for each device at the PCI
// addresses given, in their order, from one load of the library.
struct NvmlCard {
    AdapterMemory memory;
    NvmlLive live;
};
std::vector<NvmlCard> ReadNvmlCardsAt(const char* library, const std::vector<std::string>& pciAddresses,
                                      const NvmlAsk& ask = NvmlAsk());

// Whether NVIDIA's kernel driver is loaded: without it the management library
// has nothing to report, and looking for the library is not worth its cost.
bool NvidiaDriverPresent();

// The DRM report, else NVIDIA's (when nvmlLibrary is not null), else nothing
// (all zeros).
AdapterMemory ReadAdapterMemory(const std::string& drmRoot, const char* nvmlLibrary);

}  // namespace hostcaps::platform
