// The registry's performance data on Linux: the performance-data key gives
// the provider's English name table as "Counter 009"; no other key or value
// exists.
#include <cstring>

#include "platform/linux/pdh_provider.h"
#include "platform/perfdata.h"
#include "platform/wide.h"

namespace hostcaps::platform {

namespace {

// Serves one read-only value and keeps no state. Refusals are decided in a fixed order: key,
// reserved pointer, value name, then the buffer arguments.
class LinuxRegistry final : public RegistryServices {
public:
    LONG RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                          DWORD* byteCount) override {
        if (key != HKEY_PERFORMANCE_DATA) return ERROR_INVALID_HANDLE;
        if (reserved) return ERROR_INVALID_PARAMETER;
        if (!valueName) return ERROR_FILE_NOT_FOUND;
        constexpr std::size_t kNameLimit = 256;
        const std::size_t nameLength = WideLength(valueName, kNameLimit);
        // A name that reaches 256 units is refused before it is compared.
        if (nameLength >= kNameLimit ||
            !WideEqualsIgnoreAsciiCase(std::u16string_view(valueName, nameLength), u"Counter 009"))
            return ERROR_FILE_NOT_FOUND;
        DWORD size = 0;
        const WCHAR* table = pdh::EnglishNameTable(&size);
        // Checked after the name, so an unknown name answers not found even without a byte count.
        if (data && !byteCount) return ERROR_INVALID_PARAMETER;
        if (type) *type = REG_MULTI_SZ;
        if (!data) {
            if (byteCount) *byteCount = size;
            return ERROR_SUCCESS;
        }
        // A short buffer gets no partial table: the caller learns the size needed and can call
        // again. The type has been written by then.
        if (*byteCount < size) {
            *byteCount = size;
            return ERROR_MORE_DATA;
        }
        std::memcpy(data, table, size);
        *byteCount = size;
        return ERROR_SUCCESS;
    }

    LONG RegCloseKey(HKEY key) override {
        return key == HKEY_PERFORMANCE_DATA ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    }
};

}  // namespace

// Built on the first call and shared by all callers afterwards.
RegistryServices& NativeRegistry() {
    static LinuxRegistry registry;
    return registry;
}

}  // namespace hostcaps::platform
