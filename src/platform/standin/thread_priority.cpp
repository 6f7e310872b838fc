/*
 * Maps nice values and Windows priorities both ways; -2 to 2 survive a round trip through normal
 * scheduling.
 */
#include "platform/standin/thread_priority.h"

#include "platform/kernel.h"

namespace hostcaps::platform::standin {

int WindowsPriorityOf(SchedulingKind kind, int nice) {
    if (kind == SchedulingKind::kRealTime) return kThreadPriorityTimeCritical;
    if (kind == SchedulingKind::kIdle) return -15;
    if (nice <= -10) return 2;
    if (nice < 0) return 1;
    if (nice == 0) return 0;
    if (nice < 10) return -1;
    return -2;
}

// Below -2 everything gets nice 19; 2 becomes -10, which reads back as 2.
int NiceOfWindowsPriority(int priority) { return priority > 0 ? -5 * priority : (priority < -2 ? 19 : -5 * priority); }

}  // namespace hostcaps::platform::standin
