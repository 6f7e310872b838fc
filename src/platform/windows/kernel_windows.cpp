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

// The priority saved last by this thread.
thread_local int t_savedPriority = THREAD_PRIORITY_NORMAL;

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

    bool CounterFrequency(std::int64_t* frequency) override {
        if (!frequency) return false;
        LARGE_INTEGER value;
        if (!::QueryPerformanceFrequency(&value)) return false;
        *frequency = value.QuadPart;
        return true;
    }

    bool ReadCounter(std::int64_t* count) override {
        if (!count) return false;
        LARGE_INTEGER value;
        if (!::QueryPerformanceCounter(&value)) return false;
        *count = value.QuadPart;
        return true;
    }

    // The thread's own priority levels: time critical for the measurement,
    // the level read before it afterwards.
    bool SaveThreadPriority() override {
        t_savedPriority = ::GetThreadPriority(::GetCurrentThread());
        return t_savedPriority != THREAD_PRIORITY_ERROR_RETURN;
    }
    void RaiseThreadPriority() override { ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL); }
    void RestoreThreadPriority() override { ::SetThreadPriority(::GetCurrentThread(), t_savedPriority); }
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
