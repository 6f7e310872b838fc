/*
 * Lists monitors by asking X or Wayland displays, within a time limit taken from the environment.
 * NativeMonitors hands out one shared source, whose calls read the environment afresh and pass it
 * to ListLinuxMonitors, where two callbacks, one per display system, fill the same list. An
 * unusable timeout text gives the default.
 */
#include "platform/linux/monitors_linux.h"

#include <cstdlib>
#include <string>

#include "platform/monitors.h"
#include "platform/posix/wayland/display_wayland.h"

namespace hostcaps::platform {

namespace {

class LinuxMonitors final : public MonitorSource {
public:
    MonitorList ListMonitors() override { return ListLinuxMonitors(LinuxDisplayOptions::FromEnvironment()); }
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

double DisplayTimeoutSeconds(const char* text) {
    if (!text) return kDefaultDisplayTimeoutSeconds;
    std::string number(text);
    while (!number.empty() && IsSpace(number.back())) number.pop_back();
    std::size_t start = 0;
    while (start < number.size() && IsSpace(number[start])) ++start;
    number.erase(0, start);
    // Decimal digits, a point and an exponent: not the hexadecimal numbers,
    // infinities and NaNs that strtod takes too.
    if (number.empty() || number.find_first_not_of("0123456789.eE+-") != std::string::npos)
        return kDefaultDisplayTimeoutSeconds;
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    // strtod stops at the first character it cannot use, so "1.2.3" leaves ".3" and is refused.
    // The negated comparison drops zero and negative numbers. "1e3" gives 1000, while "5000" is
    // above the limit and "1e999" overflows to infinity, so both give the default.
    if (!end || *end != '\0' || !(value > 0) || value > 3600) return kDefaultDisplayTimeoutSeconds;
    return value;
}

LinuxDisplayOptions LinuxDisplayOptions::FromEnvironment() {
    LinuxDisplayOptions options;
    options.displayName = std::getenv("DISPLAY");
    options.waylandDisplay = std::getenv("WAYLAND_DISPLAY");
    options.runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    options.timeoutSeconds = DisplayTimeoutSeconds(std::getenv(kDisplayTimeoutVariable));
    return options;
}

MonitorList ListLinuxMonitors(const LinuxDisplayOptions& options) {
    MonitorList list;
    list.timeoutSeconds = options.timeoutSeconds;
    DisplayLibraries& libraries = LibrariesOf(options);
    const MonitorStatus answer = AskDisplays(
        options,
        [&](const char* name, const Deadline& deadline) {
            list.displayName = name;
            list.wayland = false;
            // Filled as a local first, so that an X attempt without an answer leaves the list's
            // screen untouched.
            ScreenMode screen;
            const MonitorStatus x =
                ReadXMonitors(name, deadline, libraries, &list.monitors, &list.withoutRandr, &screen);
            if (x == MonitorStatus::kAnswered) list.screen = screen;
            return x;
        },
        [&](const char* socket, const char* runtimeDir, const Deadline& deadline) {
            // An X attempt made before may have set this, and it says nothing about a Wayland
            // display.
            list.withoutRandr = false;
            list.displayName = socket;
            list.wayland = true;
            return ReadWaylandMonitors(socket, runtimeDir, deadline, libraries, &list.monitors, &list.screen);
        });
    list.status = answer;
    // The callbacks write straight into the list, so what an unanswered attempt left there is
    // removed. displayName and wayland stay and tell which display was asked last.
    if (answer != MonitorStatus::kAnswered) {
        list.monitors.clear();
        list.screen.reset();
    }
    return list;
}

MonitorSource& NativeMonitors() {
    static LinuxMonitors monitors;
    return monitors;
}

}  // namespace hostcaps::platform
