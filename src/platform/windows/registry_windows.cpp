// The registry's performance data on Windows: advapi32 itself.
#include "platform/windows/perfdata.h"
#include "platform/windows/sdk.h"

namespace hostcaps::platform {

namespace {

class WindowsRegistry final : public RegistryServices {
public:
    LONG RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                          DWORD* byteCount) override {
        // The leading :: names the system's function; without it the call would find this member
        // and recurse without end.
        return ::RegQueryValueExW(key, valueName, reserved, type, data, byteCount);
    }
    LONG RegCloseKey(HKEY key) override { return ::RegCloseKey(key); }
};

}  // namespace

RegistryServices& NativeRegistry() {
    // Built at the first call and shared by every caller, which gets a reference and must not
    // delete it.
    static WindowsRegistry registry;
    return registry;
}

}  // namespace hostcaps::platform
