// The stand-in for NVIDIA's management library (fake_nvml.c), loaded by
// path, configured through its own exports.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace hostcaps::testing {

// The fake library, held open by the test so that its table survives the
// reader's own load and unload.
class FakeNvml {
public:
    FakeNvml() : handle_(dlopen(HOSTCAPS_FAKE_NVML, RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) return;
        configure_ = reinterpret_cast<ConfigureFn>(dlsym(handle_, "fake_nvml_configure"));
        initCalls_ = reinterpret_cast<Counter>(dlsym(handle_, "fake_nvml_init_calls"));
        shutdownCalls_ = reinterpret_cast<Counter>(dlsym(handle_, "fake_nvml_shutdown_calls"));
        setBusIds_ = reinterpret_cast<SetBusIdsFn>(dlsym(handle_, "fake_nvml_set_bus_ids"));
        setFault_ = reinterpret_cast<SetFaultFn>(dlsym(handle_, "fake_nvml_set_fault"));
        release_ = reinterpret_cast<ReleaseFn>(dlsym(handle_, "fake_nvml_release"));
        calls_ = reinterpret_cast<Counter>(dlsym(handle_, "fake_nvml_calls"));
        setLive_ = reinterpret_cast<SetLiveFn>(dlsym(handle_, "fake_nvml_set_live"));
    }
    ~FakeNvml() {
        if (!handle_) return;
        if (release_) release_();  // no call left hung in a worker
        if (setFault_) setFault_(kNone);
        dlclose(handle_);
    }
    bool loaded() const {
        return handle_ && configure_ && initCalls_ && shutdownCalls_ && setBusIds_ && setFault_ && release_ && calls_ &&
               setLive_;
    }

    // The faults of fake_nvml.c; the calls that hang do so until Release.
    enum Fault {
        kNone,
        kHangInit,
        kHangMemory,
        kHugeCount,
        kCountFails,
        kMemoryFails,
        kHangShutdown,
        kLiveFails,
        kHugeLive,
        kHangLive,
    };
    void SetFault(Fault fault) { setFault_(fault); }
    // Lets the hung calls return, and waits until they have.
    void Release() { release_(); }
    // Calls of the library's NVML entries since the fault was set.
    int calls() const { return calls_(); }
    void Configure(int initResult, std::vector<std::pair<std::uint64_t, std::uint64_t>> devices, int displayActive) {
        std::vector<unsigned long long> totals, frees;
        for (const auto& [t, f] : devices) {
            totals.push_back(t);
            frees.push_back(f);
        }
        configure_(initResult, static_cast<unsigned>(devices.size()), totals.data(), frees.data(), displayActive);
    }
    // The PCI address of each device, for the look-up by address.
    void SetBusIds(const std::vector<const char*>& ids) { setBusIds_(static_cast<unsigned>(ids.size()), ids.data()); }
    // What a device is doing (after Configure, which clears it).
    void SetLive(unsigned index, unsigned busy, unsigned celsius, unsigned clock, unsigned maxClock) {
        setLive_(index, busy, celsius, clock, maxClock);
    }
    int initCalls() const { return initCalls_(); }
    int shutdownCalls() const { return shutdownCalls_(); }

private:
    using ConfigureFn = void (*)(int, unsigned, const unsigned long long*, const unsigned long long*, int);
    using Counter = int (*)();
    using SetBusIdsFn = void (*)(unsigned, const char* const*);
    using SetFaultFn = void (*)(int);
    using ReleaseFn = void (*)();
    using SetLiveFn = void (*)(unsigned, unsigned, unsigned, unsigned, unsigned);
    SetLiveFn setLive_ = nullptr;
    void* handle_;
    SetFaultFn setFault_ = nullptr;
    ReleaseFn release_ = nullptr;
    Counter calls_ = nullptr;
    ConfigureFn configure_ = nullptr;
    Counter initCalls_ = nullptr;
    Counter shutdownCalls_ = nullptr;
    SetBusIdsFn setBusIds_ = nullptr;
};

}  // namespace hostcaps::testing
