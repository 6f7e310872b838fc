// The Windows monitor source: EnumDisplayMonitors with GetMonitorInfoW for
// each monitor's place and name, EnumDisplaySettingsExW for its current
// mode (refresh, bits per pixel, orientation), and GetDpiForMonitor for its
// scale (96 DPI, scale 1.0, where shcore.dll or the function is absent).
// user32.dll and shcore.dll are loaded from the system folder at the first
// call and kept, so that programs that never ask for monitors never map them.
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/monitors.h"
#include "platform/windows/library_place.h"
#include "platform/windows/sdk.h"
#include "platform/windows/wide.h"

namespace hostcaps::platform {

namespace {

using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI

// X(symbol, member, type): the functions of user32.dll the source calls.
#define HOSTCAPS_USER32_FUNCTIONS(X)                                       \
    X(EnumDisplayMonitors, enumMonitors, decltype(&::EnumDisplayMonitors)) \
    X(GetMonitorInfoW, monitorInfo, decltype(&::GetMonitorInfoW))          \
    X(EnumDisplaySettingsExW, displaySettings, decltype(&::EnumDisplaySettingsExW))

struct User32 {
#define HOSTCAPS_USER32_MEMBER(symbol, member, type) type member = nullptr;
    HOSTCAPS_USER32_FUNCTIONS(HOSTCAPS_USER32_MEMBER)
#undef HOSTCAPS_USER32_MEMBER
    GetDpiForMonitorFn dpiForMonitor = nullptr;  // shcore.dll; optional
};

template <typename Fn>
bool Look(HMODULE library, const char* name, Fn* slot) {
    *slot = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(library, name)));
    return *slot != nullptr;
}

// Null when user32.dll or one of its functions is missing.
const User32* Functions() {
    static std::once_flag once;
    static User32 functions;
    static bool usable = false;
    std::call_once(once, [] {
        const HMODULE user32 = LoadLibraryFromItsPlace(L"user32.dll");
        if (!user32) return;
        bool ok = true;
#define HOSTCAPS_USER32_LOOK(symbol, member, type) ok = Look(user32, #symbol, &functions.member) && ok;
        HOSTCAPS_USER32_FUNCTIONS(HOSTCAPS_USER32_LOOK)
#undef HOSTCAPS_USER32_LOOK
        if (const HMODULE shcore = LoadLibraryFromItsPlace(L"shcore.dll"))
            Look(shcore, "GetDpiForMonitor", &functions.dpiForMonitor);
        usable = ok;
    });
    return usable ? &functions : nullptr;
}

std::uint32_t OrientationDegrees(DWORD orientation) {
    return orientation <= 3 ? static_cast<std::uint32_t>(orientation) * 90 : 0;
}

struct Walk {
    const User32* user32;
    std::vector<MonitorInfo>* monitors;
};

BOOL CALLBACK OnMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    Walk* walk = reinterpret_cast<Walk*>(data);
    MONITORINFOEXW info;
    ZeroMemory(&info, sizeof info);
    info.cbSize = sizeof info;
    if (!walk->user32->monitorInfo(monitor, &info)) return TRUE;
    MonitorInfo m;
    info.szDevice[CCHDEVICENAME - 1] = 0;
    m.name = WideToUtf8(WideStringView(reinterpret_cast<const WCHAR*>(info.szDevice)));
    m.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
    m.x = info.rcMonitor.left;
    m.y = info.rcMonitor.top;
    m.width = static_cast<std::uint32_t>(info.rcMonitor.right - info.rcMonitor.left);
    m.height = static_cast<std::uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top);
    DEVMODEW mode;
    ZeroMemory(&mode, sizeof mode);
    mode.dmSize = sizeof mode;
    if (walk->user32->displaySettings(info.szDevice, ENUM_CURRENT_SETTINGS, &mode, 0)) {
        // 0 and 1 stand for the hardware's default rate: no figure.
        if ((mode.dmFields & DM_DISPLAYFREQUENCY) && mode.dmDisplayFrequency > 1) m.refreshHz = mode.dmDisplayFrequency;
        if (mode.dmFields & DM_BITSPERPEL) m.bitsPerPixel = mode.dmBitsPerPel;
        if (mode.dmFields & DM_DISPLAYORIENTATION) m.rotation = OrientationDegrees(mode.dmDisplayOrientation);
    }
    UINT dpiX = 0, dpiY = 0;
    if (walk->user32->dpiForMonitor && walk->user32->dpiForMonitor(monitor, kEffectiveDpi, &dpiX, &dpiY) >= 0 &&
        dpiX > 0)
        m.scale = dpiX / 96.0;
    walk->monitors->push_back(std::move(m));
    return TRUE;
}

class WindowsMonitors final : public MonitorSource {
public:
    MonitorList ListMonitors() override {
        MonitorList list;
        const User32* user32 = Functions();
        if (!user32) {
            list.status = MonitorStatus::kNoLibrary;
            return list;
        }
        Walk walk{user32, &list.monitors};
        if (!user32->enumMonitors(nullptr, nullptr, OnMonitor, reinterpret_cast<LPARAM>(&walk))) {
            list.monitors.clear();
            list.status = MonitorStatus::kNoDisplay;
            return list;
        }
        list.status = MonitorStatus::kAnswered;
        return list;
    }
};

}  // namespace

MonitorSource& NativeMonitors() {
    static WindowsMonitors monitors;
    return monitors;
}

}  // namespace hostcaps::platform
