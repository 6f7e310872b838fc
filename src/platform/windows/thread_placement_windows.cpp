// The thread placement on Windows: the process's affinity mask (the
// processors of its group), moved with SetProcessAffinityMask and Sleep(0).
#include "platform/thread_placement.h"
#include "platform/windows/sdk.h"

namespace hostcaps::platform {

namespace {

class WindowsPlacement final : public ThreadPlacement {
public:
    std::uint32_t ProcessorCount() override {
        ::SYSTEM_INFO info{};
        ::GetSystemInfo(&info);
        return info.dwNumberOfProcessors;
    }

    bool Allowed(std::vector<std::int32_t>* cpus, bool* everyOnline) override {
        cpus->clear();
        DWORD_PTR processMask = 0, systemMask = 0;
        // On failure cpus is left empty, while everyOnline and saved_ keep their old values.
        if (!::GetProcessAffinityMask(::GetCurrentProcess(), &processMask, &systemMask) || processMask == 0)
            return false;
        // Restore goes back to this mask, so call Allowed before the first MoveTo; afterwards it
        // would record the narrowed mask.
        saved_ = processMask;
        // Bit i stands for processor i: mask 0b1101 lists 0, 2 and 3.
        for (int i = 0; i < static_cast<int>(sizeof processMask * 8); ++i)
            if (processMask & (DWORD_PTR{1} << i)) cpus->push_back(i);
        if (everyOnline) *everyOnline = processMask == systemMask;
        return true;
    }

    bool MoveTo(std::int32_t cpu) override {
        // Shifting by the mask's width or more is undefined, so the index is bounded first.
        if (cpu < 0 || cpu >= static_cast<int>(sizeof(DWORD_PTR) * 8)) return false;
        if (!::SetProcessAffinityMask(::GetCurrentProcess(), DWORD_PTR{1} << cpu)) return false;
        ::Sleep(0);
        return true;
    }

    void Restore() override {
        // Zero means Allowed has not succeeded yet, so there is no mask to go back to.
        if (saved_) ::SetProcessAffinityMask(::GetCurrentProcess(), saved_);
    }

private:
    DWORD_PTR saved_ = 0;
};

}  // namespace

ThreadPlacement& NativeThreadPlacement() {
    static WindowsPlacement placement;
    return placement;
}

}  // namespace hostcaps::platform
