// A session with NVIDIA's management library (libnvidia-ml.so.1): loaded,
// started, asked and shut down again, every call (the load too: it runs
// the library's own constructors) a bounded one (vendor_call.h), so that a
// library that hangs costs a query its bound once and is not asked again
// by the process. Counts the library gives are taken no further than the
// machine can hold. The calls of each figure read from it are methods
// here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/posix/vendor_call.h"

namespace hostcaps::platform {

constexpr const char* kNvmlLibrary = "libnvidia-ml.so.1";
constexpr const char* kPciDevicesRoot = "/sys/bus/pci/devices";
// The cap of the library's device count where the PCI devices cannot be
// counted.
constexpr unsigned kNvmlDevicesWithoutPci = 64;

// How the library is asked.
struct NvmlAsk {
    // The bound of one query's calls (and again of its ending calls), in
    // seconds; not above 0: the display bound (HOSTCAPS_DISPLAY_TIMEOUT,
    // monitors_linux.h).
    double seconds = 0;
    VendorLibrary* record = nullptr;        // null: the process's record of the library
    std::string pciRoot = kPciDevicesRoot;  // the count of its entries caps the library's device count
};

// The entries of a PCI devices folder (kPciDevicesRoot); nullopt when it
// cannot be read.
std::optional<unsigned> CountPciDevices(const std::string& root);

struct NvmlMemory {
    std::uint64_t total = 0;  // bytes
    std::uint64_t free = 0;   // bytes, at most the total
};

// What a device is doing now; each figure empty where the library gave
// none in time (or one past its range).
struct NvmlLive {
    std::optional<double> busyPercent;   // nvmlDeviceGetUtilizationRates' gpu, 0..100
    std::optional<double> temperatureC;  // nvmlDeviceGetTemperature (the GPU's sensor)
    std::optional<double> clockMhz;      // nvmlDeviceGetClockInfo (graphics)
    std::optional<double> maxClockMhz;   // nvmlDeviceGetMaxClockInfo (graphics)
};

class NvmlSession {
public:
    using Device = void*;  // the library's nvmlDevice_t

    // Loads and starts the library (the file or soname given; null or
    // empty: none), unless its record says it hung before.
    NvmlSession(const char* library, const NvmlAsk& ask);
    // Shuts the library down and unloads it (bounded too).
    ~NvmlSession();
    NvmlSession(const NvmlSession&) = delete;
    NvmlSession& operator=(const NvmlSession&) = delete;

    bool started() const { return started_; }

    // The device that drives a display, else the first; null without one.
    Device DisplayDevice();
    // The device at a PCI address ("0000:01:00.0"); null when none is there.
    Device DeviceAt(const std::string& pciAddress);
    // The device's memory; nullopt when the library gives none in time.
    std::optional<NvmlMemory> Memory(Device device);
    // What the device is doing now.
    NvmlLive Live(Device device);

    struct Exports;  // the entries the load found (nvml_session.cpp)

private:
    VendorSession calls_;
    std::string pciRoot_;
    std::unique_ptr<Exports> nvml_;  // null: not loaded
    bool started_ = false;
};

}  // namespace hostcaps::platform
