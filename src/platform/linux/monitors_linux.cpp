// The Linux monitor source: the X server that DISPLAY names (RandR), else
// the Wayland compositor that WAYLAND_DISPLAY names, within the display
// query's bound (HOSTCAPS_DISPLAY_TIMEOUT).
#include "platform/linux/display_linux.h"
#include "platform/monitors.h"
#include "platform/posix/wayland/display_wayland.h"

namespace hostcaps::platform {

namespace {

class LinuxMonitors final : public MonitorSource {
public:
    MonitorList ListMonitors() override { return ListLinuxMonitors(LinuxDisplayOptions::FromEnvironment()); }
};

}  // namespace

MonitorList ListLinuxMonitors(const LinuxDisplayOptions& options) {
    MonitorList list;
    list.timeoutSeconds = options.timeoutSeconds;
    DisplayLibraries& libraries = LibrariesOf(options);
    const MonitorStatus answer = AskDisplays(
        options,
        [&](const char* name, const Deadline& deadline) {
            return ReadXMonitors(name, deadline, libraries, &list.monitors, &list.withoutRandr);
        },
        [&](const char* socket, const char* runtimeDir, const Deadline& deadline) {
            list.withoutRandr = false;
            return ReadWaylandMonitors(socket, runtimeDir, deadline, libraries, &list.monitors);
        });
    list.status = answer;
    if (answer != MonitorStatus::kAnswered) list.monitors.clear();
    return list;
}

MonitorSource& NativeMonitors() {
    static LinuxMonitors monitors;
    return monitors;
}

}  // namespace hostcaps::platform
