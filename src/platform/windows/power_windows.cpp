// The Windows power source: GetSystemPowerStatus for the line and battery
// saver, the battery class driver through SetupAPI and DeviceIoControl for
// each system battery, the active power scheme and the processors' power
// information from the power-management library. setupapi.dll and
// powrprof.dll are loaded from the system folder at the first read and kept;
// a function that a system lacks leaves its facts unknown.
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/power_source.h"
#include "platform/windows/library_place.h"
#include "platform/windows/power_parse.h"
#include "platform/windows/power_sdk.h"
#include "platform/windows/wide.h"

namespace hostcaps::platform {

namespace {

// The functions used from each library, typed by the SDK's declarations.
#define HOSTCAPS_SETUPAPI_FUNCTIONS(X)  \
    X(SetupDiGetClassDevsW)             \
    X(SetupDiEnumDeviceInterfaces)      \
    X(SetupDiGetDeviceInterfaceDetailW) \
    X(SetupDiDestroyDeviceInfoList)
#define HOSTCAPS_POWRPROF_FUNCTIONS(X) \
    X(PowerGetActiveScheme)            \
    X(PowerReadFriendlyName)           \
    X(CallNtPowerInformation)

// The member takes the function's own name, so the :: is needed to reach the SDK's declaration.
// decltype only reads its type and never calls or links to it.
#define HOSTCAPS_FUNCTION_MEMBER(name) decltype(&::name) name = nullptr;
#define HOSTCAPS_FUNCTION_LOOKUP(name) name = reinterpret_cast<decltype(&::name)>(::GetProcAddress(module, #name));

// The pointers stay null until Load runs. Each name is looked up on its own, so one missing export
// leaves only its own pointer null and callers must test before use.
struct SetupApi {
    HOSTCAPS_SETUPAPI_FUNCTIONS(HOSTCAPS_FUNCTION_MEMBER)
    void Load(HMODULE module) { HOSTCAPS_SETUPAPI_FUNCTIONS(HOSTCAPS_FUNCTION_LOOKUP) }
};
struct PowrProf {
    HOSTCAPS_POWRPROF_FUNCTIONS(HOSTCAPS_FUNCTION_MEMBER)
    void Load(HMODULE module) { HOSTCAPS_POWRPROF_FUNCTIONS(HOSTCAPS_FUNCTION_LOOKUP) }
};

#undef HOSTCAPS_FUNCTION_MEMBER
#undef HOSTCAPS_FUNCTION_LOOKUP

// The battery device interface class (GUID_DEVICE_BATTERY).
constexpr ::GUID kBatteryClass = {0x72631e54, 0x78a4, 0x11d0, {0xbc, 0xf7, 0x00, 0xaa, 0x00, 0xb7, 0xb3, 0x2a}};
// Bounds the interface indexes tried, not the batteries kept: an interface that is skipped uses up
// one of the 16.
constexpr int kMostBatteries = 16;

class WindowsPowerSource final : public PowerSource {
public:
    // ReadStatus creates the reading and the three later steps add to it. ReadScheme must follow
    // ReadStatus, because it may replace the saver value with true. The lock is held throughout,
    // so no caller sees half-filled function tables.
    PowerReading Read() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!loaded_) {
            // Set before the loads, so a library that fails to load is not tried again on later
            // reads.
            loaded_ = true;
            if (HMODULE m = LoadLibraryFromItsPlace(L"setupapi.dll")) setup_.Load(m);
            if (HMODULE m = LoadLibraryFromItsPlace(L"powrprof.dll")) powrprof_.Load(m);
        }
        PowerReading reading = ReadStatus();
        ReadBatteries(&reading);
        ReadScheme(&reading);
        ReadThrottle(&reading);
        return reading;
    }

