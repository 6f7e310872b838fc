// How tests replace a platform service: ScopedOverride<Services> installs an
// implementation for its lifetime and puts the previous one back after it.
// Each seam's accessor (Kernel(), Processor(), ...) answers the installed
// implementation, or the native one when none is installed.
#pragma once

namespace hostcaps::platform {

template <typename Services>
class ScopedOverride {
public:
    explicit ScopedOverride(Services& services) : previous_(Slot()) { Slot() = &services; }
    ~ScopedOverride() { Slot() = previous_; }
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

    // The installed implementation, else native.
    static Services& InUse(Services& native) { return Slot() ? *Slot() : native; }

private:
    static Services*& Slot() {
        static Services* installed = nullptr;
        return installed;
    }

    Services* previous_;
};

}  // namespace hostcaps::platform
