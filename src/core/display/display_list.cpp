/*
 * Fetches the monitor list, sorts it in place and words its status. ListDisplays leaves the status
 * as the source set it, so the same list can then go to DisplayErrorText. Nothing is kept between
 * calls.
 */
#include "core/display/display_list.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace hostcaps::display {

void OrderMonitors(platform::MonitorList* list) {
    std::stable_sort(list->monitors.begin(), list->monitors.end(),
                     [](const platform::MonitorInfo& a, const platform::MonitorInfo& b) {
                         // False sorts before true, so the negation puts the primary first: one at
                         // x 1920 precedes another monitor at x 0.
                         return std::make_tuple(!a.primary, a.x, a.y, a.name) <
                                std::make_tuple(!b.primary, b.x, b.y, b.name);
                     });
}

platform::MonitorList ListDisplays() {
    platform::MonitorList list = platform::Monitors().ListMonitors();
    OrderMonitors(&list);
    return list;
}

std::string DisplayErrorText(const platform::MonitorList& list) {
    using platform::MonitorStatus;
    switch (list.status) {
        case MonitorStatus::kAnswered:
            // An answered query can still hold no monitors, and only then does this status give a
            // text.
            return list.monitors.empty() ? "no active monitor" : "";
        case MonitorStatus::kNoDisplay:
            return "no display named";
        case MonitorStatus::kNoLibrary:
            return "no client library";
        case MonitorStatus::kUnreachable:
            return "no server at the display named";
        case MonitorStatus::kRefused:
            return "refused";
        case MonitorStatus::kNoSuchScreen:
            return "no such screen";
        case MonitorStatus::kBroken:
            return "broken server";
        case MonitorStatus::kTimedOut: {
            char text[64];
            // %g drops trailing zeros, so 2.0 reads "2" and 0.5 stays "0.5".
            std::snprintf(text, sizeof text, "timed out after %g s", list.timeoutSeconds);
            return text;
        }
        case MonitorStatus::kInterrupted:
            return "interrupted";
    }
    // Reached only by a status value that matches no case above.
    return "broken server";
}

}  // namespace hostcaps::display
