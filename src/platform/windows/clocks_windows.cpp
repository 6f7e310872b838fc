/*
 * Turns the system's per-processor power records into a clock reading. Read finds the entry point,
 * sizes a buffer by the processor count, has it filled and hands it to ClockReadingOf, which makes
 * no system call of its own. When the library, the count or the call fails, the reading comes back
 * empty. The entry point is the state shared between reads, and a mutex guards its lookup.
 */
#include "platform/windows/clocks_windows.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/windows/library_place.h"
#include "platform/windows/power_sdk.h"

namespace hostcaps::platform {

namespace {

// Zero counts as unknown, so the field stays empty rather than reporting 0 MHz.
std::optional<double> Mhz(ULONG v) {
    if (v == 0) return std::nullopt;
    return static_cast<double>(v);
}

}  // namespace

ClockReading ClockReadingOf(const ProcessorPowerInformation* processors, std::size_t count) {
    ClockReading reading;
    if (!processors) return reading;
    for (std::size_t i = 0; i < count; ++i) {
        const ProcessorPowerInformation& p = processors[i];
        if (p.Number > 0xFFFFu) continue;  // not a processor number Windows gives
        CpuClockReading r;
        r.cpu = static_cast<int>(p.Number);
        r.currentMhz = Mhz(p.CurrentMhz);
        r.baseMhz = Mhz(p.MaxMhz);
        reading.cpus.push_back(r);
    }
    // unique drops only neighbours, so the sort must come first; being stable, it lets the first
    // record of a processor win: numbers 2, 0, 2 become 0, 2.
    std::stable_sort(reading.cpus.begin(), reading.cpus.end(),
                     [](const CpuClockReading& a, const CpuClockReading& b) { return a.cpu < b.cpu; });
    reading.cpus.erase(std::unique(reading.cpus.begin(), reading.cpus.end(),
                                   [](const CpuClockReading& a, const CpuClockReading& b) { return a.cpu == b.cpu; }),
                       reading.cpus.end());
    return reading;
}

namespace {

using CallNtPowerInformationFn = decltype(&::CallNtPowerInformation);

class WindowsClockSource final : public ClockSource {
public:
    ClockReading Read() override {
        CallNtPowerInformationFn call = Function();
        if (!call) return {};
        ::SYSTEM_INFO system{};
        ::GetSystemInfo(&system);
        const DWORD count = system.dwNumberOfProcessors;
        if (count == 0 || count > 4096) return {};
        std::vector<ProcessorPowerInformation> processors(count);
        const auto size = static_cast<ULONG>(count * sizeof(ProcessorPowerInformation));
        if (call(ProcessorInformation, nullptr, 0, processors.data(), size) != 0) return {};
        return ClockReadingOf(processors.data(), processors.size());
    }

private:
    // powrprof.dll from the system folder, loaded at the first read and kept.
    CallNtPowerInformationFn Function() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!loaded_) {
            // Set before the attempt, so a failed load is not tried again and later reads stay
            // empty.
            loaded_ = true;
            if (HMODULE m = LoadLibraryFromItsPlace(L"powrprof.dll"))
                call_ = reinterpret_cast<CallNtPowerInformationFn>(::GetProcAddress(m, "CallNtPowerInformation"));
        }
        return call_;
    }

    std::mutex mutex_;
    bool loaded_ = false;
    CallNtPowerInformationFn call_ = nullptr;
};

}  // namespace

ClockSource& NativeClockSource() {
    static WindowsClockSource* source = new WindowsClockSource();  // kept for the process
    return *source;
}

}  // namespace hostcaps::platform
