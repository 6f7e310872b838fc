/*
 * Turns a span in seconds into an absolute instant on the steady clock and measures what is left
 * against it, so successive waits share one bound. An interruption moves that instant to 0, which
 * the later checks read as passed.
 */
#include "platform/deadline.h"

#include <chrono>

#include <climits>

#include "platform/interrupt.h"

namespace hostcaps::platform {

std::int64_t MonotonicNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Deadline Deadline::After(double seconds) {
    return At(MonotonicNanoseconds() + static_cast<std::int64_t>(seconds * 1e9));
}

Deadline Deadline::At(std::int64_t nanoseconds) {
    Deadline d;
    d.at_ = nanoseconds;
    return d;
}

std::int64_t Deadline::RemainingNanoseconds() const {
    const std::int64_t left = at_ - MonotonicNanoseconds();
    return left > 0 ? left : 0;
}

int Deadline::RemainingMs() const {
    const std::int64_t left = RemainingNanoseconds();
    // Rounding up keeps a wait from getting 0 while time is left: 1 ns gives 1 ms, 1000001 ns
    // gives 2.
    const std::int64_t ms = (left + 999999) / 1000000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool Deadline::Expired() const { return MonotonicNanoseconds() >= at_; }

bool Deadline::CheckInterrupt() const {
    if (!interrupted_ && InterruptRequested()) Interrupt();
    return interrupted_;
}

}  // namespace hostcaps::platform
