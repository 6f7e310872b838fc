// Whether the caller of a long wait asked for it to end: the hook that the
// code which knows the caller (the binding, for Python's signal handlers)
// installs. Waits that a signal interrupts ask it, as a sleep of the
// interpreter's own does, and end their call when it says so.
#pragma once

namespace hostcaps::platform {

// Returns true when the call in progress must end now (the hook has
// recorded why). Null: no hook, waits go on.
using InterruptCheck = bool (*)();
void SetInterruptCheck(InterruptCheck check);

// Asks the hook; false without one.
bool InterruptRequested();

}  // namespace hostcaps::platform
