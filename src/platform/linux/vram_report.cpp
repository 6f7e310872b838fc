#include "platform/linux/vram_report.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/kernel.h"
#include "platform/linux/sysfs_file.h"
#include "platform/wide.h"

namespace hostcaps::platform {

namespace {

// The whole of a small attribute file without its trailing white space;
// nothing for what is not a regular file (a FIFO or a device put where the
// attribute should be is neither waited for nor read).
std::optional<std::string> ReadAttribute(const std::string& path) {
    const FileText file = ReadRegularFile(path, 127);
    if (!file.read()) return std::nullopt;
    return TrimTrailingSpace(file.text);
}

// A plain unsigned decimal number, nothing before or after it.
std::optional<std::uint64_t> ReadCount(const std::string& path) {
    const auto text = ReadAttribute(path);
    if (!text || text->empty()) return std::nullopt;
    for (char c : *text)
        if (c < '0' || c > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text->c_str(), &end, 10);
    if (errno != 0 || *end != 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

// The number N of a "cardN" entry; connector entries ("card0-DP-1") and
// anything else give nothing.
std::optional<unsigned long> CardNumber(const char* name) {
    if (name[0] != 'c' || name[1] != 'a' || name[2] != 'r' || name[3] != 'd') return std::nullopt;
    const char* digits = name + 4;
    if (*digits < '0' || *digits > '9') return std::nullopt;
    for (const char* p = digits; *p; ++p)
        if (*p < '0' || *p > '9') return std::nullopt;
    errno = 0;
    const unsigned long n = std::strtoul(digits, nullptr, 10);
    if (errno != 0) return std::nullopt;
    return n;
}

struct CardReport {
    unsigned long number;
    bool bootDisplay;
    AdapterMemory memory;
};

// NVML's own types, as its interface declares them.
using nvmlReturn_t = int;
using nvmlDevice_t = void*;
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
using NvmlGetMemory = nvmlReturn_t (*)(nvmlDevice_t, nvmlMemory_t*);
using NvmlGetDisplayActive = nvmlReturn_t (*)(nvmlDevice_t, int*);

template <typename Fn>
Fn Export(HMODULE library, const char* name) {
    return reinterpret_cast<Fn>(NativeKernel().GetProcAddress(library, name));
}

bool QueryNvml(HMODULE library, AdapterMemory* out) {
    const auto init = Export<NvmlInit>(library, "nvmlInit_v2");
    const auto shutdown = Export<NvmlShutdown>(library, "nvmlShutdown");
    const auto count = Export<NvmlGetCount>(library, "nvmlDeviceGetCount_v2");
    const auto handle = Export<NvmlGetHandle>(library, "nvmlDeviceGetHandleByIndex_v2");
    const auto memory = Export<NvmlGetMemory>(library, "nvmlDeviceGetMemoryInfo");
    const auto displayActive = Export<NvmlGetDisplayActive>(library, "nvmlDeviceGetDisplayActive");
    if (!init || !shutdown || !count || !handle || !memory) return false;
    if (init() != NVML_SUCCESS) return false;
    bool found = false;
    unsigned int devices = 0;
    if (count(&devices) == NVML_SUCCESS && devices > 0) {
        nvmlDevice_t chosen = nullptr;
        for (unsigned int i = 0; i < devices; ++i) {
            nvmlDevice_t device = nullptr;
            if (handle(i, &device) != NVML_SUCCESS || !device) continue;
            if (!chosen) chosen = device;
            int active = 0;
            if (displayActive && displayActive(device, &active) == NVML_SUCCESS && active == 1) {
                chosen = device;
                break;
            }
        }
        nvmlMemory_t info{};
        if (chosen && memory(chosen, &info) == NVML_SUCCESS) {
            out->reported = true;
            out->total = info.total;
            out->free = info.free <= info.total ? info.free : info.total;
            found = true;
        }
    }
    shutdown();
    return found;
}

}  // namespace

bool ReadDrmVideoMemory(const std::string& root, AdapterMemory* out) {
    DIR* dir = opendir(root.c_str());
    if (!dir) return false;
    std::vector<CardReport> cards;
    while (dirent* e = readdir(dir)) {
        const auto number = CardNumber(e->d_name);
        if (!number) continue;
        const std::string device = root + "/" + e->d_name + "/device/";
        const auto total = ReadCount(device + "mem_info_vram_total");
        if (!total) continue;
        CardReport card{*number, false, {}};
        card.memory.reported = true;
        card.memory.total = *total;
        // Free is what the total leaves beside the used amount; without a
        // used figure nothing is known to be free.
        const auto used = ReadCount(device + "mem_info_vram_used");
        card.memory.free = used && *used <= *total ? *total - *used : 0;
        const auto boot = ReadAttribute(device + "boot_vga");
        card.bootDisplay = boot && *boot == "1";
        cards.push_back(card);
    }
    closedir(dir);
    const CardReport* best = nullptr;
    for (const CardReport& card : cards) {
        if (!best || (card.bootDisplay && !best->bootDisplay) ||
            (card.bootDisplay == best->bootDisplay && card.number < best->number))
            best = &card;
    }
    if (!best) return false;
    *out = best->memory;
    return true;
}

bool ReadNvmlVideoMemory(const char* library, AdapterMemory* out) {
    if (!library || !*library || !out) return false;
    const WideString name = Utf8ToWide(library);
    HMODULE handle = NativeKernel().LoadLibraryW(name.c_str());
    if (!handle) return false;
    AdapterMemory memory;
    const bool found = QueryNvml(handle, &memory);
    NativeKernel().FreeLibrary(handle);
    if (found) *out = memory;
    return found;
}

bool NvidiaDriverPresent() { return access("/proc/driver/nvidia", F_OK) == 0; }

AdapterMemory ReadAdapterMemory(const std::string& drmRoot, const char* nvmlLibrary) {
    AdapterMemory memory;
    if (ReadDrmVideoMemory(drmRoot, &memory)) return memory;
    if (ReadNvmlVideoMemory(nvmlLibrary, &memory)) return memory;
    return AdapterMemory{};
}

}  // namespace hostcaps::platform
