// A point in time on the monotonic clock (the standard library's steady
// clock: CLOCK_MONOTONIC on Linux, QueryPerformanceCounter on Windows) that
// bounds a call: every wait of the call is measured against it. Plain C++,
// so that the code of every system (the stand-ins' clocks too) can use it.
#pragma once

#include <cstdint>

namespace hostcaps::platform {

// Nanoseconds on the steady clock.
std::int64_t MonotonicNanoseconds();

class Deadline {
public:
    static Deadline After(double seconds);
    static Deadline At(std::int64_t nanoseconds);
    // Milliseconds left, rounded up, at least 0 (for poll).
    int RemainingMs() const;
    std::int64_t RemainingNanoseconds() const;
    bool Expired() const;
    std::int64_t nanoseconds() const { return at_; }

    // Ends the call at once: the deadline counts as passed from now on, and
    // interrupted() tells it apart from one that passed by itself. Const: a
    // wait deep inside the call, which holds the deadline as its bound, is
    // where the interruption is found.
    void Interrupt() const {
        interrupted_ = true;
        at_ = 0;
    }
    bool interrupted() const { return interrupted_; }

    // Waits of the call call this when a signal interrupted them: it asks
    // the interrupt hook, and on its word interrupts the deadline. True when
    // the call must end.
    bool CheckInterrupt() const;

private:
    mutable std::int64_t at_ = 0;
    mutable bool interrupted_ = false;
};

}  // namespace hostcaps::platform
