// The kernel services on Windows: kernel32 itself, call for call. The loader
// beneath the shared policy is LoadLibraryFromItsPlace (a bare name from the
// system folder only, a full path that file only), GetProcAddress and
// FreeLibrary.
#include "platform/kernel.h"
#include "platform/loader.h"
#include "platform/windows/library_place.h"
#include "platform/windows/sdk.h"
#include "platform/windows/wide.h"

namespace hostcaps::platform {

namespace {

// The priority saved last by this thread.
thread_local int t_savedPriority = THREAD_PRIORITY_NORMAL;

class WindowsKernel final : public PolicyLoaderKernel {
public:
    // The path as the system gives it, in a buffer that grows until it
    // fits (the system's limit is 32,767 characters), as UTF-8.
    std::string ModulePath(const void* module) override {
        const HMODULE handle = static_cast<HMODULE>(const_cast<void*>(module));
        for (DWORD capacity = 512; capacity <= 65536; capacity *= 2) {
            WideString buffer(capacity, 0);
            const DWORD written = ::GetModuleFileNameW(handle, buffer.data(), capacity);
            if (written == 0) return std::string();
            // Cut short: Windows XP and Wine return the capacity, later
            // Windows the capacity too (with the error code set).
            if (written < capacity) return WideToBytes(WideStringView(buffer.data(), written));
        }
        return std::string();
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

// Names reach the system as UTF-16, converted back as ModulePath made them.
class Win32Loader final : public SystemLoader {
public:
    LibraryHandle Open(const std::string& fileName) override {
        return reinterpret_cast<LibraryHandle>(LoadLibraryFromItsPlace(BytesToWide(fileName).c_str()));
    }
    LibraryEntry Symbol(LibraryHandle library, const char* exportName) override {
        return reinterpret_cast<LibraryEntry>(::GetProcAddress(reinterpret_cast<HMODULE>(library), exportName));
    }
    bool Close(LibraryHandle library) override { return ::FreeLibrary(reinterpret_cast<HMODULE>(library)) != 0; }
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
