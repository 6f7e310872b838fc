/*
 * Reads how much video memory an adapter has and how much is free, from the DRM cards' sysfs
 * figures or from NVML. ReadAdapterMemory tries DRM first and loads the library only when no card
 * reports. Each NVML query builds an NvmlSession, picks a device by display or PCI address, and
 * passes it to Memory(), which accepts a null device and reports failure, so callers need no
 * checks between the steps.
 */
#include "platform/linux/vram_report.h"

#include <unistd.h>

#include "platform/kernel.h"
#include "platform/linux/drm_cards.h"
#include "platform/wide.h"

namespace hostcaps::platform {

namespace {

// NVML's own types, as its interface declares them.
using nvmlReturn_t = int;
using nvmlDevice_t = void*;
// NVML fills this through a pointer, so the order and width of the fields are part of its binary
// interface and must not change.
struct nvmlMemory_t {
    unsigned long long total;
    unsigned long long free;
    unsigned long long used;
};
constexpr nvmlReturn_t NVML_SUCCESS = 0;
using NvmlInit = nvmlReturn_t (*)();
using NvmlShutdown = nvmlReturn_t (*)();
using NvmlGetCount = nvmlReturn_t (*)(unsigned int*);
using NvmlGetHandle = nvmlReturn_t (*)(unsigned int, nvmlDevice_t*);
using NvmlGetHandleByBusId = nvmlReturn_t (*)(const char*, nvmlDevice_t*);
using NvmlGetMemory = nvmlReturn_t (*)(nvmlDevice_t, nvmlMemory_t*);
using NvmlGetDisplayActive = nvmlReturn_t (*)(nvmlDevice_t, int*);

template <typename Fn>
Fn Export(HMODULE library, const char* name) {
    return reinterpret_cast<Fn>(NativeKernel().GetProcAddress(library, name));
}

// The library loaded and started for one query; shut down and unloaded
// again when the session ends.
class NvmlSession {
public:
    explicit NvmlSession(const char* library) {
        if (!library || !*library) return;
        const WideString name = Utf8ToWide(library);
        handle_ = NativeKernel().LoadLibraryW(name.c_str());
        if (!handle_) return;
        const auto init = Export<NvmlInit>(handle_, "nvmlInit_v2");
        shutdown_ = Export<NvmlShutdown>(handle_, "nvmlShutdown");
        count_ = Export<NvmlGetCount>(handle_, "nvmlDeviceGetCount_v2");
        byIndex_ = Export<NvmlGetHandle>(handle_, "nvmlDeviceGetHandleByIndex_v2");
        byBusId_ = Export<NvmlGetHandleByBusId>(handle_, "nvmlDeviceGetHandleByPciBusId_v2");
        memory_ = Export<NvmlGetMemory>(handle_, "nvmlDeviceGetMemoryInfo");
        displayActive_ = Export<NvmlGetDisplayActive>(handle_, "nvmlDeviceGetDisplayActive");
        // The tests run left to right, so the library is started only when it can also be shut
        // down and asked for memory. The count, index, bus and display functions may be missing:
        // the methods that use them check for that.
        started_ = init && shutdown_ && memory_ && init() == NVML_SUCCESS;
    }
    ~NvmlSession() {
        // Shutdown has to come before the unload, since shutdown_ points into the library's code.
        if (started_) shutdown_();
        if (handle_) NativeKernel().FreeLibrary(handle_);
    }
    NvmlSession(const NvmlSession&) = delete;
    NvmlSession& operator=(const NvmlSession&) = delete;

    bool started() const { return started_; }

    // The device that drives a display, else the first; null without one.
    nvmlDevice_t DisplayDevice() const {
        unsigned int devices = 0;
        if (!started_ || !count_ || !byIndex_ || count_(&devices) != NVML_SUCCESS) return nullptr;
        nvmlDevice_t chosen = nullptr;
        for (unsigned int i = 0; i < devices; ++i) {
            nvmlDevice_t device = nullptr;
            // A device that gives no handle is skipped, so the fallback is the first usable device
            // and not necessarily index 0.
            if (byIndex_(i, &device) != NVML_SUCCESS || !device) continue;
            if (!chosen) chosen = device;
            int active = 0;
            // Without this function, or when no device answers 1, the loop runs to its end and the
            // first usable device is returned.
            if (displayActive_ && displayActive_(device, &active) == NVML_SUCCESS && active == 1) return device;
        }
        return chosen;
    }

