// The Linux monitor source: the X server that DISPLAY names (RandR), else
// the Wayland compositor that WAYLAND_DISPLAY names, within the display
// query's bound (HOSTCAPS_DISPLAY_TIMEOUT).
#include "platform/linux/display_linux.h"
#include "platform/linux/display_wayland.h"
#include "platform/monitors.h"

namespace hostcaps::platform {

namespace {

// Runs one display query and packs its outcome into a MonitorList. Both callbacks given to
// AskDisplays fill the same list, and the answer it returns is then translated into the list's
// status. The MonitorSource object keeps no state of its own, so each listing starts from freshly
// fetched options.
MonitorStatus StatusOf(DisplayQuery answer) {
    switch (answer) {
        case DisplayQuery::kAnswered:
            return MonitorStatus::kAnswered;
        case DisplayQuery::kNoDisplay:
            return MonitorStatus::kNoDisplay;
        case DisplayQuery::kNoLibrary:
            return MonitorStatus::kNoLibrary;
        case DisplayQuery::kUnreachable:
            return MonitorStatus::kUnreachable;
        case DisplayQuery::kRefused:
            return MonitorStatus::kRefused;
        case DisplayQuery::kNoSuchScreen:
            return MonitorStatus::kNoSuchScreen;
        case DisplayQuery::kBroken:
            return MonitorStatus::kBroken;
        case DisplayQuery::kTimedOut:
            return MonitorStatus::kTimedOut;
        case DisplayQuery::kInterrupted:
            return MonitorStatus::kInterrupted;
    }
    // Reached only by a value outside the cases above; with no default label, compilers can warn
    // when a new enumerator is left out.
    return MonitorStatus::kBroken;
}

class LinuxMonitors final : public MonitorSource {
public:
    MonitorList ListMonitors() override { return ListLinuxMonitors(LinuxDisplayOptions::FromEnvironment()); }
};

}  // namespace

MonitorList ListLinuxMonitors(const LinuxDisplayOptions& options) {
    MonitorList list;
    list.timeoutSeconds = options.timeoutSeconds;
    DisplayLibraries& libraries = LibrariesOf(options);
    // The callbacks capture the local list by reference, so they must not run after this function
    // returns.
    const DisplayQuery answer = AskDisplays(
        options,
        [&](const char* name, const Deadline& deadline) {
            return ReadXMonitors(name, deadline, libraries, &list.monitors, &list.withoutRandr);
        },
        [&](const char* socket, const char* runtimeDir, const Deadline& deadline) {
            // An earlier X attempt may have set this flag, which must not describe a Wayland
            // result.
            list.withoutRandr = false;
            return ReadWaylandMonitors(socket, runtimeDir, deadline, libraries, &list.monitors);
        });
    list.status = StatusOf(answer);
    // A reader may have added monitors before failing; a partial list never goes out with a
    // failure status.
    if (answer != DisplayQuery::kAnswered) list.monitors.clear();
    return list;
}

MonitorSource& NativeMonitors() {
    static LinuxMonitors monitors;
    return monitors;
}

}  // namespace hostcaps::platform
