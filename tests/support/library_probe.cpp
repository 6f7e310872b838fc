/*
 * Looks a library up among those already loaded, without loading it.
 */
#include "support/library_probe.h"

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows/wide.h"
#else
#include <dlfcn.h>
#endif

namespace hostcaps::testing {

bool IsLibraryMapped(const std::string& path) {
#if defined(_WIN32)
    const platform::WideString wide = platform::Utf8ToWide(path);
    return GetModuleHandleW(wide.c_str()) != nullptr;
#else
    void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    // A successful RTLD_NOLOAD open adds a reference, which would keep the library mapped.
    if (h) dlclose(h);
    return h != nullptr;
#endif
}

}  // namespace hostcaps::testing