    // The device at a PCI address ("0000:01:00.0"); null when none is there.
    nvmlDevice_t DeviceAt(const std::string& pciAddress) const {
        nvmlDevice_t device = nullptr;
        if (!started_ || !byBusId_ || byBusId_(pciAddress.c_str(), &device) != NVML_SUCCESS) return nullptr;
        return device;
    }

    bool Memory(nvmlDevice_t device, AdapterMemory* out) const {
        nvmlMemory_t info{};
        if (!started_ || !device || memory_(device, &info) != NVML_SUCCESS) return false;
        out->reported = true;
        out->total = info.total;
        // Free is capped at the total, so a caller can subtract the two without wrapping below
        // zero.
        out->free = info.free <= info.total ? info.free : info.total;
        return true;
    }

private:
    HMODULE handle_ = nullptr;
    bool started_ = false;
    NvmlShutdown shutdown_ = nullptr;
    NvmlGetCount count_ = nullptr;
    NvmlGetHandle byIndex_ = nullptr;
    NvmlGetHandleByBusId byBusId_ = nullptr;
    NvmlGetMemory memory_ = nullptr;
    NvmlGetDisplayActive displayActive_ = nullptr;
};

}  // namespace

bool ReadDrmVideoMemory(const std::string& root, AdapterMemory* out) {
    const DrmCard* best = nullptr;
    // best points into this vector, so it must stay alive and unchanged until the figures are
    // copied out.
    const std::vector<DrmCard> cards = ReadDrmCards(root);  // by number
    // A card replaces the current choice only when it is the boot card and the choice is not. With
    // card0 and card1 both reporting and card1 the boot card, card1 wins; with neither marked,
    // card0 stays.
    for (const DrmCard& card : cards)
        if (card.vramTotal && (!best || (card.boot && !best->boot))) best = &card;
    if (!best) return false;
    out->reported = true;
    out->total = *best->vramTotal;
    // Free is what the total leaves beside the used amount; without a used
    // figure nothing is known to be free.
    out->free = best->vramUsed && *best->vramUsed <= out->total ? out->total - *best->vramUsed : 0;
    return true;
}

bool ReadNvmlVideoMemory(const char* library, AdapterMemory* out) {
    if (!out) return false;
    const NvmlSession nvml(library);
    // Filled separately and copied at the end, which leaves *out untouched on failure.
    AdapterMemory memory;
    if (!nvml.Memory(nvml.DisplayDevice(), &memory)) return false;
    *out = memory;
    return true;
}

std::vector<AdapterMemory> ReadNvmlMemoryAt(const char* library, const std::vector<std::string>& pciAddresses) {
    // Every entry starts as not reported, so an address whose query fails keeps its place in the
    // result and the order matches the addresses.
    std::vector<AdapterMemory> memory(pciAddresses.size());
    // Returns before the session is made: no addresses, no library load.
    if (pciAddresses.empty()) return memory;
    const NvmlSession nvml(library);
    for (std::size_t i = 0; i < pciAddresses.size(); ++i) nvml.Memory(nvml.DeviceAt(pciAddresses[i]), &memory[i]);
    return memory;
}

bool NvidiaDriverPresent() { return access("/proc/driver/nvidia", F_OK) == 0; }

AdapterMemory ReadAdapterMemory(const std::string& drmRoot, const char* nvmlLibrary) {
    AdapterMemory memory;
    if (ReadDrmVideoMemory(drmRoot, &memory)) return memory;
    if (ReadNvmlVideoMemory(nvmlLibrary, &memory)) return memory;
    return AdapterMemory{};
}

}  // namespace hostcaps::platform
