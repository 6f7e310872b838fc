// The displays() list over a fake monitor source: the primary first, then
// left to right and top to bottom, and the reason when there is none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/display/display_list.h"
#include "platform/monitors.h"

namespace hostcaps::display {
namespace {

using platform::MonitorInfo;
using platform::MonitorList;
using platform::MonitorStatus;

// Hands out a copy of whatever the test put into list. Tests declare it before the ScopedMonitors
// that installs it, so it is destroyed after the guard has been removed.
class FakeMonitors final : public platform::MonitorSource {
public:
    MonitorList list;
    MonitorList ListMonitors() override { return list; }
};

// The size is the same for each monitor, because only the position, the primary mark and the name
// matter for the order.
MonitorInfo At(const char* name, int x, int y, bool primary = false) {
    MonitorInfo m;
    m.name = name;
    m.x = x;
    m.y = y;
    m.width = 100;
    m.height = 100;
    m.primary = primary;
    return m;
}

// The main monitor shares its origin with two others and is first only because it is primary. The
// rest go by x, then y: -1280, then the three at 0, then 1920. The two at the origin arrive as b,
// a and leave as a, b, so the name decides a tie.
TEST(DisplayList, PrimaryFirstThenLeftToRightThenTopToBottom) {
    FakeMonitors fake;
    fake.list.status = MonitorStatus::kAnswered;
    fake.list.monitors = {At("below", 0, 1080),   At("right", 1920, 0), At("left", -1280, 200),
                          At("main", 0, 0, true), At("origin-b", 0, 0), At("origin-a", 0, 0)};
    platform::ScopedMonitors installed(fake);
    const MonitorList list = ListDisplays();
    std::vector<std::string> names;
    for (const MonitorInfo& m : list.monitors) names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"main", "left", "origin-a", "origin-b", "below", "right"}));
    // An empty text means that there is at least one display to show, so there is no reason to
    // give.
    EXPECT_EQ(DisplayErrorText(list), "");
}

// A refresh rate is kept from 1 to 1000 Hz, edges included, and becomes 0 outside that. A scale
// that cannot be real becomes 1: 16 is kept, 16.5 is not.
TEST(DisplayList, FiguresNoModeCanHaveAreUnknownAndNamesLoseTheirControlCharacters) {
    // The name with the NUL is built with its length of 12, since a plain literal would end at the
    // NUL. Each control character becomes one U+FFFD, also the two-byte C1 control C2 9B. C2 A0, a
    // no-break space just past that range, and the stray byte FF are left alone.
    const struct {
        const char* label;
        std::string name;
        double refresh, scale;
        std::string shownName;
        double shownRefresh, shownScale;
    } cases[] = {
        {"a real mode", "DP-1", 59.951, 2, "DP-1", 59.951, 2},
        {"a dot clock of 0xFFFFFFFF over totals of 1", "DP-1", 4294967295.0, 1, "DP-1", 0, 1},
        {"an interlaced vertical total of 1", "DP-1", 135000, 1, "DP-1", 0, 1},
        {"below 1 Hz", "a", 0.5, 1, "a", 0, 1},
        {"the edges", "a", 1, 16, "a", 1, 16},
        {"1000 Hz", "a", 1000, 0.25, "a", 1000, 0.25},
        {"just past them", "a", 1000.01, 16.5, "a", 0, 1},
        {"a scale of 2^31-1", "a", 60, 2147483647.0, "a", 60, 1},
        {"NUL, escape, DEL and a C1 control", std::string("DP\0-1\x1b[2J\x7f\xc2\x9b", 12), 60, 1,
         "DP\xef\xbf\xbd-1\xef\xbf\xbd[2J\xef\xbf\xbd\xef\xbf\xbd", 60, 1},
        {"other text stays", "caf\xc3\xa9 \xc2\xa0\xff", 60, 1, "caf\xc3\xa9 \xc2\xa0\xff", 60, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeMonitors fake;
        fake.list.status = MonitorStatus::kAnswered;
        MonitorInfo m = At("", 0, 0);
        m.name = c.name;
        m.refreshHz = c.refresh;
        m.scale = c.scale;
        fake.list.monitors = {m};
        platform::ScopedMonitors installed(fake);
        const MonitorList list = ListDisplays();
        ASSERT_EQ(list.monitors.size(), 1u);
        EXPECT_EQ(list.monitors[0].name, c.shownName);
        EXPECT_EQ(list.monitors[0].refreshHz, c.shownRefresh);
        EXPECT_EQ(list.monitors[0].scale, c.shownScale);
    }
}

// Each status has its own text, and some depend on more than the status: kNoDisplay tells an empty
// name, an unusable name and a Wayland name apart, and kUnreachable names the kind of server.
TEST(DisplayList, TheReasonWhenThereIsNoDisplay) {
    // Names are shown with escapes. The backslash itself becomes \x5c, so a name that already
    // contains the characters \x1b cannot be mistaken for an escaped control character. Timeouts
    // are written without trailing zeros: 2 and 0.25.
    const struct {
        MonitorStatus status;
        double timeout;
        const char* display;
        bool wayland;
        const char* text;
    } cases[] = {
        {MonitorStatus::kAnswered, 2, ":0", false, "no active monitor"},
        {MonitorStatus::kNoDisplay, 2, "", false, "no display named"},
        {MonitorStatus::kNoDisplay, 2, "garbage::", false, "not a display name: 'garbage::'"},
        {MonitorStatus::kNoDisplay, 2, "\x1b[2J\\", false, "not a display name: '\\x1b[2J\\x5c'"},
        {MonitorStatus::kNoDisplay, 2, "wayland-0", true, "no XDG_RUNTIME_DIR for the Wayland display 'wayland-0'"},
        {MonitorStatus::kNoLibrary, 2, ":0", false, "no client library"},
        {MonitorStatus::kUnreachable, 2, ":399", false, "no X server at :399"},
        {MonitorStatus::kUnreachable, 2, "wayland-9", true, "no Wayland compositor at wayland-9"},
        {MonitorStatus::kRefused, 2, ":0", false, "refused"},
        {MonitorStatus::kNoSuchScreen, 2, ":0.7", false, "no such screen"},
        {MonitorStatus::kBroken, 2, ":0", false, "broken server"},
        {MonitorStatus::kTimedOut, 2, ":0", false, "timed out after 2 s"},
        {MonitorStatus::kTimedOut, 0.25, ":0", false, "timed out after 0.25 s"},
        {MonitorStatus::kInterrupted, 2, ":0", false, "interrupted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No monitors are added, so the answered case reaches its text through an empty list.
        FakeMonitors fake;
        fake.list.status = c.status;
        fake.list.timeoutSeconds = c.timeout;
        fake.list.displayName = c.display;
        fake.list.wayland = c.wayland;
        platform::ScopedMonitors installed(fake);
        EXPECT_EQ(DisplayErrorText(ListDisplays()), c.text);
    }
    // A long name is cut.
    platform::MonitorList list;
    // The text is built from the list alone, so no source has to be installed here.
    list.status = MonitorStatus::kUnreachable;
    // Of the 100 characters 64 are kept, and three dots mark the cut.
    list.displayName = std::string(100, 'x');
    EXPECT_EQ(DisplayErrorText(list), "no X server at " + std::string(64, 'x') + "...");
}

}  // namespace
}  // namespace hostcaps::display