    // The classic status is the system's own: GetSystemPowerStatus alone.
    PowerReading ReadSupplies() override { return ReadStatus(); }

private:
    // Uses no member data, which is why ReadSupplies can call it without the lock. When the system
    // call fails, the reading keeps its defaults and Read still goes on to the other sources.
    static PowerReading ReadStatus() {
        PowerReading reading;
        ::SYSTEM_POWER_STATUS status{};
        if (::GetSystemPowerStatus(&status)) {
            reading.supplies = true;
            reading.line = LineOfStatus(status);
            reading.saver = SaverOfStatus(status);
            // SystemStatusFlag is the fourth byte (Reserved1 in older SDKs' names).
            const unsigned char flag = reinterpret_cast<const unsigned char*>(&status)[3];
            reading.status =
                PowerStatusReading{status.ACLineStatus,    status.BatteryFlag,        status.BatteryLifePercent, flag,
                                   status.BatteryLifeTime, status.BatteryFullLifeTime};
        }
        return reading;
    }

    // All four functions are required before anything is opened: without the last one, the device
    // list could not be released.
    void ReadBatteries(PowerReading* reading) {
        if (!setup_.SetupDiGetClassDevsW || !setup_.SetupDiEnumDeviceInterfaces ||
            !setup_.SetupDiGetDeviceInterfaceDetailW || !setup_.SetupDiDestroyDeviceInfoList)
            return;
        HDEVINFO devices =
            setup_.SetupDiGetClassDevsW(&kBatteryClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        // SetupAPI reports failure here with INVALID_HANDLE_VALUE, so a null test would miss it.
        if (devices == INVALID_HANDLE_VALUE) return;
        for (DWORD index = 0; index < kMostBatteries; ++index) {
            SP_DEVICE_INTERFACE_DATA interfaceData{};
            interfaceData.cbSize = sizeof interfaceData;
            if (!setup_.SetupDiEnumDeviceInterfaces(devices, nullptr, &kBatteryClass, index, &interfaceData)) break;
            DWORD size = 0;
            // This call only asks for the size. It is expected to fail for want of a buffer, so
            // its result is ignored and size is judged instead; a size still 0 skips the
            // interface.
            setup_.SetupDiGetDeviceInterfaceDetailW(devices, &interfaceData, nullptr, 0, &size, nullptr);
            if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) || size > 65536) continue;
            std::vector<unsigned char> buffer(size);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
            // cbSize is the size of the fixed structure, not of the buffer; the room for the path
            // is passed separately as size.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            if (!setup_.SetupDiGetDeviceInterfaceDetailW(devices, &interfaceData, detail, size, nullptr, nullptr))
                continue;
            char name[16];
            // The number is the interface index, so skipped interfaces leave gaps: if index 0 is a
            // UPS and index 1 a system battery, the only entry is BAT1.
            std::snprintf(name, sizeof name, "BAT%lu", static_cast<unsigned long>(index));
            BatteryReading battery;
            if (QueryBattery(detail->DevicePath, name, &battery)) reading->batteries.push_back(std::move(battery));
        }
        setup_.SetupDiDestroyDeviceInfoList(devices);
    }

    // Returns true only when the tag, information and status queries succeed and BatteryOfQueries
    // accepts the battery. Past the open, every path reaches CloseHandle.
    static bool QueryBattery(const wchar_t* path, const char* name, BatteryReading* battery) {
        HANDLE device = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (device == INVALID_HANDLE_VALUE) return false;
        bool ok = false;
        // A wait of 0 makes the tag query answer at once instead of waiting for a battery to be
        // inserted.
        DWORD wait = 0, tag = 0, bytes = 0;
        if (::DeviceIoControl(device, IOCTL_BATTERY_QUERY_TAG, &wait, sizeof wait, &tag, sizeof tag, &bytes, nullptr) &&
            tag != BATTERY_TAG_INVALID) {
            BATTERY_QUERY_INFORMATION query{};
            // The tag ties the later queries to the battery present now; the driver refuses them
            // if it has since been replaced.
            query.BatteryTag = tag;
            query.InformationLevel = BatteryInformation;
            BATTERY_INFORMATION info{};
            BATTERY_WAIT_STATUS waitStatus{};
            waitStatus.BatteryTag = tag;
            BATTERY_STATUS status{};
            if (::DeviceIoControl(device, IOCTL_BATTERY_QUERY_INFORMATION, &query, sizeof query, &info, sizeof info,
                                  &bytes, nullptr) &&
                ::DeviceIoControl(device, IOCTL_BATTERY_QUERY_STATUS, &waitStatus, sizeof waitStatus, &status,
                                  sizeof status, &bytes, nullptr)) {
                ULONG estimated = BATTERY_UNKNOWN_TIME;
                query.InformationLevel = BatteryEstimatedTime;
                // The estimate is optional: a failure here resets it to unknown and the battery is
                // still reported.
                if (!::DeviceIoControl(device, IOCTL_BATTERY_QUERY_INFORMATION, &query, sizeof query, &estimated,
                                       sizeof estimated, &bytes, nullptr))
                    estimated = BATTERY_UNKNOWN_TIME;
                ok = BatteryOfQueries(name, info, status, estimated, battery);
            }
        }
        ::CloseHandle(device);
        return ok;
    }

    void ReadScheme(PowerReading* reading) {
        if (!powrprof_.PowerGetActiveScheme) return;
        ::GUID* scheme = nullptr;
        if (powrprof_.PowerGetActiveScheme(nullptr, &scheme) != ERROR_SUCCESS || !scheme) return;
        std::string friendly;
        if (powrprof_.PowerReadFriendlyName) {
            DWORD size = 0;
            if (powrprof_.PowerReadFriendlyName(nullptr, scheme, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS &&
                size >= sizeof(WCHAR) && size <= 4096) {
                // size is in bytes. The extra element keeps the text zero-terminated whatever the
                // call writes: 18 bytes give 9 characters plus 1, so 10 elements.
                std::vector<WCHAR> text(size / sizeof(WCHAR) + 1, 0);
                if (powrprof_.PowerReadFriendlyName(nullptr, scheme, nullptr, nullptr,
                                                    reinterpret_cast<UCHAR*>(text.data()), &size) == ERROR_SUCCESS)
                    friendly = WideToUtf8(text.data());
            }
        }
        // Must come before LocalFree, since it reads the GUID that scheme points to. An empty
        // friendly name is allowed.
        reading->profile = ProfileOfScheme(*scheme, friendly);
        ::LocalFree(scheme);
        // Battery saver or the power-saver scheme.
        if (*reading->profile == "low-power") reading->saver = true;
    }

    void ReadThrottle(PowerReading* reading) {
        if (!powrprof_.CallNtPowerInformation) return;
        ::SYSTEM_INFO system{};
        ::GetSystemInfo(&system);
        const DWORD count = system.dwNumberOfProcessors;
        // Keeps the buffer small and the ULONG size from overflowing: 4096 entries of 24 bytes are
        // 98304 bytes.
        if (count == 0 || count > 4096) return;
        std::vector<ProcessorPowerInformation> processors(count);
        const auto size = static_cast<ULONG>(count * sizeof(ProcessorPowerInformation));
        // The result is an NTSTATUS, where 0 is success; on failure throttled is left unset.
        if (powrprof_.CallNtPowerInformation(ProcessorInformation, nullptr, 0, processors.data(), size) != 0) return;
        reading->throttled = ThrottledOf(processors.data(), processors.size());
    }

    // Guards loaded_ and both function tables.
    std::mutex mutex_;
    bool loaded_ = false;
    SetupApi setup_;
    PowrProf powrprof_;
};

}  // namespace

// The first call constructs the source, and no library is loaded until its first Read. It is never
// destroyed, so the reference stays valid even while other statics are being torn down.
PowerSource& NativePowerSource() {
    static WindowsPowerSource* source = new WindowsPowerSource();  // kept for the process
    return *source;
}

}  // namespace hostcaps::platform
