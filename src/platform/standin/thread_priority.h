// Windows thread priorities over a scheduler of policies and nice values (as
// POSIX systems have it): the mapping the kernel stand-in reads and sets a
// thread's priority through.
#pragma once

namespace hostcaps::platform::standin {

enum class SchedulingKind {
    kNormal,    // time sharing, by nice value
    kIdle,      // runs only when nothing else would
    kRealTime,  // a fixed-priority real-time policy
};

// The Windows priority of a thread scheduled so: time critical for real-time
// policies, -15 for idle, otherwise the nice value mapped onto -2..2 (lower
// nice, higher priority).
int WindowsPriorityOf(SchedulingKind kind, int nice);

// The nice value that a priority below time critical is set as.
int NiceOfWindowsPriority(int priority);

}  // namespace hostcaps::platform::standin
