// The registry's performance data where the PDH stand-in serves: the
// performance-data key gives the stand-in's English name table as
// "Counter 009"; no other key or value exists.
#include <cstring>

#include "platform/perfdata.h"
#include "platform/standin/pdh.h"
#include "platform/wide.h"

namespace hostcaps::platform {

namespace {

class StandinRegistry final : public RegistryServices {
public:
    LONG RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                          DWORD* byteCount) override {
        if (key != PerformanceDataKey()) return kErrorInvalidHandle;
        if (reserved) return kErrorInvalidParameter;
        if (!valueName) return kErrorFileNotFound;
        // Bounds the scan: a name with no zero in its first 256 characters counts as not found and
        // is read no further.
        constexpr std::size_t kNameLimit = 256;
        const std::size_t nameLength = WideLength(valueName, kNameLimit);
        if (nameLength >= kNameLimit ||
            !WideEqualsIgnoreAsciiCase(std::u16string_view(valueName, nameLength), u"Counter 009"))
            return kErrorFileNotFound;
        DWORD size = 0;
        const WCHAR* table = pdh::EnglishNameTable(&size);
        // A buffer without a size gives no capacity to check, and the code below reads *byteCount
        // whenever data is set.
        if (data && !byteCount) return kErrorInvalidParameter;
        if (type) *type = kRegMultiSz;
        if (!data) {
            if (byteCount) *byteCount = size;
            return kErrorSuccess;
        }
        // Nothing is copied into a buffer that is too small; the caller gets the size to retry
        // with, and the type is already set.
        if (*byteCount < size) {
            *byteCount = size;
            return kErrorMoreData;
        }
        std::memcpy(data, table, size);
        *byteCount = size;
        return kErrorSuccess;
    }

    // The class keeps no state for the key, so closing it only checks the handle, and the key can
    // still be queried afterwards.
    LONG RegCloseKey(HKEY key) override { return key == PerformanceDataKey() ? kErrorSuccess : kErrorInvalidHandle; }
};

}  // namespace

RegistryServices& NativeRegistry() {
    static StandinRegistry registry;
    return registry;
}

}  // namespace hostcaps::platform
