/*
 * Turns the monitor source's raw answer into the list the query shows. ListDisplays fetches it,
 * runs each monitor through CheckMonitor and then sorts, so names are ordered by their cleaned
 * text. The status, display name and timeout stay as the source gave them, and DisplayErrorText
 * words them as a reason. Monitor names are cleaned by LabelText, while display names in reasons
 * go through Shown.
 */
#include "core/display/display_list.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace hostcaps::display {

void OrderMonitors(platform::MonitorList* list) {
    std::stable_sort(list->monitors.begin(), list->monitors.end(),
                     [](const platform::MonitorInfo& a, const platform::MonitorInfo& b) {
                         // false sorts before true, so negating primary puts it first: a primary
                         // at x 1920 comes before another monitor at x 0.
                         return std::make_tuple(!a.primary, a.x, a.y, a.name) <
                                std::make_tuple(!b.primary, b.x, b.y, b.name);
                     });
}

namespace {

// U+FFFD, in UTF-8.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

}  // namespace

// Works byte by byte and otherwise copies what it finds: 0xC2 0xA9 is kept whole, while "A" 0xC2
// 0x85 "B" becomes A, U+FFFD, B.
std::string LabelText(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool c0 = c < 0x20 || c == 0x7F;
        // U+0080..U+009F: 0xC2 0x80..0x9F.
        const bool c1 = c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (c0 || c1) {
            out += kReplacement;
            // The second byte belongs to the character just replaced; left in, it would follow as
            // a stray continuation byte.
            if (c1) ++i;
        } else {
            out += name[i];
        }
    }
    return out;
}

void CheckMonitor(platform::MonitorInfo* m) {
    m->name = LabelText(m->name);
    // The negated range tests also catch NaN, which fails every comparison: refresh becomes 0, the
    // unknown value, and scale 1.0.
    if (!(m->refreshHz >= kLowestRefreshHz && m->refreshHz <= kHighestRefreshHz)) m->refreshHz = 0;
    if (!(m->scale >= kSmallestScale && m->scale <= kLargestScale)) m->scale = 1.0;
}

platform::MonitorList ListDisplays() {
    platform::MonitorList list = platform::Monitors().ListMonitors();
    for (platform::MonitorInfo& m : list.monitors) CheckMonitor(&m);
    OrderMonitors(&list);
    return list;
}

namespace {

// A display's name as a reason shows it: printable ASCII, any other byte
// as \xNN, at most 64 bytes and "..." (the name comes from the
// environment and can be anything).
std::string Shown(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size() && i < 64; ++i) {
        const auto b = static_cast<unsigned char>(name[i]);
        // The backslash is escaped too, as \x5c, so a literal one cannot be mistaken for the start
        // of an escape.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += name[i];
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        }
    }
    if (name.size() > 64) out += "...";
    return out;
}

}  // namespace

std::string DisplayErrorText(const platform::MonitorList& list) {
    using platform::MonitorStatus;
    switch (list.status) {
        case MonitorStatus::kAnswered:
            return list.monitors.empty() ? "no active monitor" : "";
        case MonitorStatus::kNoDisplay:
            if (list.displayName.empty()) return "no display named";
            // A Wayland name is refused only where it is relative and no
            // runtime folder is set to find it in.
            if (list.wayland) return "no XDG_RUNTIME_DIR for the Wayland display '" + Shown(list.displayName) + "'";
            return "not a display name: '" + Shown(list.displayName) + "'";
        case MonitorStatus::kNoLibrary:
            return "no client library";
        case MonitorStatus::kUnreachable:
            // The parentheses put the name after both wordings; without them + would bind to the X
            // text alone.
            return (list.wayland ? "no Wayland compositor at " : "no X server at ") + Shown(list.displayName);
        case MonitorStatus::kRefused:
            return "refused";
        case MonitorStatus::kNoSuchScreen:
            return "no such screen";
        case MonitorStatus::kBroken:
            return "broken server";
        case MonitorStatus::kTimedOut: {
            char text[64];
            std::snprintf(text, sizeof text, "timed out after %g s", list.timeoutSeconds);
            return text;
        }
        case MonitorStatus::kInterrupted:
            return "interrupted";
    }
    // Reached only by a status value outside the cases above.
    return "broken server";
}

}  // namespace hostcaps::display
