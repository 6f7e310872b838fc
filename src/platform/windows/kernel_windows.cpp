// The kernel services on Windows: kernel32 itself, call for call. The loader
// beneath the shared policy is LoadLibraryFromItsPlace (a bare name from the
// system folder only, a full path that file only), GetProcAddress and
// FreeLibrary.
#include "platform/kernel.h"
#include "platform/loader.h"
#include "platform/windows/library_place.h"
#include "platform/windows/sdk.h"

namespace hostcaps::platform {

namespace {

class WindowsKernel final : public PolicyLoaderKernel {
public:
    DWORD GetModuleFileNameW(HMODULE module, WCHAR* buffer, DWORD capacity) override {
        if (!buffer || capacity == 0) return 0;
        const DWORD written = ::GetModuleFileNameW(module, buffer, capacity);
        if (written >= capacity) {
            // Cut short. Windows XP and Wine leave the buffer without a
            // terminating zero and return the capacity; later Windows
            // terminate it. Either way the caller gets a terminated buffer
            // and the capacity, which it reads as no path.
            buffer[capacity - 1] = 0;
            return capacity;
        }
        return written;
    }

    int QueryPerformanceFrequency(std::int64_t* frequency) override {
        if (!frequency) return 0;
        LARGE_INTEGER value;
        if (!::QueryPerformanceFrequency(&value)) return 0;
        *frequency = value.QuadPart;
        return 1;
    }

    int QueryPerformanceCounter(std::int64_t* count) override {
        if (!count) return 0;
        LARGE_INTEGER value;
        if (!::QueryPerformanceCounter(&value)) return 0;
        *count = value.QuadPart;
        return 1;
    }

    HANDLE GetCurrentThread() override { return ::GetCurrentThread(); }
    int GetThreadPriority(HANDLE thread) override { return ::GetThreadPriority(thread); }
    int SetThreadPriority(HANDLE thread, int priority) override { return ::SetThreadPriority(thread, priority); }
};

class Win32Loader final : public SystemLoader {
public:
    HMODULE Open(const WCHAR* fileName) override { return LoadLibraryFromItsPlace(fileName); }
    FARPROC Symbol(HMODULE module, const char* exportName) override { return ::GetProcAddress(module, exportName); }
    bool Close(HMODULE module) override { return ::FreeLibrary(module) != 0; }
};

}  // namespace

KernelServices& NativeKernel() {
    static WindowsKernel kernel;
    return kernel;
}

SystemLoader& NativeSystemLoader() {
    static Win32Loader loader;
    return loader;
}

// Windows provides PDH.dll itself: the loader finds it by name.
void RegisterPlatformBuiltinLibraries() {}

}  // namespace hostcaps::platform
