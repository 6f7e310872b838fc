// displays(): every active monitor as a dict of the Display table's keys
// (core/display/display_list.h), and why there are none, read without the
// interpreter lock. A signal (Ctrl-C) ends the call with the exception its
// handler raises, as the interpreter's own sleep does.
#include "binding/capabilities.h"
#include "binding/python_values.h"
#include "core/display/display_list.h"
#include "core/report/fields.h"

namespace hostcaps::binding {

// {"displays": (...), "display_error": None or the reason}
HOSTCAPS_ENTRY(displays) {
    (void)self;
    (void)args;
    platform::MonitorList list;
    WithoutLock([&] { list = display::ListDisplays(); });
    if (list.status == platform::MonitorStatus::kInterrupted) {
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        return nullptr;
    }
    const std::string error = display::DisplayErrorText(list);
    report::Fact result = report::Fact::Object();
    result.Add("displays", report::FactOf(list.monitors));
    result.Add("display_error", error.empty() ? report::Fact() : report::Fact::Text(error));
    return ToPython(result);
}

}  // namespace hostcaps::binding
