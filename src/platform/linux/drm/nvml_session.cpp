/*
 * Loads NVIDIA's management library at run time and asks it for a device's memory, load,
 * temperature and clocks. Calls into the library go through calls_, which is set up with one
 * deadline for the whole session and may give no answer. The constructor loads the library, finds
 * its entries and starts it; started_ records success, and without it the queries return empty
 * results. A handle from DisplayDevice or DeviceAt is what Memory and Live take, and it belongs to
 * the session that gave it.
 */
#include "platform/linux/drm/nvml_session.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>

#include "platform/kernel.h"
#include "platform/linux/monitors_linux.h"

namespace hostcaps::platform {

namespace {

// NVML's own types, as its interface declares them.
using nvmlReturn_t = int;
using nvmlDevice_t = void*;
// The library writes straight into this struct, so the order and width of the fields must stay as
// its interface has them, including the field not read here.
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
struct nvmlUtilization_t {
    unsigned int gpu;
    unsigned int memory;
};
using NvmlGetUtilization = nvmlReturn_t (*)(nvmlDevice_t, nvmlUtilization_t*);
// nvmlDeviceGetTemperature and the clock queries take an enum (an int) of
// the sensor or clock: NVML_TEMPERATURE_GPU and NVML_CLOCK_GRAPHICS are 0.
using NvmlGetSensorValue = nvmlReturn_t (*)(nvmlDevice_t, int, unsigned int*);
constexpr int NVML_TEMPERATURE_GPU = 0;
constexpr int NVML_CLOCK_GRAPHICS = 0;
// The highest clock in MHz and temperature in degrees that are believed; Live drops anything
// larger.
constexpr unsigned int kMostMhz = 100000;
constexpr unsigned int kMostDegrees = 1000;

// The cast cannot check the signature: Fn must be the type that belongs to the name. An entry may
// come back null, so each is tested before it is called.
template <typename Fn>
Fn Export(LibraryHandle library, const char* name) {
    return reinterpret_cast<Fn>(NativeKernel().LibrarySymbol(library, name));
}

// A positive time in the request wins; zero or less leaves the choice to the environment variable.
double BoundOf(const NvmlAsk& ask) {
    return ask.seconds > 0 ? ask.seconds : DisplayTimeoutSeconds(std::getenv(kDisplayTimeoutVariable));
}

}  // namespace

// The library's entries, as the load found them.
struct NvmlSession::Exports {
    LibraryHandle handle = nullptr;
    NvmlInit init = nullptr;
    NvmlShutdown shutdown = nullptr;
    NvmlGetCount count = nullptr;
    NvmlGetHandle byIndex = nullptr;
    NvmlGetHandleByBusId byBusId = nullptr;
    NvmlGetMemory memory = nullptr;
    NvmlGetDisplayActive displayActive = nullptr;
    NvmlGetUtilization utilization = nullptr;
    NvmlGetSensorValue temperature = nullptr;
    NvmlGetSensorValue clock = nullptr;
    NvmlGetSensorValue maxClock = nullptr;
};

NvmlSession::NvmlSession(const char* library, const NvmlAsk& ask)
    : calls_(ask.record ? *ask.record : NvmlLibraryRecord(), Deadline::After(BoundOf(ask)), BoundOf(ask)),
      pciRoot_(ask.pciRoot) {
    if (!library || !*library || !calls_.usable()) return;
    // The closure takes its own copy of the name, as the caller's pointer may not last. The
    // closures given to calls_ throughout capture values, not this object or references to locals,
    // so they do not depend on either staying alive.
    const std::string name = library;
    std::optional<Exports> loaded = calls_.Call([name] {
        Exports e;
        e.handle = NativeKernel().OpenLibrary(name);
        if (!e.handle) return e;
        e.init = Export<NvmlInit>(e.handle, "nvmlInit_v2");
        e.shutdown = Export<NvmlShutdown>(e.handle, "nvmlShutdown");
        e.count = Export<NvmlGetCount>(e.handle, "nvmlDeviceGetCount_v2");
        e.byIndex = Export<NvmlGetHandle>(e.handle, "nvmlDeviceGetHandleByIndex_v2");
        e.byBusId = Export<NvmlGetHandleByBusId>(e.handle, "nvmlDeviceGetHandleByPciBusId_v2");
        e.memory = Export<NvmlGetMemory>(e.handle, "nvmlDeviceGetMemoryInfo");
        e.displayActive = Export<NvmlGetDisplayActive>(e.handle, "nvmlDeviceGetDisplayActive");
        e.utilization = Export<NvmlGetUtilization>(e.handle, "nvmlDeviceGetUtilizationRates");
        e.temperature = Export<NvmlGetSensorValue>(e.handle, "nvmlDeviceGetTemperature");
        e.clock = Export<NvmlGetSensorValue>(e.handle, "nvmlDeviceGetClockInfo");
        e.maxClock = Export<NvmlGetSensorValue>(e.handle, "nvmlDeviceGetMaxClockInfo");
        return e;
    });
    // Two failures meet here: the call gave no answer, or it ran and the library did not open.
    if (!loaded || !loaded->handle) return;
    nvml_ = std::make_unique<Exports>(*loaded);
    const LibraryHandle handle = nvml_->handle;
    calls_.AtEnd([handle] { NativeKernel().CloseLibrary(handle); });
    // The three entries a session cannot do without. As started_ is set only after this test,
    // Memory can use its entry unchecked; the other entries are optional and tested where they are
    // used.
    if (!nvml_->init || !nvml_->shutdown || !nvml_->memory) return;
    const NvmlInit init = nvml_->init;
    // A call without an answer gives an empty optional, which equals no status, so it counts as a
    // failed start.
    started_ = calls_.Call([init] { return init(); }) == NVML_SUCCESS;
    if (!started_) return;
    const NvmlShutdown shutdown = nvml_->shutdown;
    // The shutdown must come before the close, because its code lives in the library being closed.
    calls_.AtEnd([handle, shutdown] {
        shutdown();
        NativeKernel().CloseLibrary(handle);
    });
}

// Defined here, where Exports is complete, because the unique_ptr's deleter needs the full type.
NvmlSession::~NvmlSession() = default;

// Returns the first device that reports an active display, else the first one that gave a handle,
// else null. Where the library has no display query, that is the first with a handle.
NvmlSession::Device NvmlSession::DisplayDevice() {
    if (!started_ || !nvml_->count || !nvml_->byIndex) return nullptr;
    const NvmlGetCount count = nvml_->count;
    // A failed count becomes 0, and so does a missing answer below, so the loop does not run. The
    // cap by PCI devices keeps an absurd count from costing calls: 4000000000 reported on a
    // machine with 20 devices means at most 20 tries.
    const std::optional<unsigned int> reported = calls_.Call([count] {
        unsigned int devices = 0;
        return count(&devices) == NVML_SUCCESS ? devices : 0u;
    });
    // The library's count, no more than the machine's PCI devices.
    const unsigned int devices =
        std::min(reported.value_or(0u), CountPciDevices(pciRoot_).value_or(kNvmlDevicesWithoutPci));
    Device chosen = nullptr;
    const NvmlGetHandle byIndex = nvml_->byIndex;
    const NvmlGetDisplayActive displayActive = nvml_->displayActive;
    for (unsigned int i = 0; i < devices && calls_.usable(); ++i) {
        const std::optional<Device> device = calls_.Call([byIndex, i] {
            nvmlDevice_t d = nullptr;
            return byIndex(i, &d) == NVML_SUCCESS ? d : nullptr;
        });
        // Two levels of nothing: no answer from the call, or a null handle from the library.
        // Either way the next index is tried.
        if (!device || !*device) continue;
        if (!chosen) chosen = *device;
        if (!displayActive) continue;
        const Device d = *device;
        const std::optional<bool> active = calls_.Call([displayActive, d] {
            int value = 0;
            return displayActive(d, &value) == NVML_SUCCESS && value == 1;
        });
        if (active.value_or(false)) return d;
    }
    return chosen;
}

// Null stands for an unstarted session, a missing entry, an address the library does not accept,
// and a call without an answer; Memory and Live take null and return nothing.
NvmlSession::Device NvmlSession::DeviceAt(const std::string& pciAddress) {
    if (!started_ || !nvml_->byBusId) return nullptr;
    const NvmlGetHandleByBusId byBusId = nvml_->byBusId;
    return calls_
        .Call([byBusId, pciAddress] {
            nvmlDevice_t device = nullptr;
            return byBusId(pciAddress.c_str(), &device) == NVML_SUCCESS ? device : nullptr;
        })
        .value_or(nullptr);
}

std::optional<NvmlMemory> NvmlSession::Memory(Device device) {
    if (!started_ || !device) return std::nullopt;
    const NvmlGetMemory memory = nvml_->memory;
    // The outer optional tells whether the call answered, the inner one whether the library
    // reported success; both must hold before the figures are used.
    const std::optional<std::optional<nvmlMemory_t>> answer = calls_.Call([memory, device] {
        nvmlMemory_t info{};
        return memory(device, &info) == NVML_SUCCESS ? std::optional<nvmlMemory_t>(info) : std::nullopt;
    });
    if (!answer || !*answer) return std::nullopt;
    const nvmlMemory_t& info = **answer;
    NvmlMemory out;
    out.total = info.total;
    // Free is held to the total so that total minus free, which is how used memory is worked out
    // from this pair, cannot wrap. A total of 8 with 10 free gives 8 free and 0 used.
    out.free = info.free <= info.total ? info.free : info.total;
    return out;
}

NvmlLive NvmlSession::Live(Device device) {
    NvmlLive live;
    if (!started_ || !device) return live;
    // A figure of one of the library's unsigned queries, at most `most`
    // (and above 0 where zero is no figure).
    auto ask = [&](NvmlGetSensorValue fn, int which, unsigned int most, bool zeroIsNone) -> std::optional<double> {
        // Usability is tested again before each figure, so once calls can no longer be made the
        // remaining fields stay empty and those already read are kept.
        if (!fn || !calls_.usable()) return std::nullopt;
        const std::optional<std::optional<unsigned int>> answer = calls_.Call([fn, device, which] {
            unsigned int value = 0;
            return fn(device, which, &value) == NVML_SUCCESS ? std::optional<unsigned int>(value) : std::nullopt;
        });
        // The values are unsigned, so a negative reading stored in one shows up as a huge number
        // and fails the upper bound.
        if (!answer || !*answer || **answer > most || (zeroIsNone && **answer == 0)) return std::nullopt;
        return static_cast<double>(**answer);
    };
    if (const NvmlGetUtilization utilization = nvml_->utilization; utilization && calls_.usable()) {
        const std::optional<std::optional<unsigned int>> answer = calls_.Call([utilization, device] {
            nvmlUtilization_t rates{};
            return utilization(device, &rates) == NVML_SUCCESS ? std::optional<unsigned int>(rates.gpu) : std::nullopt;
        });
        if (answer && *answer && **answer <= 100) live.busyPercent = static_cast<double>(**answer);
    }
    // Zero degrees is a real reading, so zero is kept here, while a clock of zero below counts as
    // no figure.
    live.temperatureC = ask(nvml_->temperature, NVML_TEMPERATURE_GPU, kMostDegrees, false);
    live.clockMhz = ask(nvml_->clock, NVML_CLOCK_GRAPHICS, kMostMhz, true);
    live.maxClockMhz = ask(nvml_->maxClock, NVML_CLOCK_GRAPHICS, kMostMhz, true);
    return live;
}

// Counts the entries of a folder that holds one per device, leaving out names that start with a
// dot, among them "." and "..". An unreadable folder gives no value rather than 0, so
// DisplayDevice can fall back on a fixed cap instead of trying no device.
std::optional<unsigned> CountPciDevices(const std::string& root) {
    DIR* folder = opendir(root.c_str());
    if (!folder) return std::nullopt;
    unsigned count = 0;
    while (const dirent* entry = readdir(folder))
        if (entry->d_name[0] != '.') ++count;
    closedir(folder);
    return count;
}

}  // namespace hostcaps::platform
