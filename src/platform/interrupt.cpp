/*
 * Keeps the hook in an atomic pointer, loaded once per query so the pointer tested is the one
 * called.
 */
#include "platform/interrupt.h"

#include <atomic>

namespace hostcaps::platform {

namespace {
std::atomic<InterruptCheck> g_check{nullptr};
}  // namespace

void SetInterruptCheck(InterruptCheck check) { g_check.store(check); }

bool InterruptRequested() {
    const InterruptCheck check = g_check.load();
    return check && check();
}

}  // namespace hostcaps::platform
