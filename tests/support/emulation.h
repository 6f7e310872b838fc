// Whether the tests run under a user-mode emulator (qemu-user runs the ARM64
// build's tests; scripts/arm64.sh says so in HOSTCAPS_EMULATOR). Such an
// emulator stands in for the kernel in a few places: it makes up
// /proc/self/stat (no processor times), ignores MAP_FIXED_NOREPLACE, and
// runs code at the translator's speed. Tests of those skip there.
#pragma once

#include <cstdlib>

namespace hostcaps::testing {

// The emulator's name, or null when the tests run natively.
inline const char* UserModeEmulator() {
    const char* name = std::getenv("HOSTCAPS_EMULATOR");
    return name && *name ? name : nullptr;
}

}  // namespace hostcaps::testing

// Skips the current test under a user-mode emulator, with the reason.
#define HOSTCAPS_SKIP_UNDER_EMULATOR(reason)                                        \
    do {                                                                            \
        if (const char* hostcapsEmulator = ::hostcaps::testing::UserModeEmulator()) \
            GTEST_SKIP() << "under " << hostcapsEmulator << ": " << reason;         \
    } while (0)
